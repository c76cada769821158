// Aligning an old and a new text unit by unit, so that what stays keeps its formatting. One
// implementation serves UTF-16 code units (binary workbooks) and code points (XML workbooks).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace spreadsheet::text {

// For every unit of b, the index of the unit of a it is kept from, or -1 when it is new. The
// common prefix and suffix are kept; the middle is aligned by a shortest edit script (Myers) of
// at most maxEdits insertions and deletions, beyond which the whole middle counts as replaced.
std::vector<std::int32_t> alignTexts(std::u32string_view a, std::u32string_view b, int maxEdits);
std::vector<std::int32_t> alignTexts(std::u16string_view a, std::u16string_view b, int maxEdits);

// The length of the common prefix of a and b, and of the common suffix of what is left.
template <typename Char>
void commonEnds(std::basic_string_view<Char> a, std::basic_string_view<Char> b, std::size_t& prefix,
                std::size_t& suffix) {
    prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
    suffix = 0;
    while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
           a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
        ++suffix;
    }
}

}  // namespace spreadsheet::text
