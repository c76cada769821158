/*
 * Works out which code points of a new text are kept from an old one, and turns that into
 * byte-range edits. alignTexts marks the common prefix and suffix and hands the middle to myers.
 * editsBetween decodes both texts into code points with their byte offsets, aligns them, and walks
 * the new text. Each stretch of unmatched new code points, together with the old ones it
 * displaces, becomes one edit.
 */
#include "spreadsheet/ooxml/textdiff.h"

#include <unicode/utf8.h>

#include <algorithm>

namespace spreadsheet::ooxml {
namespace {

// Myers' greedy shortest edit script on a[0,n) and b[0,m); fills align for the matched pairs.
// Returns false when more than maxEdits edits are needed.
bool myers(std::u32string_view a, std::u32string_view b, int maxEdits, std::int32_t* align,
           std::int32_t base) {
    const int n = static_cast<int>(a.size()), m = static_cast<int>(b.size());
    // v holds, for each diagonal k = x - y, the furthest x reached so far. It covers k from
    // -bound-1 to bound+1, indexed through off.
    const int bound = std::min(n + m, maxEdits);
    const int off = bound + 1;
    std::vector<int> v(static_cast<std::size_t>(2 * bound + 3), 0);
    // Round d's slice v[-d-1 .. d+1], as it was when the round started, lies at d * d + 2 * d.
    std::vector<int> trace;
    int found = -1;
    for (int d = 0; d <= bound && found < 0; ++d) {
        // Round d's slice has 2d+3 entries, and the rounds before it take 3+5+...+(2d+1) = d*d+2*d
        // entries, so round 2 starts at 8.
        trace.insert(trace.end(), v.begin() + (off - d - 1), v.begin() + (off + d + 2));
        for (int k = -d; k <= d; k += 2) {
            int x;
            // The path steps down (an insertion from b) from diagonal k+1 when that reaches
            // further, and otherwise right (a deletion from a) from k-1; it then follows the run
            // of matches.
            if (k == -d || (k != d && v[off + k - 1] < v[off + k + 1]))
                x = v[off + k + 1];
            else
                x = v[off + k - 1] + 1;
            int y = x - k;
            while (x < n && y < m && a[x] == b[y]) ++x, ++y;
            v[off + k] = x;
            if (x >= n && y >= m) {
                found = d;
                break;
            }
        }
    }
    // When more than bound rounds would be needed, align is not touched, so the whole middle keeps
    // its -1s.
    if (found < 0) return false;
    int x = n, y = m;
    for (int d = found; d > 0; --d) {
        // The values at the start of round d are the values after round d-1. Repeating the forward
        // choice on them finds the diagonal the path came from, and the diagonal stretch walked
        // back over consists of matches.
        const int* t = trace.data() + (d * d + 2 * d);
        auto at = [&](int k) { return t[k + d + 1]; };
        const int k = x - y;
        const int prevK = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? k + 1 : k - 1;
        const int prevX = at(prevK);
        const int prevY = prevX - prevK;
        while (x > prevX && y > prevY) {
            --x, --y;
            align[y] = base + x;
        }
        x = prevX;
        y = prevY;
    }
    // What remains is round 0's run of matches from the origin.
    while (x > 0 && y > 0) {
        --x, --y;
        align[y] = base + x;
    }
    return true;
}

}  // namespace

std::vector<std::int32_t> alignTexts(std::u32string_view a, std::u32string_view b, int maxEdits) {
    std::vector<std::int32_t> align(b.size(), -1);
    std::size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) {
        align[prefix] = static_cast<std::int32_t>(prefix);
        ++prefix;
    }
    std::size_t suffix = 0;
    // The suffix is counted only in what the prefix leaves, so the two never overlap; for "aa"
    // against "aaa" the prefix is 2 and the suffix is 0.
    while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
           a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
        align[b.size() - 1 - suffix] = static_cast<std::int32_t>(a.size() - 1 - suffix);
        ++suffix;
    }
    std::u32string_view midA = a.substr(prefix, a.size() - prefix - suffix);
    std::u32string_view midB = b.substr(prefix, b.size() - prefix - suffix);
    if (!midA.empty() && !midB.empty()) {
        // For "cat" against "cut", the prefix is "c", the suffix is "t", and "a" against "u"
        // matches nothing, which gives 0, -1, 2.
        myers(midA, midB, maxEdits, align.data() + prefix, static_cast<std::int32_t>(prefix));
    }
    return align;
}

}  // namespace spreadsheet::ooxml

namespace spreadsheet::ooxml {
namespace {

// There is one offset per code point plus one for the end, so offsets[count] is the byte length;
// ill-formed bytes become U+FFFD.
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
    const std::vector<std::int32_t> align = alignTexts(a, b);
    std::size_t nextOld = 0;  // first old character not yet kept or replaced
    std::size_t c = 0;
    // c goes up to b.size() inclusive, so that a change at the very end is still emitted.
    while (c <= b.size()) {
        const std::size_t keptOld =
            c < b.size() && align[c] >= 0 ? static_cast<std::size_t>(align[c]) : a.size();
        // A kept character that is the next old one simply moves both positions on.
        if (c < b.size() && align[c] >= 0 && keptOld == nextOld) {
            ++nextOld;
            ++c;
            continue;
        }
        // New characters [c, blockEnd) replace old ones [nextOld, next kept old character).
        std::size_t blockEnd = c;
        while (blockEnd < b.size() && align[blockEnd] < 0) ++blockEnd;
        const std::size_t oldEnd = blockEnd < b.size() ? static_cast<std::size_t>(align[blockEnd]) : a.size();
        // For "cat" to "cut": c=0 is kept; at c=1 the block is [1,2) against the old range [1,2),
        // giving one edit at byte 1, length 1, text "u"; at c=3 both ranges are empty, so no edit
        // is added.
        if (blockEnd > c || oldEnd > nextOld) {
            edits.push_back({aAt[nextOld], aAt[oldEnd] - aAt[nextOld],
                             std::string(newText.substr(bAt[c], bAt[blockEnd] - bAt[c]))});
        }
        if (blockEnd >= b.size()) break;
        // Both positions move past the kept character that ended the block.
        nextOld = oldEnd + 1;
        c = blockEnd + 1;
    }
    return edits;
}

}  // namespace spreadsheet::ooxml
