/*
 * Converts between font runs and per-unit font lists, and carries fonts across a text change in
 * two ways: remapFonts compares the old and new texts and assigns fonts unit by unit, while
 * runsAfterEdits moves run boundaries using edits already known. toUnitEdits turns UTF-8 byte
 * edits into UTF-16 unit edits, which applyUnitEdits and runsAfterEdits then consume. Both of
 * those expect the edits sorted and not overlapping.
 */
#include "spreadsheet/text/textruns.h"

#include <algorithm>

#include "spreadsheet/text/align.h"
#include "spreadsheet/text/encoding.h"

namespace spreadsheet::text {

std::vector<std::uint16_t> fontsPerUnit(const std::vector<FontRun>& runs, std::size_t n,
                                        std::uint16_t fallback) {
    // Prefilling with the first run's font gives that font to any units before its ich.
    std::vector<std::uint16_t> fonts(n, runs.empty() ? fallback : runs.front().font);
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const std::size_t from = runs[r].ich;
        // The max makes the range empty when the next run starts earlier. For example, runs
        // (0,5),(3,7) with n 5 give 5,5,5,7,7.
        const std::size_t to = r + 1 < runs.size() ? std::max<std::size_t>(runs[r + 1].ich, from) : n;
        for (std::size_t i = from; i < std::min(to, n); ++i) fonts[i] = runs[r].font;
    }
    return fonts;
}

std::vector<FontRun> runsFromFonts(const std::vector<std::uint16_t>& fonts) {
    std::vector<FontRun> runs;
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        // A run starts at unit 0 and at each change of font, so fonts 5,5,7 give (0,5),(2,7).
        if (i == 0 || fonts[i] != fonts[i - 1]) runs.push_back({static_cast<std::uint16_t>(i), fonts[i]});
    }
    return runs;
}

std::vector<std::uint16_t> remapFonts(std::u16string_view oldText, const std::vector<std::uint16_t>& oldFonts,
                                      std::u16string_view newText, std::uint16_t fallback) {
    const std::size_t na = oldText.size(), nb = newText.size();
    std::size_t prefix = 0, suffix = 0;
    text::commonEnds(oldText, newText, prefix, suffix);
    // Effort bound: about 20 million steps, and never more than 1000 edits.
    const std::size_t size = (na - prefix - suffix) + (nb - prefix - suffix) + 1;
    const int maxEdits = static_cast<int>(std::clamp<std::size_t>(20'000'000 / size, 32, 1000));
    const std::vector<std::int32_t> kept = text::alignTexts(oldText, newText, maxEdits);

    std::vector<std::uint16_t> fonts(nb, fallback);
    std::size_t j = 0;
    while (j < nb) {
        // kept[j] is used as the index of the old unit that new unit j keeps; a negative value
        // marks an inserted unit.
        if (kept[j] >= 0) {
            fonts[j] = oldFonts[static_cast<std::size_t>(kept[j])];
            ++j;
            continue;
        }
        // New units [j, end) replace the old units between the kept ones around them.
        std::size_t end = j;
        while (end < nb && kept[end] < 0) ++end;
        // The replaced old block runs from one past the kept old unit before j (0 at the start) to
        // the kept old unit at end (na at the end). An empty block means a pure insertion.
        const std::size_t blockStart = j > 0 ? static_cast<std::size_t>(kept[j - 1]) + 1 : 0;
        const std::size_t blockEnd = end < nb ? static_cast<std::size_t>(kept[end]) : na;
        std::uint16_t font = fallback;
        if (blockEnd > blockStart)
            font = oldFonts[blockStart];
        else if (blockStart > 0)
            font = oldFonts[blockStart - 1];
        else if (na > 0)
            font = oldFonts[0];
        for (; j < end; ++j) fonts[j] = font;
    }
    for (std::size_t t = 1; t < nb; ++t) {
        // A low surrogate takes its high surrogate's font, so a pair is never split across runs.
        if (isLowSurrogate(newText[t]) && isHighSurrogate(newText[t - 1])) fonts[t] = fonts[t - 1];
    }
    return fonts;
}

std::vector<FontRun> runsAfterEdits(const std::vector<FontRun>& runs, const std::vector<UnitEdit>& edits,
                                    std::size_t newSize) {
    std::vector<FontRun> out;
    out.reserve(runs.size());
    std::size_t e = 0;       // edits wholly before the boundary looked at
    std::int64_t delta = 0;  // their change of length
    for (const FontRun& run : runs) {
        std::size_t moved = 0;
        // A boundary at 0 stays at 0.
        if (run.ich > 0) {
            // Edits ending at or before the boundary shift it; one replacing a stretch across it
            // moves it to that stretch's end.
            while (e < edits.size() && edits[e].offset + edits[e].length <= run.ich) {
                delta += static_cast<std::int64_t>(edits[e].text.size()) -
                         static_cast<std::int64_t>(edits[e].length);
                ++e;
            }
            std::int64_t at = run.ich + delta;
            // After the loop this edit ends past the boundary, so starting before it means it
            // spans it, and the boundary goes to the end of its replacement. For example, runs
            // (0,A),(5,B) with an edit at 2 of length 6 and two new units put B at 2+2=4, so the
            // new units keep A. A pure insertion at 5 ends at 5, is counted in delta, and its
            // units stay in A.
            if (e < edits.size() && edits[e].offset < run.ich) {
                const UnitEdit& across = edits[e];
                at = static_cast<std::int64_t>(across.offset + across.text.size()) + delta;
            }
            moved = static_cast<std::size_t>(at);
        }
        // A run left empty gives way to the one after it.
        while (!out.empty() && out.back().ich >= moved) out.pop_back();
        // A boundary at or past the new end is dropped unless it would be the first run; ich
        // saturates at 0xFFFF.
        if (moved < newSize || out.empty())
            out.push_back({static_cast<std::uint16_t>(std::min<std::size_t>(moved, 0xFFFF)), run.font});
    }
    // An empty text keeps no runs.
    if (newSize == 0) out.clear();
    return out;
}

bool toUnitEdits(std::u16string_view text, const TextEdits& edits, std::vector<UnitEdit>& unitEdits) {
    unitEdits.clear();
    unitEdits.reserve(edits.size());
    // One walk over the text for all edits: they come sorted.
    std::size_t unit = 0, byte = 0;
    auto unitAt = [&](std::size_t target) {
        while (byte < target && unit < text.size()) {
            const char16_t c = text[unit];
            if (isHighSurrogate(c) && unit + 1 < text.size() && isLowSurrogate(text[unit + 1])) {
                byte += 4;
                unit += 2;
            } else {
                // Bytes as toUtf8 counts them: 1, 2 or 3 depending on the code unit's value. An
                // unpaired surrogate lands in the 3 case.
                byte += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
                ++unit;
            }
        }
        // Overshooting the target means it falls inside a character, and stopping short means the
        // text ended first; both give false.
        return byte == target;
    };
    for (const TextEdit& e : edits) {
        if (!unitAt(e.offset)) return false;
        const std::size_t begin = unit;
        if (!unitAt(e.offset + e.length)) return false;
        unitEdits.push_back({begin, unit - begin, toUtf16(e.text)});
    }
    return true;
}

std::u16string applyUnitEdits(std::u16string_view text, const std::vector<UnitEdit>& edits) {
    std::u16string next;
    next.reserve(text.size());
    std::size_t pos = 0;
    for (const UnitEdit& e : edits) {
        // Each edit copies the untouched gap before it, then its new text.
        next.append(text.substr(pos, e.offset - pos));
        next += e.text;
        pos = e.offset + e.length;
    }
    next.append(text.substr(pos));
    return next;
}

}  // namespace spreadsheet::text
