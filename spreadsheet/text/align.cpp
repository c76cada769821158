/*
 * Aligns an old and a new text unit by unit, for code points and for UTF-16 code units alike. Both
 * alignTexts overloads call one template. It marks the common ends found by commonEnds and aligns
 * the middle with a bounded Myers search, whose path is rebuilt from a per-round trace.
 */
#include "spreadsheet/text/align.h"

#include <algorithm>
#include <string_view>

namespace spreadsheet::text {
namespace {

// Myers' greedy shortest edit script on a[0,n) and b[0,m); fills align for the matched pairs.
// Returns false when more than maxEdits edits are needed.
template <typename Char>
bool myers(std::basic_string_view<Char> a, std::basic_string_view<Char> b, int maxEdits, std::int32_t* align,
           std::int32_t base) {
    const int n = static_cast<int>(a.size()), m = static_cast<int>(b.size());
    // n+m edits always suffice, so bound is the smaller of that and maxEdits. off shifts diagonals
    // -bound-1 to bound+1 onto indexes 0 to 2*bound+2.
    const int bound = std::min(n + m, maxEdits);
    const int off = bound + 1;
    std::vector<int> v(static_cast<std::size_t>(2 * bound + 3), 0);
    // Round d's slice v[-d-1 .. d+1], as it was when the round started, lies at d * d + 2 * d.
    std::vector<int> trace;
    int found = -1;
    for (int d = 0; d <= bound && found < 0; ++d) {
        // Each round's starting slice of 2d+3 entries is appended, placing round d at d*d+2*d for
        // the walk back.
        trace.insert(trace.end(), v.begin() + (off - d - 1), v.begin() + (off + d + 2));
        for (int k = -d; k <= d; k += 2) {
            int x;
            // The path comes down from diagonal k+1 when that reaches further and otherwise across
            // from k-1, and at the edges k=-d and k=d only one of these exists.
            if (k == -d || (k != d && v[static_cast<std::size_t>(off + k - 1)] <
                                          v[static_cast<std::size_t>(off + k + 1)]))
                x = v[static_cast<std::size_t>(off + k + 1)];
            else
                x = v[static_cast<std::size_t>(off + k - 1)] + 1;
            int y = x - k;
            while (x < n && y < m && a[static_cast<std::size_t>(x)] == b[static_cast<std::size_t>(y)])
                ++x, ++y;
            v[static_cast<std::size_t>(off + k)] = x;
            if (x >= n && y >= m) {
                found = d;
                break;
            }
        }
    }
    // On failure out is left as it was, so the middle stays at -1.
    if (found < 0) return false;
    int x = n, y = m;
    for (int d = found; d > 0; --d) {
        const int* t = trace.data() + (d * d + 2 * d);
        auto at = [&](int k) { return t[k + d + 1]; };
        const int k = x - y;
        // This repeats the forward choice on round d's starting values to find the previous
        // diagonal; the units passed over diagonally are matches.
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
    while (x > 0 && y > 0) {
        --x, --y;
        align[y] = base + x;
    }
    return true;
}

template <typename Char>
std::vector<std::int32_t> align(std::basic_string_view<Char> a, std::basic_string_view<Char> b,
                                int maxEdits) {
    std::vector<std::int32_t> out(b.size(), -1);
    std::size_t prefix = 0, suffix = 0;
    commonEnds(a, b, prefix, suffix);
    for (std::size_t i = 0; i < prefix; ++i) out[i] = static_cast<std::int32_t>(i);
    // The suffix is indexed from the back; for "xab" against "yab" the prefix is 0 and the suffix
    // is 2, so out[2]=2 and out[1]=1.
    for (std::size_t i = 1; i <= suffix; ++i) out[b.size() - i] = static_cast<std::int32_t>(a.size() - i);
    const auto midA = a.substr(prefix, a.size() - prefix - suffix);
    const auto midB = b.substr(prefix, b.size() - prefix - suffix);
    // When one middle is empty, the change is a pure insertion or deletion and out already says
    // so.
    if (!midA.empty() && !midB.empty())
        myers(midA, midB, maxEdits, out.data() + prefix, static_cast<std::int32_t>(prefix));
    return out;
}

}  // namespace

std::vector<std::int32_t> alignTexts(std::u32string_view a, std::u32string_view b, int maxEdits) {
    return align(a, b, maxEdits);
}

std::vector<std::int32_t> alignTexts(std::u16string_view a, std::u16string_view b, int maxEdits) {
    return align(a, b, maxEdits);
}

}  // namespace spreadsheet::text
