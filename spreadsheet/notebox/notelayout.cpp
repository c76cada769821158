/*
 * Measures note text in points from real glyph advances. A Library holds the FreeType and
 * fontconfig handles for the layout's lifetime; faceFor turns a family and weight into a Face once
 * and caches it by that pair, and each Face caches its per-character advances in em, so font size
 * only scales results. measure splits the text into paragraphs, decodes each into code points,
 * wraps them greedily at blanks and multiplies the total line count by lineHeightPt. Where no face
 * loaded, fixed fallbacks stand in: 0.6 em per character and 1.2 em line spacing.
 */
#include "spreadsheet/notebox/notelayout.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <vector>

namespace spreadsheet::notebox {
namespace {

// Code points of UTF-8 text; a malformed byte counts as one character of its own.
std::vector<char32_t> codePoints(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length: 0xC3 >> 5 == 6 gives 2 and 0xE2 >> 4 == 14
        // gives 3, while a stray continuation byte (0x80 to 0xBF) or 0xF8 and above falls to 1.
        // The continuation bytes themselves are not checked, only that they exist.
        int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        // A sequence cut off by the end of the text decodes its lead byte alone, so reading never
        // runs past the end. For example, "é" as C3 A9 gives (0xC3 & 0x1F) << 6 | (0xA9 & 0x3F) =
        // 0xE9.
        if (i + static_cast<std::size_t>(n) > s.size()) n = 1;
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += static_cast<std::size_t>(n);
    }
    return out;
}

bool isBlank(char32_t c) {
    // The ideographic space U+3000 wraps like an ordinary blank.
    return c == ' ' || c == '\t' || c == 0x3000;
}

}  // namespace

struct NoteLayout::Library {
    FT_Library ft = nullptr;
    FcConfig* fc = nullptr;
    Library() {
        if (FT_Init_FreeType(&ft) != 0) ft = nullptr;
        fc = FcInitLoadConfigAndFonts();
    }
    ~Library() {
        if (fc) FcConfigDestroy(fc);
        if (ft) FT_Done_FreeType(ft);
    }
};

struct NoteLayout::Face {
    FT_Face face = nullptr;
    std::map<char32_t, double> advance;  // in em, by character
    ~Face() {
        if (face) FT_Done_Face(face);
    }
    double em(char32_t c) {
        auto it = advance.find(c);
        if (it != advance.end()) return it->second;
        // The result is cached even when it falls back, so a missing glyph is looked up only once.
        double value = 0.5;  // a character the font lacks: half an em
        FT_UInt glyph = FT_Get_Char_Index(face, c);
        FT_Fixed units = 0;
        if (glyph != 0 && FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &units) == 0 &&
            face->units_per_EM > 0)
            value = static_cast<double>(units) / face->units_per_EM;
        // A tab is four spaces wide whatever its own glyph says; the nested em(' ') call fills the
        // space's cache entry first.
        if (c == '\t') value = 4 * em(' ');
        advance.emplace(c, value);
        return value;
    }
    double lineEm() const {
        // A font reporting zero units per em would divide by zero, so it gets the same 1.2 as a
        // missing face.
        if (face->units_per_EM == 0) return 1.2;
        const double spacing = static_cast<double>(face->height) / face->units_per_EM;
        const double extent = static_cast<double>(face->ascender - face->descender) / face->units_per_EM;
        // The larger of the font's line gap and its ascender-to-descender span. The descender is
        // negative, so the subtraction adds it: with 2048 units per em, height 2355, ascender 1854
        // and descender -434, this gives max(1.15, 1.117) = 1.15 em.
        return std::max(spacing, extent);
    }
};

NoteLayout::NoteLayout() : library_(std::make_unique<Library>()) {}
NoteLayout::~NoteLayout() = default;

bool NoteLayout::usable() const {
    return library_->ft != nullptr && library_->fc != nullptr;
}

NoteLayout::Face* NoteLayout::faceFor(const NoteFont& font) {
    const auto key = std::make_pair(font.family, font.bold);
    // A failed lookup is cached as well, as a Face with a null face, so a missing font is not
    // searched for again.
    if (auto it = faces_.find(key); it != faces_.end()) return it->second.get();
    auto face = std::make_unique<Face>();
    if (usable()) {
        // fontconfig names the installed font itself or its metric-compatible substitute.
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(font.family.c_str()));
        FcPatternAddInteger(pattern, FC_WEIGHT, font.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcConfigSubstitute(library_->fc, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(library_->fc, pattern, &result);
        FcChar8* file = nullptr;
        int index = 0;
        if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
            FcPatternGetInteger(match, FC_INDEX, 0, &index);
            // FC_INDEX selects the face inside a collection file. When loading fails, face stays
            // null and callers use the fixed fallbacks.
            if (FT_New_Face(library_->ft, reinterpret_cast<const char*>(file), index, &face->face) != 0)
                face->face = nullptr;
        }
        if (match) FcPatternDestroy(match);
        FcPatternDestroy(pattern);
    }
    Face* raw = face.get();
    faces_.emplace(key, std::move(face));
    return raw;
}

double NoteLayout::lineHeightPt(const NoteFont& font) {
    Face* face = faceFor(font);
    return font.sizePt * (face->face ? face->lineEm() : 1.2);
}

double NoteLayout::lineWidthPt(std::string_view text, const NoteFont& font) {
    Face* face = faceFor(font);
    double em = 0;
    for (char32_t c : codePoints(text)) em += face->face ? face->em(c) : 0.6;
    return em * font.sizePt;
}

TextExtent NoteLayout::measure(std::string_view text, const NoteFont& font, double widthPt) {
    Face* face = faceFor(font);
    auto advance = [&](char32_t c) { return font.sizePt * (face->face ? face->em(c) : 0.6); };
    TextExtent extent;
    std::size_t start = 0;
    // Using <= means empty text still yields one line, and a trailing line feed adds a final empty
    // paragraph: "a\n" counts two lines.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view paragraph = text.substr(start, end - start);
        if (!paragraph.empty() && paragraph.back() == '\r') paragraph.remove_suffix(1);
        start = end + 1;

        // Greedy wrapping at blanks; a word wider than the line breaks between its characters,
        // as the box shows it.
        const std::vector<char32_t> cps = codePoints(paragraph);
        // Even an empty paragraph takes one line.
        int lines = 1;
        double line = 0;
        std::size_t i = 0;
        while (i < cps.size()) {
            double blanks = 0;
            while (i < cps.size() && isBlank(cps[i])) blanks += advance(cps[i++]);
            double word = 0;
            std::size_t wordStart = i;
            while (i < cps.size() && !isBlank(cps[i])) word += advance(cps[i++]);
            extent.widestWordPt = std::max(extent.widestWordPt, word);
            // The line > 0 test keeps a first word on its line however wide it is. Blanks before a
            // wrapped word are dropped, because they fall at the break.
            if (line > 0 && line + blanks + word > widthPt) {
                ++lines;
                line = 0;
                blanks = 0;
            }
            // Without the widthPt > 0 test, a zero width would give every character a line of its
            // own. Instead, each word then goes on its own line through the wrap test above.
            if (word > widthPt && widthPt > 0) {
                // Character by character.
                double piece = line + blanks;
                for (std::size_t k = wordStart; k < i; ++k) {
                    const double a = advance(cps[k]);
                    // piece > 0 keeps at least one character on each line. With width 10 and four
                    // characters of 3, the widths run 3, 6, 9, then 9 + 3 > 10 starts a new line
                    // holding 3.
                    if (piece > 0 && piece + a > widthPt) {
                        ++lines;
                        piece = 0;
                    }
                    piece += a;
                }
                // The tail of the broken word becomes the current line, so the next word continues
                // after it.
                line = piece;
            } else {
                line += blanks + word;
            }
        }
        extent.lines += lines;
        if (end == text.size()) break;
    }
    extent.heightPt = extent.lines * lineHeightPt(font);
    return extent;
}

}  // namespace spreadsheet::notebox
