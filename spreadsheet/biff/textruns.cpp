/*
 * Converts comment text between UTF-16 and UTF-8, and carries font runs (a font index that applies
 * from unit ich to the next run) through text changes. A whole new text goes through fontsPerUnit,
 * which gives each unit a font, then remapFonts, which matches old and new text by a bounded
 * shortest edit script, then runsFromFonts, which packs the fonts back into runs. Edits at known
 * positions go through runsAfterEdits instead, which only moves run boundaries by each edit's
 * change of length. Invalid UTF-8 bytes and lone surrogates become U+FFFD. Both font paths give
 * the low half of a surrogate pair the font of its high half.
 */
#include "spreadsheet/biff/textruns.h"

#include <algorithm>

#include "spreadsheet/utf8.h"

namespace spreadsheet::biff {
namespace {

using detail::appendUtf8;

bool isHigh(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLow(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// One step of an edit script: Keep advances in both texts, Remove only in the old one, Insert only
// in the new one.
enum class Op : char { Keep, Remove, Insert };

// Shortest edit script from a to b (Myers), or false when it needs more than maxEdits edits.
bool shortestEdits(std::u16string_view a, std::u16string_view b, int maxEdits, std::vector<Op>& ops) {
    // Example: a = "ab", b = "b" ends in round d = 1 on diagonal 1; the walk back gives Keep and
    // then Remove, which is reversed to Remove, Keep.
    const int n = static_cast<int>(a.size());
    const int m = static_cast<int>(b.size());
    const int limit = std::min(maxEdits, n + m);
    // v is indexed by diagonal k = x - y, shifted by offset so that k - 1 and k + 1 stay inside
    // for every k in [-limit, limit]; v[k] is the furthest x reached on that diagonal.
    const int offset = limit + 1;
    std::vector<int> v(2 * static_cast<std::size_t>(limit) + 3, 0);
    std::vector<std::vector<int>> trace;  // v[-d..d] after round d
    for (int d = 0; d <= limit; ++d) {
        for (int k = -d; k <= d; k += 2) {
            // Either step down from diagonal k + 1 (an insertion, x unchanged) or right from k - 1
            // (a removal, x + 1), taking whichever neighbour reached further.
            int x = (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1])) ? v[offset + k + 1]
                                                                                   : v[offset + k - 1] + 1;
            int y = x - k;
            // Follow the run of equal units, which costs no edit.
            while (x < n && y < m && a[static_cast<std::size_t>(x)] == b[static_cast<std::size_t>(y)])
                ++x, ++y;
            v[offset + k] = x;
            // Both texts are used up after d edits, so the script has exactly d insertions or
            // removals.
            if (x >= n && y >= m) {
                trace.emplace_back(v.begin() + offset - d, v.begin() + offset + d + 1);
                // Walk back from (n, m) through the rounds.
                int cx = n, cy = m;
                // Each round r undoes one edit. It finds the neighbour diagonal the point came
                // from, using round r - 1's values and the same tie rule as the forward pass,
                // emits the matching run as Keeps, and then emits the edit.
                for (int r = d; r > 0; --r) {
                    const std::vector<int>& prev =
                        trace[static_cast<std::size_t>(r - 1)];  // k in [-(r-1), r-1]
                    auto at = [&](int kk) { return prev[static_cast<std::size_t>(kk + r - 1)]; };
                    const int ck = cx - cy;
                    const bool down = ck == -r || (ck != r && at(ck - 1) < at(ck + 1));
                    const int pk = down ? ck + 1 : ck - 1;
                    const int px = at(pk);
                    const int py = px - pk;
                    const int sx = down ? px : px + 1;  // start of the diagonal after the edit
                    while (cx > sx) {
                        ops.push_back(Op::Keep);
                        --cx, --cy;
                    }
                    ops.push_back(down ? Op::Insert : Op::Remove);
                    cx = px, cy = py;
                }
                // What is left is the run of equal units at the start, found in round 0.
                while (cx > 0) {
                    ops.push_back(Op::Keep);
                    --cx;
                }
                // The script was built from the end backwards.
                std::reverse(ops.begin(), ops.end());
                return true;
            }
        }
        trace.emplace_back(v.begin() + offset - d, v.begin() + offset + d + 1);
    }
    // No script within limit edits; remapFonts then treats the whole middle as replaced.
    return false;
}

}  // namespace

// Decodes UTF-16 units to UTF-8. Each unit of a leading ASCII stretch becomes one byte, and the
// rest is encoded one code point at a time.
std::string toUtf8(std::u16string_view text) {
    // Most comments are ASCII throughout: that part is copied unit for byte.
    std::size_t ascii = 0;
    while (ascii < text.size() && text[ascii] < 0x80) ++ascii;
    std::string out(ascii, '\0');
    for (std::size_t i = 0; i < ascii; ++i) out[i] = static_cast<char>(text[i]);
    if (ascii == text.size()) return out;
    // Up to three bytes for each remaining unit; a surrogate pair takes four bytes for two units.
    out.reserve(text.size() + (text.size() - ascii) * 2);
    for (std::size_t i = ascii; i < text.size(); ++i) {
        char32_t c = text[i];
        // A valid pair becomes one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600.
        if (isHigh(text[i]) && i + 1 < text.size() && isLow(text[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (isHigh(text[i]) || isLow(text[i])) {
            c = 0xFFFD;
        }
        appendUtf8(out, c);
    }
    return out;
}

// Decodes UTF-8 into UTF-16 units. Each invalid byte gives exactly one U+FFFD, and decoding
// resumes at the byte after it.
std::u16string toUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        // The sequence length comes from the lead byte: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3,
        // 11110xxx 4. A continuation byte or 0xF8 and above gives 0, which is invalid.
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        // A sequence cut off by the end of the text is invalid.
        bool ok = len > 0 && i + static_cast<std::size_t>(len) <= text.size();
        for (int k = 1; ok && k < len; ++k) {
            const unsigned char t = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            ok = (t & 0xC0) == 0x80;
            c = (c << 6) | (t & 0x3F);
        }
        if (ok) {
            // This rejects overlong forms (such as C0 80 for U+0000), values above U+10FFFF and
            // encoded surrogates.
            const char32_t minimum = len == 2 ? 0x80 : len == 3 ? 0x800 : len == 4 ? 0x10000 : 0;
            ok = c >= minimum && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        }
        // Example: "\xC3(" gives U+FFFD followed by '(', because '(' is not a continuation byte.
        if (!ok) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        i += static_cast<std::size_t>(len);
        // Code points above the BMP are split into a high and a low surrogate.
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

// Gives each of n units the font of the run that covers it. Units before the first run take that
// run's font, and an empty run list gives every unit the fallback. Example: runs {0, 5} and {3, 7}
// with n = 5 give 5 5 5 7 7. A run whose ich is not above the one before it covers nothing.
std::vector<std::uint16_t> fontsPerUnit(const std::vector<FontRun>& runs, std::size_t n,
                                        std::uint16_t fallback) {
    std::vector<std::uint16_t> fonts(n, runs.empty() ? fallback : runs.front().font);
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const std::size_t from = runs[r].ich;
        const std::size_t to = r + 1 < runs.size() ? std::max<std::size_t>(runs[r + 1].ich, from) : n;
        for (std::size_t i = from; i < std::min(to, n); ++i) fonts[i] = runs[r].font;
    }
    return fonts;
}

// Starts a new run at unit 0 and wherever the font changes; no units give no runs.
std::vector<FontRun> runsFromFonts(const std::vector<std::uint16_t>& fonts) {
    std::vector<FontRun> runs;
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        if (i == 0 || fonts[i] != fonts[i - 1]) runs.push_back({static_cast<std::uint16_t>(i), fonts[i]});
    }
    return runs;
}

// Gives every unit of newText a font. A common prefix and suffix keep their old fonts unit for
// unit, kept units in the middle keep theirs, and inserted units take a font from the block around
// them.
std::vector<std::uint16_t> remapFonts(std::u16string_view oldText, const std::vector<std::uint16_t>& oldFonts,
                                      std::u16string_view newText, std::uint16_t fallback) {
    const std::size_t na = oldText.size(), nb = newText.size();
    std::size_t prefix = 0;
    while (prefix < na && prefix < nb && oldText[prefix] == newText[prefix]) ++prefix;
    std::size_t suffix = 0;
    // The suffix is bounded by what the prefix leaves, so the two never overlap when one text
    // contains the other.
    while (suffix < na - prefix && suffix < nb - prefix &&
           oldText[na - 1 - suffix] == newText[nb - 1 - suffix]) {
        ++suffix;
    }
    const std::u16string_view a = oldText.substr(prefix, na - prefix - suffix);
    const std::u16string_view b = newText.substr(prefix, nb - prefix - suffix);

    // Effort bound: about 20 million steps, and never more than 1000 edits.
    const std::size_t size = a.size() + b.size() + 1;
    // Example: a middle of 10,000 old and 10,000 new units gives 20,000,000 / 20,001 = 999 edits
    // at most; a very short middle still allows 32.
    const int maxEdits = static_cast<int>(std::clamp<std::size_t>(20'000'000 / size, 32, 1000));
    std::vector<Op> ops;
    // Too different to match within the bound: every old unit is removed and every new one
    // inserted, so all of them take one font from the block rule.
    if (!shortestEdits(a, b, maxEdits, ops)) {
        ops.assign(a.size(), Op::Remove);
        ops.insert(ops.end(), b.size(), Op::Insert);
    }

    std::vector<std::uint16_t> fonts(nb, fallback);
    for (std::size_t i = 0; i < prefix; ++i) fonts[i] = oldFonts[i];
    std::size_t i = prefix, j = prefix;  // positions in the old and the new text
    // ops cover only the middle, so i and j start after the prefix.
    for (std::size_t k = 0; k < ops.size();) {
        if (ops[k] == Op::Keep) {
            fonts[j++] = oldFonts[i++];
            ++k;
            continue;
        }
        // A block of removals and insertions between kept units.
        const std::size_t blockStart = i;
        std::size_t firstRemoved = na;
        std::vector<std::size_t> inserted;
        for (; k < ops.size() && ops[k] != Op::Keep; ++k) {
            if (ops[k] == Op::Remove) {
                if (firstRemoved == na) firstRemoved = i;
                ++i;
            } else {
                inserted.push_back(j++);
            }
        }
        // Inserted units take the font of the first unit removed in their block. With no removal
        // they take the font of the unit before, then the first old font, and finally the
        // fallback.
        std::uint16_t font = fallback;
        if (firstRemoved != na)
            font = oldFonts[firstRemoved];
        else if (blockStart > 0)
            font = oldFonts[blockStart - 1];
        else if (na > 0)
            font = oldFonts[0];
        for (std::size_t at : inserted) fonts[at] = font;
    }
    for (std::size_t t = 0; t < suffix; ++t) fonts[nb - suffix + t] = oldFonts[na - suffix + t];
    // A low surrogate takes its high surrogate's font, so runsFromFonts never starts a run inside
    // a pair.
    for (std::size_t t = 1; t < nb; ++t) {
        if (isLow(newText[t]) && isHigh(newText[t - 1])) fonts[t] = fonts[t - 1];
    }
    return fonts;
}

// Moves each run boundary through edits that are in ascending, non-overlapping order. Example: a
// run at 10 after the edit {offset 2, length 3, text "x"} moves to 10 - 2 = 8. With the edit
// {offset 8, length 5, text "ab"} it moves to 8 + 2 = 10, the end of the new text.
std::vector<FontRun> runsAfterEdits(const std::vector<FontRun>& runs, const std::vector<UnitEdit>& edits,
                                    std::size_t newSize) {
    std::vector<FontRun> out;
    out.reserve(runs.size());
    std::size_t e = 0;       // edits wholly before the boundary looked at
    std::int64_t delta = 0;  // their change of length
    for (const FontRun& run : runs) {
        std::size_t moved = 0;
        // A run at 0 stays at 0, whatever the edits do.
        if (run.ich > 0) {
            // Edits ending at or before the boundary shift it; one replacing a stretch across it
            // moves it to that stretch's end.
            while (e < edits.size() && edits[e].offset + edits[e].length <= run.ich) {
                delta += static_cast<std::int64_t>(edits[e].text.size()) -
                         static_cast<std::int64_t>(edits[e].length);
                ++e;
            }
            std::int64_t at = run.ich + delta;
            if (e < edits.size() && edits[e].offset < run.ich) {
                const UnitEdit& across = edits[e];
                at = static_cast<std::int64_t>(across.offset + across.text.size()) + delta;
            }
            moved = static_cast<std::size_t>(at);
        }
        // A run left empty gives way to the one after it.
        while (!out.empty() && out.back().ich >= moved) out.pop_back();
        // A run pushed to or past the end of the new text is dropped, unless it would be the only
        // one.
        if (moved < newSize || out.empty())
            out.push_back({static_cast<std::uint16_t>(std::min<std::size_t>(moved, 0xFFFF)), run.font});
    }
    // An empty text carries no runs.
    if (newSize == 0) out.clear();
    return out;
}

}  // namespace spreadsheet::biff
