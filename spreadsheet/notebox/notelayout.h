// Lays a note's text out the way a note box shows it: each paragraph word-wrapped into the box's
// width in the note's font, to tell how tall (and, for a word wider than the box, how wide) the
// box must be for the whole text to show. Glyph advances come from the font files present,
// through fontconfig and FreeType; a font that is missing is replaced by the metric-compatible
// one fontconfig names (DejaVu Sans for Tahoma), which is wider rather than narrower.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace spreadsheet::notebox {

// The font a note's text is shown in. The spreadsheet program's default note font is Tahoma 9 pt.
struct NoteFont {
    std::string family = "Tahoma";
    double sizePt = 9.0;
    bool bold = false;
};

// What the text needs, in points, without the box's inner margins.
struct TextExtent {
    int lines = 0;            // lines after wrapping
    double heightPt = 0;      // lines times the font's line spacing
    double widestWordPt = 0;  // the widest single word, which cannot wrap
};

class NoteLayout {
  public:
    NoteLayout();
    ~NoteLayout();
    NoteLayout(const NoteLayout&) = delete;
    NoteLayout& operator=(const NoteLayout&) = delete;

    // False when no font at all could be loaded (then nothing is measured).
    bool usable() const;
    // The text (UTF-8, paragraphs split by line feeds; a carriage return before one is ignored)
    // wrapped at blanks into widthPt.
    TextExtent measure(std::string_view text, const NoteFont& font, double widthPt);
    // Width of one line of text, no wrapping.
    double lineWidthPt(std::string_view text, const NoteFont& font);
    // The font's line spacing at its size.
    double lineHeightPt(const NoteFont& font);

  private:
    struct Face;
    Face* faceFor(const NoteFont& font);

    struct Library;
    std::unique_ptr<Library> library_;
    std::map<std::pair<std::string, bool>, std::unique_ptr<Face>> faces_;
};

}  // namespace spreadsheet::notebox
