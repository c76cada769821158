/*
 * Turns a code point alignment of two UTF-8 texts into byte edits: both are decoded with each code
 * point's byte offset, and one pass over the new code points merges each unaligned run and the old
 * code points it skips into one edit.
 */
#include "spreadsheet/text/textdiff.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <vector>

#include "spreadsheet/text/align.h"

namespace spreadsheet::text {
namespace {

// Fills offsets with each code point's starting byte plus one final entry at the text's length, so
// offsets[k + 1] ends code point k; invalid bytes become U+FFFD.
void decodeWithOffsets(std::string_view text, std::u32string& cps, std::vector<std::size_t>& offsets) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        offsets.push_back(static_cast<std::size_t>(i));
        UChar32 c;
        U8_NEXT(s, i, length, c);
        cps.push_back(static_cast<char32_t>(c < 0 ? 0xFFFD : c));
    }
    offsets.push_back(static_cast<std::size_t>(length));
}

}  // namespace

TextEdits editsBetween(std::string_view oldText, std::string_view newText) {
    TextEdits edits;
    if (oldText == newText) return edits;
    std::u32string a, b;
    std::vector<std::size_t> aAt, bAt;
    decodeWithOffsets(oldText, a, aAt);
    decodeWithOffsets(newText, b, bAt);
    // At most 2,000 edits: beyond that the middle counts as one replaced block.
    const std::vector<std::int32_t> align = text::alignTexts(a, b, 2000);
    std::size_t nextOld = 0;  // first old character not yet kept or replaced
    std::size_t c = 0;
    // Runs once more with c equal to b.size(), so old characters after the last kept one still
    // become a deletion.
    while (c <= b.size()) {
        const std::size_t keptOld =
            c < b.size() && align[c] >= 0 ? static_cast<std::size_t>(align[c]) : a.size();
        if (c < b.size() && align[c] >= 0 && keptOld == nextOld) {
            ++nextOld;
            ++c;
            continue;
        }
        // New characters [c, blockEnd) replace old ones [nextOld, next kept old character).
        std::size_t blockEnd = c;
        while (blockEnd < b.size() && align[blockEnd] < 0) ++blockEnd;
        const std::size_t oldEnd = blockEnd < b.size() ? static_cast<std::size_t>(align[blockEnd]) : a.size();
        // If old "abc" and new "axc" align as {0, -1, 2}, then at c = 1 the block is [1, 2) and
        // oldEnd is 2, giving the edit {1, 1, "x"}.
        if (blockEnd > c || oldEnd > nextOld) {
            edits.push_back({aAt[nextOld], aAt[oldEnd] - aAt[nextOld],
                             std::string(newText.substr(bAt[c], bAt[blockEnd] - bAt[c]))});
        }
        if (blockEnd >= b.size()) break;
        nextOld = oldEnd + 1;
        c = blockEnd + 1;
    }
    return edits;
}

}  // namespace spreadsheet::text
