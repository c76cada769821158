// Carrying the font of each character of a binary workbook's comment over when its text is
// replaced (the UTF-8 and UTF-16 conversion it uses lives with the other text encodings).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/text/encoding.h"
#include "spreadsheet/text/textedit.h"

namespace spreadsheet::text {

// A formatting run: from code unit ich on, font index font.
struct FontRun {
    std::uint16_t ich = 0;
    std::uint16_t font = 0;
};

// The font of every code unit of a text of length n with the given runs; code units before the
// first run take the first run's font, and without runs every unit takes fallback.
std::vector<std::uint16_t> fontsPerUnit(const std::vector<FontRun>& runs, std::size_t n,
                                        std::uint16_t fallback);
// The shortest run list for per-unit fonts (empty for an empty text).
std::vector<FontRun> runsFromFonts(const std::vector<std::uint16_t>& fonts);

// Fonts for newText given oldText and its per-unit fonts. The texts are compared code unit by
// code unit (common prefix and suffix, then a shortest edit script of the middle, bounded in
// effort: beyond the bound the middle counts as one replaced block). Kept units keep their font;
// inserted units take the font of the first unit they replace, or, for a pure insertion, of the
// unit before it (the one after it at the start; fallback when the old text was empty). A
// surrogate pair always gets one font.
std::vector<std::uint16_t> remapFonts(std::u16string_view oldText, const std::vector<std::uint16_t>& oldFonts,
                                      std::u16string_view newText, std::uint16_t fallback);

// An edit of a UTF-16 text: units [offset, offset + length) become text.
struct UnitEdit {
    std::size_t offset = 0;
    std::size_t length = 0;
    std::u16string text;
};

// Edits of a text given in UTF-8 bytes, as edits of the same text held in UTF-16: offsets count
// the bytes toUtf8 gives for `text`, so an unpaired surrogate counts three (it reads as U+FFFD).
// False when an edit does not begin or end on a character of the text.
bool toUnitEdits(std::u16string_view text, const TextEdits& edits, std::vector<UnitEdit>& unitEdits);

// The text with the edits made (sorted, not overlapping).
std::u16string applyUnitEdits(std::u16string_view text, const std::vector<UnitEdit>& edits);

// The runs of a text after edits (sorted, not overlapping), from the edits themselves: every
// stored run boundary moves with the text around it, so the runs stay as stored where no edit
// crosses them. Inserted text takes the font of the first unit it replaces, or, for a pure
// insertion, of the unit before it (the first unit at the very start); a boundary inside a
// replaced stretch moves to its end. Runs left empty are dropped. Linear in runs and edits.
std::vector<FontRun> runsAfterEdits(const std::vector<FontRun>& runs, const std::vector<UnitEdit>& edits,
                                    std::size_t newSize);

}  // namespace spreadsheet::text
