// The embedded spreadsheet engine, in the terms the replacement run uses: an application
// instance opens workbooks, finds commented cells, reads and rewrites comment texts, and
// saves the workbook in its own format. Plain C++: no Qt, no global state, so independent
// instances may run on different threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "spreadsheet/document/types.h"
#include "spreadsheet/error/error.h"
#include "spreadsheet/text/matchercache.h"
#include "spreadsheet/text/matchoptions.h"
#include "spreadsheet/text/textedit.h"

namespace spreadsheet {

// Constants of the search, with the values the automation interface uses.
inline constexpr int xlComments = -4144;
inline constexpr int xlPart = 2;
inline constexpr int xlWhole = 1;
inline constexpr int xlByRows = 1;
inline constexpr int xlByColumns = 2;
inline constexpr int xlNext = 1;
inline constexpr int xlPrevious = 2;
// "This workbook's normal format": saveAs keeps the format the workbook was read in.
inline constexpr int xlWorkbookNormal = -4143;

namespace detail {
class Document;
}
namespace notebox {
class NoteLayout;
}

// A note box grown so that the note's new text shows whole: its sheet and cell, and its size
// before and after, in points.
struct GrownNoteBox {
    std::string sheet;
    std::uint64_t row = 1;     // 1-based
    std::uint64_t column = 1;  // 1-based
    double widthBeforePt = 0, heightBeforePt = 0;
    double widthAfterPt = 0, heightAfterPt = 0;
};

class Comment;

// A cell position on one sheet of one open workbook. Cheap to copy. A cell obtained from
// Application::activeCell() carries only its position.
class Cell {
  public:
    Cell() = default;
    Cell(std::shared_ptr<detail::Document> doc, int sheetIndex, std::uint64_t row, std::uint64_t column)
        : doc_(std::move(doc)), sheet_(sheetIndex), row_(row), column_(column) {}
    // A cell found by Range::find: it names the very comment found, which matters when a
    // damaged workbook holds two comments for one cell.
    Cell(std::shared_ptr<detail::Document> doc, int sheetIndex, std::uint64_t row, std::uint64_t column,
         std::size_t commentIndex)
        : doc_(std::move(doc)), sheet_(sheetIndex), row_(row), column_(column), comment_(commentIndex) {}

    std::uint64_t row() const { return row_; }        // 1-based
    std::uint64_t column() const { return column_; }  // 1-based
    int sheetIndex() const { return sheet_; }         // 1-based, 0 when not on a sheet
    // Which comment of its sheet the cell was found by (in row order), or npos.
    std::size_t commentIndex() const { return comment_; }
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // The cell's comment; throws Error when the cell has none.
    Comment comment() const;

    friend bool operator==(const Cell& a, const Cell& b) {
        return a.doc_ == b.doc_ && a.sheet_ == b.sheet_ && a.row_ == b.row_ && a.column_ == b.column_;
    }

  private:
    std::shared_ptr<detail::Document> doc_;
    int sheet_ = 0;
    std::uint64_t row_ = 1;
    std::uint64_t column_ = 1;
    std::size_t comment_ = npos;
};

class Comment {
  public:
    Comment(std::shared_ptr<detail::Document> doc, int sheetIndex, std::size_t index)
        : doc_(std::move(doc)), sheet_(sheetIndex), index_(index) {}

    // The whole visible text: every rich-text run joined, phonetic runs left out, the file
    // format's escapes decoded. UTF-8.
    std::string text() const;
    // Replaces the whole text. Characters that stay keep their formatting; new characters take
    // the formatting of the text they replace (or of their neighbour when nothing was replaced).
    void setText(const std::string& text);

    // Every text the comment holds: a note has one; a thread has its first comment and then each
    // reply, in order. text() is these joined by line feeds.
    std::vector<std::string> texts() const;
    // Applies rewrite to every text of the comment, keeping the formatting of what stays (see
    // setText). True when any text changed.
    bool rewrite(const TextRewrite& rewrite);

  private:
    std::shared_ptr<detail::Document> doc_;
    int sheet_;
    std::size_t index_;
};

// The seven named arguments of Range::find.
struct FindArgs {
    std::string what;
    Cell after;                    // the search begins after this cell and wraps around
    int lookIn = xlComments;       // only comment texts are searched
    int lookAt = xlPart;           // xlPart: substring; xlWhole: the whole text
    int searchOrder = xlByRows;    // xlByRows or xlByColumns
    int searchDirection = xlNext;  // xlNext or xlPrevious
    bool matchCase = false;        // false: compared with Unicode simple case folding
    // Beyond the seven: whole words and regular expressions (see MatchOptions).
    bool wholeWords = false;
    bool regex = false;
    int regexTimeLimit = kRegexTimeLimit;
};

// All cells of one sheet.
class Range {
  public:
    Range(std::shared_ptr<detail::Document> doc, int sheetIndex) : doc_(std::move(doc)), sheet_(sheetIndex) {}

    // The next cell after args.after (wrapping) whose comment contains args.what, or nothing.
    // Throws Error for arguments the engine does not support (lookIn other than xlComments),
    // PatternError for an invalid regular expression, and Error when a regular expression runs
    // past its time limit on a comment.
    std::optional<Cell> find(const FindArgs& args) const;

  private:
    std::shared_ptr<detail::Document> doc_;
    int sheet_;
};

class Sheet {
  public:
    Sheet(std::shared_ptr<detail::Document> doc, int index) : doc_(std::move(doc)), index_(index) {}
    std::string name() const;
    SheetKind kind() const;
    // The sheet's whole cell range; throws Error for a sheet without cells (a chart sheet).
    Range cells() const;
    // False for sheets that cannot hold cells or notes (chart and dialog sheets).
    bool hasCells() const;

  private:
    std::shared_ptr<detail::Document> doc_;
    int index_;
};

class Sheets {
  public:
    explicit Sheets(std::shared_ptr<detail::Document> doc) : doc_(std::move(doc)) {}
    int count() const;
    Sheet item(int index) const;  // 1-based, in workbook (tab) order; throws Error when out of range

  private:
    std::shared_ptr<detail::Document> doc_;
};

class Workbook {
  public:
    explicit Workbook(std::shared_ptr<detail::Document> doc) : doc_(std::move(doc)) {}
    Sheets sheets() const;
    // Writes the workbook to path, atomically (a temporary file in the target folder, then a
    // rename). fileFormat must be xlWorkbookNormal: the workbook keeps its own format.
    void saveAs(const std::string& path, int fileFormat = xlWorkbookNormal) const;
    void close();
    const std::string& path() const;
    // Problems the rewrites met that did not stop them, one sentence each naming the workbook
    // (e.g. a threaded comment changed whose placeholder note could not follow it).
    std::vector<std::string> warnings() const;
    // The same in parts (file, place, problem). Those marked notice() (a thread changed whose
    // placeholder note was left as it was) leave a result complete and right.
    std::vector<Error> warningErrors() const;
    // Whether the workbook is protected by a password to open (and so is saved protected again).
    bool passwordProtected() const;
    // Grows the stored box of every note whose text changed since the workbook was opened, so
    // that its whole text shows when laid out in the note's font; never shrinks one. Takes
    // effect at saveAs. Formats without stored boxes grow none.
    std::vector<GrownNoteBox> fitNoteBoxes(notebox::NoteLayout& layout);

  private:
    std::shared_ptr<detail::Document> doc_;
};

class Workbooks {
  public:
    // Opens the workbook file at path; throws Error naming the file and the problem.
    Workbook open(const std::string& path);
    // The same, asking options.passwords when the workbook is protected by a password. Throws
    // PasswordError when no password opens it.
    Workbook open(const std::string& path, const OpenOptions& options);
    int count() const;
    Workbook item(int index) const;  // 1-based; throws Error when out of range

  private:
    friend class Application;
    std::vector<std::shared_ptr<detail::Document>> open_;
};

class Application {
  public:
    // A new, independent engine instance.
    static std::unique_ptr<Application> create();
    // The engine keeps no shared running instance, so attaching always fails with Error.
    static std::unique_ptr<Application> attachRunning();

    std::string name() const;
    Workbooks& workbooks() { return workbooks_; }
    // A1 of the first sheet of the workbook opened last (position only when none is open).
    Cell activeCell() const;
    // Every occurrence of find in text replaced by replacement; exact case. An empty find
    // returns text unchanged.
    std::string substitute(const std::string& text, const std::string& find,
                           const std::string& replacement) const;
    // The substitution as edits of text (see Comment::rewrite), under options: exact letter case
    // unless options.anyCase (without matchCase); whole words; a regular expression with its
    // groups in the replacement. With the default options, the substitution above. Throws
    // PatternError for an invalid pattern and Error when a regular expression runs past its
    // time limit.
    TextEdits substituteEdits(std::string_view text, std::string_view find, std::string_view replacement,
                              const MatchOptions& options = {}) const;
    void quit();

  private:
    Workbooks workbooks_;
    // The matcher of the last substitution under options: a run substitutes one find text in
    // many comments.
    mutable detail::MatcherCache substitution_;
};

}  // namespace spreadsheet
