// One comments part (xl/commentsN.xml): the notes of a sheet with their rich text. Reads the
// text of each note, replaces it keeping the formatting of the characters that stay, and writes
// the part back with only the changed <text> contents replaced.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/document.h"

namespace spreadsheet::ooxml {

class CommentsPart {
  public:
    // Parses xml; path and partName name the workbook and the part in errors.
    CommentsPart(const std::string& path, std::string partName, std::string xml);

    const std::string& partName() const { return partName_; }
    // Ordered by row, then column; a duplicated cell reference stays as two entries.
    const std::vector<detail::CommentPos>& positions() const { return positions_; }
    const std::string& text(std::size_t index) const { return notes_.at(index).text; }
    void setText(std::size_t index, std::string_view text);

    bool changed() const { return changed_; }
    // The part as it was read.
    const std::string& originalXml() const { return xml_; }
    // The part with every changed note's text rewritten; everything else as it was.
    std::string render() const;

  private:
    // A <r> run, or the single <t> of a plain note, as it stands in the original XML.
    struct SourceRun {
        std::uint32_t outerBegin = 0, outerEnd = 0;  // <r>..</r> or <t>..</t>
        std::uint32_t rPrBegin = 0, rPrEnd = 0;      // <rPr>..</rPr>, empty when none
        std::uint32_t textBegin = 0, textEnd = 0;    // its text in the note's original text
        bool preserve = false;                       // its <t> had xml:space="preserve"
    };
    // A stretch of the current text formatted like source run `run` (-1: no run).
    struct Piece {
        std::int32_t run = -1;
        std::uint32_t begin = 0, end = 0;
    };
    struct Note {
        detail::CommentPos pos;
        std::uint32_t spliceBegin = 0, spliceEnd = 0;  // the content of <text>, or all of <text/>
        std::uint32_t insertAt = 0;                    // where the runs begin
        std::uint32_t tailBegin = 0;                   // after the last run: phonetic runs etc.
        std::uint32_t prefixBegin = 0;                 // namespace prefix of <text> ("x:"), if any
        std::uint8_t prefixLength = 0;
        bool selfClosing = false;
        bool emptyComment = false;  // <comment .../> without content
        bool plain = true;          // no <r>: the text is a single <t>
        bool changed = false;
        std::uint32_t firstRun = 0, runCount = 0;  // into runs_
        std::string text;
        std::string original;       // the text as read, once changed
        std::vector<Piece> pieces;  // the formatting of text, once changed
    };

    void parse(const std::string& path);
    void renderNote(std::string& out, const Note& note) const;

    std::string partName_;
    std::string xml_;
    std::vector<Note> notes_;
    std::vector<SourceRun> runs_;
    std::vector<detail::CommentPos> positions_;
    bool changed_ = false;
};

// Row and column of an A1 reference ("B2", "$B$2"); false when it is not one.
bool parseCellReference(std::string_view ref, detail::CommentPos& pos);

}  // namespace spreadsheet::ooxml
