// A part written anew, read back as any reader would read it, so that what was written can be
// compared with what was meant before the part is saved.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace spreadsheet::xml {

// One comment as read back, valid only while the callback runs.
struct ReadBackItem {
    std::size_t index = 0;  // its place among the part's comments
    std::string_view ref;   // the cell, as written
    std::string_view text;  // _xHHHH_ escapes decoded
    // Threads: each mention's startIndex and length (UTF-16 code units); -1 where not a number.
    const std::vector<std::pair<long, long>>* mentions = nullptr;
};

struct ReadBackResult {
    std::size_t items = 0;   // comments read
    std::string problem;     // why the part is not well-formed ("line N, column M: ..."), if so
    std::string problemRef;  // the cell of the comment being read then
    bool stopped = false;    // the callback asked to stop
    bool quick = false;      // read by pugixml with its checks, not by expat
};

// Calls onItem for each comment in part order until it returns false. Notes: the text of each
// <comment>'s <text>, its runs' <t> joined (phonetic runs left out); threads: the text of each
// <threadedComment>'s <text>, and its mentions.
// A part up to 16 MiB is read by pugixml when loadVouched vouches for it (a real parse, several
// times faster, on a copy of the part), else by expat, which then gives the verdict and its words; either way
// the same items and the same result, which the differential fuzz target fuzz_readback holds the two to.
ReadBackResult readBack(std::string_view xml, bool threads,
                        const std::function<bool(const ReadBackItem&)>& onItem);
// The same by expat alone.
ReadBackResult readBackWithExpat(std::string_view xml, bool threads,
                                 const std::function<bool(const ReadBackItem&)>& onItem);

}  // namespace spreadsheet::xml
