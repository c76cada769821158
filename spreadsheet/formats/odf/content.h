// The content of an OpenDocument spreadsheet: content.xml of a package, or a whole flat file. It is
// read in one streaming pass (expat), which keeps only the sheets, the cells that hold notes and
// where each note's paragraphs and text pieces lie; every other cell is counted and forgotten.
// A rewrite replaces only the pieces of text that change; every other byte stays as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/document/document.h"
#include "spreadsheet/io/largebuffer.h"
#include "spreadsheet/text/textedit.h"

namespace spreadsheet::odf {

class ContentPart {
  public:
    // Parses xml, which it keeps. path and partName name the workbook and the part in errors.
    // Throws Error for XML that is not well-formed or holds no spreadsheet.
    ContentPart(const std::string& path, std::string partName, detail::OwnedBytes xml);
    // The same over xml that the caller keeps alive (no copy).
    static ContentPart view(const std::string& path, std::string partName, std::string_view xml);
    ContentPart(ContentPart&&) = default;
    ContentPart(const ContentPart&) = delete;
    ContentPart& operator=(const ContentPart&) = delete;

    const std::string& partName() const { return partName_; }
    std::size_t sheetCount() const { return sheets_.size(); }
    const std::string& sheetName(std::size_t sheet) const { return sheets_[sheet].name; }
    // Ordered by row, then column (document order).
    const std::vector<detail::CommentPos>& positions(std::size_t sheet) const {
        return sheets_[sheet].positions;
    }
    // The visible text of a note: paragraphs joined by line feeds, white space as a reader shows it.
    std::string_view text(std::size_t sheet, std::size_t index) const;

    // Makes the edits on text(sheet, index): characters that stay keep their place (and styling),
    // new text goes where the first character it replaces was, else after the character before
    // it. True when the text changed.
    bool rewrite(std::size_t sheet, std::size_t index, const TextEdits& edits);

    bool changed() const { return changedNotes_ > 0; }
    std::string_view originalXml() const { return xml_; }
    // The part with every changed note's paragraphs spliced in; read back with the same parser
    // and compared with the texts intended before it is handed out (Error on any difference).
    void render(std::string& out) const;

    // The streaming pass that reads the part (content.cpp).
    struct Parser;

  private:
    enum class SlotKind : std::uint8_t { Anchor, Text, Element, Break };
    // A piece of a note's text as it lies in the part: character data, one text:s / text:tab /
    // text:line-break element, the start of a paragraph (an anchor for text put there), or the
    // boundary between two paragraphs.
    struct Slot {
        SlotKind kind = SlotKind::Text;
        std::uint32_t rawBegin = 0, rawEnd = 0;
        std::uint32_t textBegin = 0, textEnd = 0;  // in the note's text
        std::uint32_t para = 0;                    // index into paras_
    };
    struct Para {
        std::uint32_t begin = 0, openEnd = 0;   // the start tag
        std::uint32_t closeBegin = 0, end = 0;  // the end tag; for <text:p/> both are the tag's end
        std::uint16_t qnameLength = 0;          // raw qualified name after '<'
        bool selfClosing = false;
        std::uint32_t firstSlot = 0, slotCount = 0;
    };
    struct Note {
        std::uint32_t firstSlot = 0, slotCount = 0;
        std::uint32_t firstPara = 0, paraCount = 0;
        std::uint32_t textBegin = 0, textLength = 0;     // into texts_ (as read)
        std::uint32_t contentBegin = 0, contentEnd = 0;  // inside <office:annotation>
        std::int32_t edited = -1;                        // index into editedTexts_ once rewritten
    };
    struct Sheet {
        std::string name;
        std::vector<detail::CommentPos> positions;
        std::vector<std::uint32_t> notes;  // into notes_
    };
    ContentPart() = default;
    void parse();
    // Whether a note whose paragraphs are as splice holds them reads as text.
    bool readsAs(const Note& note, const std::string& splice, std::string_view text) const;
    std::string_view currentText(const Note& note) const;
    // before and after: the characters next to text in its paragraph (0 at its ends), or 0 to
    // write every space at text's edges as text:s.
    std::string encode(std::string_view text, std::string_view qname, char before, char after) const;
    // The place of the comment index of sheet: the part, the sheet and the comment's cell.
    ErrorPlace commentPlace(std::size_t sheet, std::size_t index) const;
    // The same for character data as it now reads, where the words and runs of white space at its
    // ends that read as they did keep their markup.
    std::string encodeKeepingSpaces(const Note& note, const Slot& slot, std::string_view now,
                                    std::string_view qname, char before, char after) const;
    // The note's paragraphs with the slots marked changed written afresh (with keepSpaces, as
    // encodeKeepingSpaces writes them).
    std::string renderNote(const Note& note, const std::vector<std::string>& slotTexts,
                           const std::vector<char>& slotChanged, bool withContext, bool keepSpaces,
                           std::size_t sheet, std::size_t index) const;
    [[noreturn]] void fail(const std::string& what) const;
    [[noreturn]] void fail(std::size_t sheet, std::size_t index, const std::string& what) const;

    std::string path_;
    std::string partName_;
    detail::OwnedBytes bytes_;
    std::string_view xml_;  // bytes_, or what the caller of view keeps
    std::vector<Sheet> sheets_;
    std::vector<Note> notes_;
    std::vector<Para> paras_;
    std::vector<Slot> slots_;
    std::string texts_;
    std::string rootNamespaces_;  // the root element's declarations, as attributes
    // A rewritten note: the text of each of its slots now, which slots no longer read as they
    // lie in the part, and its paragraphs as they will be written.
    struct Edited {
        std::vector<std::string> slotTexts;
        std::vector<char> slotChanged;
        std::string text;
        std::string splice;
    };
    std::vector<Edited> edited_;
    std::size_t changedNotes_ = 0;
};

}  // namespace spreadsheet::odf
