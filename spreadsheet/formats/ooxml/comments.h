// One comments part (xl/commentsN.xml): the notes of a sheet with their rich text. The part is
// parsed in place: each note keeps only where its runs and their <t> elements lie in the part,
// and its text is decoded when it is read. A rewrite changes only the contents of the <t>
// elements whose text changes; every other byte of the part stays as it was.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/document/document.h"
#include "spreadsheet/io/largebuffer.h"
#include "spreadsheet/text/textedit.h"
#include "spreadsheet/xml/xstring.h"

namespace spreadsheet::ooxml {

class CommentsPart {
  public:
    // Parses xml, which it keeps; path and partName name the workbook and the part in errors. A
    // part declared in a single-byte encoding (ISO-8859-1, windows-1252, US-ASCII) is read as such
    // and written back in it; any other encoding than UTF-8 is refused.
    CommentsPart(const std::string& path, std::string partName, detail::OwnedBytes xml);
    // Its views point into itself.
    CommentsPart(const CommentsPart&) = delete;
    CommentsPart& operator=(const CommentsPart&) = delete;

    const std::string& partName() const { return partName_; }
    // Ordered by row, then column; a duplicated cell reference stays as two entries.
    const std::vector<detail::CommentPos>& positions() const { return positions_; }
    std::string text(std::size_t index) const;
    // fn(text(index)), without a copy when the note's one run holds its text as it is.
    template <typename Fn>
    auto withText(std::size_t index, const Fn& fn) const {
        const std::string_view plain = plainText(index);
        return plain.data() ? fn(plain) : fn(std::string_view(text(index)));
    }
    // The note's author as written in <authors> (decoded), empty when it names none.
    std::string author(std::size_t index) const;
    // Makes the edits (on text(index)); characters that stay keep their run, inserted text takes
    // the run of the first character it replaces, else of the character before it. True when
    // the text changed.
    bool rewrite(std::size_t index, const TextEdits& edits);
    // The same with the edits rewrite gives for the note's text (decoded once for both).
    bool rewrite(std::size_t index, const TextRewrite& rewrite);
    // Replaces the whole text: the edits are found by aligning the old and the new text.
    void setText(std::size_t index, std::string_view text);

    // When the note's text is again the one it had when the part was read, drops every change
    // to it, so that its bytes are the ones read (escapes, xml:space) once more. True then.
    bool restoreIfOriginal(std::size_t index);

    bool changed() const { return changedRuns_ > 0 || !inserted_.empty(); }
    // The part as it was read.
    std::string_view originalXml() const { return bytes_.view(); }
    // The part with every changed <t> content replaced; everything else as it was. Into out
    // (its content replaced, its capacity reused). A changed part is read back by expat first:
    // when a note would not read as text() says, Error names the file, the part and the cell.
    void render(std::string& out) const;
    std::string render() const;

  private:
    // A <r> run, or the single <t> of a plain note, as it stands in the part.
    struct SourceRun {
        std::uint32_t tOpen = 0;     // '<' of its <t> start tag
        std::uint32_t tOpenEnd = 0;  // the '>' (or the '/' of "/>") ending that tag
        std::uint32_t contentBegin = 0, contentEnd = 0;
        std::uint16_t tNameLength = 0;
        bool hasT = false;
        bool selfClosing = false;  // <t/>
        bool preserve = false;     // its <t> has xml:space="preserve"
        // Its <t>'s xml:space attribute with a value other than "preserve": the value, to be
        // replaced when the text needs its blanks kept (a second xml:space would break the part).
        std::uint32_t spaceValueBegin = 0, spaceValueEnd = 0;
        bool otherSpace = false;
    };
    struct Note {
        detail::CommentPos pos;
        std::uint32_t authorId = UINT32_MAX;
        std::uint32_t spliceBegin = 0, spliceEnd = 0;  // the content of <text>, or all of <text/>
        std::uint32_t insertAt = 0;                    // where the runs begin
        std::uint32_t prefixBegin = 0;                 // namespace prefix of <text> ("x:"), if any
        std::uint8_t prefixLength = 0;
        bool selfClosing = false;
        bool emptyComment = false;                 // <comment .../> without content
        bool fillsTextTag = false;                 // <text .../>: its "/" becomes ">" + runs + "</text>"
        bool plain = true;                         // no <r>: the text is a single <t>
        std::uint32_t order = 0;                   // its place among the part's notes
        std::uint32_t firstRun = 0, runCount = 0;  // into runs_
    };
    struct RunChange {
        std::uint32_t begin = 0, end = 0;  // the new raw content of its <t>, in changeText_
        bool addPreserve = false;
    };
    static constexpr std::uint32_t kUnchanged = UINT32_MAX;
    // The current text of a run being rewritten, with where each of its bytes lies in the raw content.
    struct LiveRun {
        std::uint32_t run = 0;
        std::uint32_t begin = 0, end = 0;  // in the note's text
        std::string text;
        std::vector<std::uint32_t> rawAt;  // filled when the text is not its raw content itself
        bool asIs = false;                 // the raw content is the text
    };
    // Buffers of rewrite(), kept across notes so that a note costs no allocations.
    struct Scratch {
        std::vector<LiveRun> live;
        std::vector<std::vector<xml::ContentPiece>> pieces;
        std::vector<std::uint32_t> cursor;
        std::vector<char> touched;
        std::string now, content;
    };

    void load(const std::string& path);
    void parse(const std::string& path);
    std::string_view rawContent(std::uint32_t run) const;
    const xml::XmlEntities* entities() const { return entities_.empty() ? nullptr : &entities_; }
    std::string_view originalContent(std::uint32_t run) const;
    // The note's text when it is the raw content of its one run; a null view otherwise.
    std::string_view plainText(std::size_t index) const;
    void setRunContent(std::uint32_t run, std::string_view content, bool addPreserve);
    // Decodes the runs of a note that have a <t> into scratch_.live; returns how many.
    std::size_t loadLiveRuns(const Note& note);
    bool rewriteLive(std::size_t index, std::size_t liveCount, const TextEdits& edits);
    // Throws when rendered (UTF-8) would not read back as the notes' texts.
    void checkReadBack(std::string_view rendered) const;
    void renderUtf8(std::string& out) const;
    std::string renderInserted(const Note& note, const std::string& content) const;

    std::string path_;
    std::string partName_;
    detail::OwnedBytes bytes_;  // the part as read
    std::string text_;          // the part converted to UTF-8, when it is in a single-byte encoding
    std::string_view xml_;      // UTF-8: bytes_, or text_ when converted
    std::string encoding_;      // the declared single-byte encoding, lower case; empty for UTF-8
    std::vector<Note> notes_;
    std::vector<SourceRun> runs_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> authors_;  // raw content of each <author>
    std::vector<detail::CommentPos> positions_;
    xml::XmlEntities entities_;  // declared by the part's document type (rarely any)
    // Changed runs: changeOf_[run] indexes changes_ (kUnchanged when the run is as read); their
    // new contents lie end to end in changeText_. Both stay empty until a run changes.
    std::vector<std::uint32_t> changeOf_;
    std::vector<RunChange> changes_;
    std::string changeText_;
    std::size_t changedRuns_ = 0;
    Scratch scratch_;
    std::map<std::size_t, std::string> inserted_;  // a new <t> for a note that had none, by note
};

// The A1 reference of a cell ("B2").
std::string cellReference(const detail::CommentPos& pos);

}  // namespace spreadsheet::ooxml
