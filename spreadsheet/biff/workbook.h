// The BIFF8 record stream of a legacy workbook (the compound file's Workbook stream): sheets,
// comments (Note + Obj + TxO with its Continue records), and the rewrite of changed comments
// with every absolute stream position that moves fixed up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/biff/textruns.h"
#include "spreadsheet/document.h"
#include "spreadsheet/textedit.h"

namespace spreadsheet::biff {

// What users are told about an encrypted workbook and about one older than BIFF8.
inline constexpr const char* kPasswordMessage =
    "the workbook is password-protected; remove the password and try again";
inline constexpr const char* kOldFormatMessage =
    "the workbook is in the Excel 5.0/95 format (BIFF5) or older, which is not supported; open it in a "
    "spreadsheet program and save it as .xls (Excel 97-2003) or .xlsx";

// One comment's text object: the TxO record and the Continue records after it.
struct TextObject {
    std::uint32_t start = 0;  // stream position of the TxO record
    std::uint32_t end = 0;    // just after its last Continue record
    std::string txo;          // the TxO record's data
    std::u16string text;
    std::vector<FontRun> runs;
    std::uint16_t emptyFont = 0;
    std::u16string originalText;  // as read, to tell whether the records must be rewritten
    std::vector<FontRun> originalRuns;
    bool changed = false;
};

struct BiffSheet {
    detail::SheetInfo info;
    std::uint32_t bof = 0;                     // stream position of the sheet's BOF
    std::vector<detail::CommentPos> comments;  // by row, then column
    std::vector<std::size_t> textObjects;      // for each comment, its index in BiffWorkbook::textObjects
};

// The Workbook stream after a rewrite, described by what changed rather than copied whole: pieces
// of the original stream and new records in order, plus the stream positions patched into
// BoundSheet8 and Index records. A writer reads it a sector at a time.
class RewrittenStream {
  public:
    std::uint64_t size() const { return size_; }
    // False when every new record equals the bytes it replaces.
    bool changed() const { return changed_; }
    // Copies n bytes from position from of the new stream to dest.
    void copy(std::uint64_t from, std::size_t n, char* dest) const;
    // The whole new stream.
    std::string bytes() const;

  private:
    friend class BiffWorkbook;
    struct Piece {
        std::uint64_t at = 0;    // start in the new stream
        std::string_view bytes;  // from the original stream or from records_
    };
    std::vector<Piece> pieces_;
    std::vector<std::string> records_;                              // the new records
    std::vector<std::pair<std::uint64_t, std::uint32_t>> patches_;  // position in the new stream, value
    std::uint64_t size_ = 0;
    bool changed_ = false;
};

class BiffWorkbook {
  public:
    // Parses stream (the Workbook stream's content), which lives in owned when that is not
    // empty and must outlive this object otherwise. Throws Error naming path and the record
    // position for damaged data, FilePass (encrypted) and BIFF5 or older.
    BiffWorkbook(const std::string& path, std::string_view stream, std::string owned = {});
    // It points into its own buffer: never copied or moved.
    BiffWorkbook(const BiffWorkbook&) = delete;
    BiffWorkbook& operator=(const BiffWorkbook&) = delete;

    const std::vector<BiffSheet>& sheets() const { return sheets_; }
    bool hasDualFormatCopy() const { return dualFormat_; }
    bool changed() const;

    std::string commentText(int sheet, std::size_t index) const;
    void setCommentText(int sheet, std::size_t index, const std::string& text);
    // Makes the edits (byte offsets into commentText) with the runs moved along (see
    // runsAfterEdits); true when the text changed.
    bool rewriteComment(int sheet, std::size_t index, const TextEdits& edits);

    // The stream with every changed comment's TxO and Continue records regenerated and the
    // stream positions in BoundSheet8 and Index records moved with them.
    RewrittenStream rewritten() const;
    std::string rewrite() const { return rewritten().bytes(); }

    std::string_view stream() const { return stream_; }

  private:
    struct Record {
        std::uint32_t pos = 0;
        std::uint16_t type = 0;
        std::uint16_t size = 0;
        std::string_view data;
    };
    bool read(std::uint32_t& pos, Record& rec) const;  // false at the end of the stream
    [[noreturn]] void failAt(std::uint32_t pos, const std::string& what) const;
    void parseGlobals();
    void parseSheet(BiffSheet& sheet, std::uint8_t boundSheetType);
    void collectOffsetFields(std::uint32_t bof);
    std::uint32_t parseTextObject(const Record& txo, std::uint32_t pos);
    TextObject& textObject(int sheet, std::size_t index);
    const TextObject& textObject(int sheet, std::size_t index) const;

    std::string path_;
    std::string owned_;
    std::string_view stream_;
    std::vector<BiffSheet> sheets_;
    std::vector<TextObject> textObjects_;
    std::vector<std::uint32_t> offsetFields_;  // positions of u32 fields holding stream positions
    // [start, end) of each substream walked (globals, sheets, charts): in a damaged stream two may
    // overlap, and a record resized in one would then break the other's walk.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> substreams_;
    bool dualFormat_ = false;
};

}  // namespace spreadsheet::biff
