// A part written anew, read back by expat as any reader would read it, so that what was written
// can be compared with what was meant before the part is saved.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace spreadsheet::ooxml {

struct ReadBackItem {
    std::string ref;   // the cell, as written
    std::string text;  // _xHHHH_ escapes decoded
    // Threads: each mention's startIndex and length (UTF-16 code units); -1 where not a number.
    std::vector<std::pair<long, long>> mentions;
};

struct ReadBack {
    std::vector<ReadBackItem> items;  // in part order
    std::string problem;              // why the part is not well-formed ("line N, column M: ..."), if so
    std::string problemRef;           // the cell of the comment it was reading then
};

// Each <comment>: the text of its <text>, its runs' <t> joined (phonetic runs left out).
ReadBack readBackNotes(std::string_view xml);

// Each <threadedComment>: the text of its <text>, and its mentions.
ReadBack readBackThreads(std::string_view xml);

}  // namespace spreadsheet::ooxml
