// The BIFF8 record stream of a legacy workbook (the compound file's Workbook stream): sheets,
// comments (Note + Obj + TxO with its Continue records), and the rewrite of changed comments
// with every absolute stream position that moves fixed up. One class in three files: the record
// walk (workbook.cpp), the note text codec (notetext.cpp) and the stream rewrite
// (streamrewrite.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/document/document.h"
#include "spreadsheet/io/largebuffer.h"
#include "spreadsheet/text/textedit.h"
#include "spreadsheet/text/textruns.h"

namespace spreadsheet::biff {

// One comment's text object: the TxO record and the Continue records after it. Its text and
// runs are read from the stream when asked for; only a changed text is held in memory.
struct TextObject {
    static constexpr std::uint32_t kUnchanged = 0xFFFFFFFF;
    std::uint32_t start = 0;          // stream position of the TxO record
    std::uint32_t end = 0;            // just after its last Continue record
    std::uint32_t edit = kUnchanged;  // the new text, an index into BiffWorkbook's edited texts
};

struct BiffSheet {
    detail::SheetInfo info;
    std::uint32_t bof = 0;                     // stream position of the sheet's BOF
    std::vector<detail::CommentPos> comments;  // by row, then column
    std::vector<std::uint32_t> textObjects;    // for each comment, its index in BiffWorkbook::textObjects
};

class BiffWorkbook;

// The Workbook stream after a rewrite, described by what changed rather than copied whole: the
// changed text objects in order (the old bytes between them stay), plus the stream positions
// patched into BoundSheet8 and Index records. A writer reads it a sector at a time; the records of a
// changed text object are made when the writer reaches them, so they are never all in memory.
class RewrittenStream {
  public:
    std::uint64_t size() const { return size_; }
    // False when nothing was replaced.
    bool changed() const { return changed_; }
    // Copies n bytes from position from of the new stream to dest.
    void copy(std::uint64_t from, std::size_t n, char* dest) const;

  private:
    friend class BiffWorkbook;
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    // A changed text object: the old records [from, to) become size bytes at at.
    struct Change {
        std::uint32_t from = 0, to = 0;
        std::uint32_t at = 0, size = 0;
        std::uint32_t object = kNone;
    };
    const BiffWorkbook* book_ = nullptr;
    std::vector<Change> changes_;                                   // in stream order
    std::vector<std::pair<std::uint64_t, std::uint32_t>> patches_;  // position in the new stream, value
    std::uint64_t size_ = 0;
    bool changed_ = false;
    // The records of the text object the writer is in.
    mutable std::string records_;
    mutable std::uint32_t recordsOf_ = kNone;
};

class BiffWorkbook {
  public:
    static constexpr std::uint32_t kNoFilePass = 0xFFFFFFFF;
    // Parses stream (the Workbook stream's content), which lives in owned when that is given and
    // must outlive this object otherwise. Throws Error naming path and the record position for
    // damaged data, FilePass (encrypted) and BIFF5 or older. A stream already deciphered names
    // the position of its FilePass record in filePassAt; the record stays and is passed over.
    BiffWorkbook(const std::string& path, std::string_view stream, detail::LargeBuffer owned = {},
                 std::uint32_t filePassAt = kNoFilePass);
    // It points into its own buffer: never copied or moved. Its reads keep the text last read at
    // hand, so one object serves one thread at a time.
    BiffWorkbook(const BiffWorkbook&) = delete;
    BiffWorkbook& operator=(const BiffWorkbook&) = delete;

    const std::vector<BiffSheet>& sheets() const { return sheets_; }
    bool hasDualFormatCopy() const { return dualFormat_; }
    bool changed() const { return changedCount_ > 0; }

    std::string commentText(int sheet, std::size_t index) const;
    // The same, valid until the next call of either.
    std::string_view commentTextView(int sheet, std::size_t index) const;
    void setCommentText(int sheet, std::size_t index, const std::string& text);
    // Makes the edits (byte offsets into commentText) with the runs moved along (see
    // runsAfterEdits); true when the text changed.
    bool rewriteComment(int sheet, std::size_t index, const TextEdits& edits);

    // The stream with every changed comment's TxO and Continue records regenerated and the
    // stream positions in BoundSheet8 and Index records moved with them. It reads from this
    // workbook, which must outlive it and stay unchanged meanwhile.
    RewrittenStream rewritten() const;

    std::string_view stream() const { return stream_; }

    // Grows the drawn box of every note whose text changed so its whole text shows (see
    // Workbook::fitNoteBoxes): the new corners are patched into the anchors by rewritten().
    std::vector<detail::GrownBox> fitNoteBoxes(notebox::NoteLayout& layout);

  private:
    friend class RewrittenStream;
    struct Record {
        std::uint32_t pos = 0;
        std::uint16_t type = 0;
        std::uint16_t size = 0;
        std::string_view data;
    };
    // A changed text: its characters in textBlocks_ as the records store them (one byte each, or
    // two, little-endian, when one is beyond 0xFF), its runs in editedRuns_.
    struct EditedText {
        const char* bytes = nullptr;
        std::uint32_t size = 0;  // in UTF-16 code units
        std::uint32_t runsAt = 0;
        std::uint32_t runCount = 0;
        std::uint16_t txoSize = 0;  // of the TxO record's data
        bool wide = false;          // a unit beyond 0xFF: the text is stored in two bytes a character
    };
    bool read(std::uint32_t& pos, Record& rec) const;  // false at the end of the stream
    [[noreturn]] void failAt(std::uint32_t pos, const std::string& what) const;
    void parseGlobals();
    void parseSheet(BiffSheet& sheet, std::uint8_t boundSheetType);
    void collectOffsetFields(std::uint32_t bof);
    // Walks the text object whose TxO record is at start, checking it, and returns where it ends;
    // gives its stored text, runs and number of characters (UTF-16 units) when asked for.
    std::uint32_t readTextObject(std::uint32_t start, std::u16string* text, std::vector<text::FontRun>* runs,
                                 std::size_t* unitCount = nullptr) const;
    TextObject& textObject(int sheet, std::size_t index);
    const TextObject& textObject(int sheet, std::size_t index) const;
    struct Decoded;
    const Decoded& stored(const TextObject& t) const;
    // The current text and runs of a text object, changed or as stored.
    void current(const TextObject& t, std::u16string& text, std::vector<text::FontRun>& runs) const;
    std::uint16_t emptyFont(const TextObject& t) const;
    // When text is the stored one, forgets the change (the records stay as they are): true then.
    bool revertsToStored(TextObject& t, std::u16string_view text);
    // Room for bytes more of changed text, which stays where it is.
    char* textRoom(std::size_t bytes);
    // Keeps e, whose text is in place, and runs as the text object's new content.
    void keep(TextObject& t, EditedText e, const std::vector<text::FontRun>& runs);
    // The edits made on an unchanged ASCII text of at most one run, when they are ASCII too: true
    // then, with changed telling whether the text changed; false to take the general way.
    bool rewriteAscii(TextObject& t, const TextEdits& edits, bool& changed);
    // Keeps text and runs as the text object's new content.
    void store(TextObject& t, std::u16string_view text, const std::vector<text::FontRun>& runs);
    static std::u16string editedText(const EditedText& e);
    // The new TxO and Continue records of a changed text object, and their size.
    void appendRecords(const TextObject& t, std::string& out) const;
    std::uint32_t recordsSize(const TextObject& t) const;

    std::string path_;
    detail::LargeBuffer owned_;
    std::string_view stream_;
    std::uint32_t filePassAt_ = kNoFilePass;
    std::vector<BiffSheet> sheets_;
    std::vector<TextObject> textObjects_;
    std::vector<EditedText> edited_;
    std::vector<detail::LargeBuffer> textBlocks_;
    char* blockNext_ = nullptr;  // the free bytes at the end of the last block
    std::size_t blockLeft_ = 0;
    std::size_t storedUnits_ = 0;  // characters of all notes as stored
    std::vector<text::FontRun> editedRuns_;
    std::size_t changedCount_ = 0;             // text objects whose text differs from the stored one
    std::vector<std::uint32_t> offsetFields_;  // positions of u32 fields holding stream positions
    // [start, end) of each substream walked (globals, sheets, charts): in a damaged stream two may
    // overlap, and a record resized in one would then break the other's walk.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> substreams_;
    bool dualFormat_ = false;
    // New values of anchor fields of grown note boxes: stream position, four bytes.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> anchorPatches_;
    mutable std::vector<Record> parts_;  // scratch of readTextObject
    // The stored text of the comment last read, decoded once for the calls that follow each other
    // on one comment: the search reads it, then the rewrite.
    struct Decoded {
        std::uint32_t start = TextObject::kUnchanged;  // the text object's stream position
        std::u16string text;
        std::vector<text::FontRun> runs;
        std::string utf8;
        bool hasUtf8 = false;
        bool ascii = false;  // every unit below 0x80: UTF-8 offsets are unit offsets
    };
    mutable Decoded decoded_;
    mutable std::string changedUtf8_;        // of commentTextView
    std::vector<text::UnitEdit> unitEdits_;  // scratch of rewriteComment
};

}  // namespace spreadsheet::biff
