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

#include "spreadsheet/matchercache.h"
#include "spreadsheet/textedit.h"

namespace spreadsheet {

// Where in a workbook a failure lies: the part or stream, and in it a line (XML) or the byte
// offset of a record (binary streams).
struct ErrorPlace {
    std::string part{};        // "xl/comments1.xml", "Workbook stream"; empty when none
    std::uint64_t line = 0;    // 1-based; 0 when none
    std::uint64_t column = 0;  // 1-based; 0 when none
    std::optional<std::uint64_t> recordOffset{};
};

// Every failure of the engine, in parts: the file, the place in it and the problem. what() joins
// them, and is the only place that does, e.g. "Budget.xlsx: xl/comments1.xml: line 3: unexpected
// end of data".
class Error : public std::runtime_error {
  public:
    // A failure that names no file: the problem is the whole text.
    explicit Error(const std::string& problem) : Error(std::string(), ErrorPlace(), problem) {}
    explicit Error(const char* problem) : Error(std::string(problem)) {}
    // A failure of the file named `file` (its name, as messages show it; see detail::displayName).
    Error(std::string file, ErrorPlace place, std::string problem)
        : std::runtime_error(message(file, place, problem)),
          file_(std::move(file)),
          place_(std::move(place)),
          problem_(std::move(problem)) {}

    const std::string& file() const { return file_; }
    const ErrorPlace& place() const { return place_; }
    const std::string& problem() const { return problem_; }
    // The text without the file: "xl/comments1.xml: line 3: unexpected end of data".
    std::string located() const { return message(std::string(), place_, problem_); }

    // "file: part, record at 0x01A2: line 3, column 7: problem", each piece only when given.
    static std::string message(const std::string& file, const ErrorPlace& place, const std::string& problem);

  private:
    std::string file_;
    ErrorPlace place_;
    std::string problem_;
};

// A find text or replacement text that cannot be used: an invalid regular expression, or a
// replacement that names a group the expression does not have. Raised before any text is
// searched, so a run can refuse it before any workbook is touched.
class PatternError : public Error {
  public:
    // icuError: ICU's name for the problem ("U_REGEX_MISSING_CLOSE_BRACKET"); position: the
    // 1-based character of the find text where ICU saw it, 0 when it names none.
    PatternError(const std::string& message, std::string icuError, int position)
        : Error(message), icuError_(std::move(icuError)), position_(position) {}
    const std::string& icuError() const { return icuError_; }
    int position() const { return position_; }

  private:
    std::string icuError_;
    int position_;
};

// ICU's time limit for matching a regular expression against one text, in ICU's steps (each
// on the order of a millisecond or less): a pattern that backtracks without end on a long
// note is stopped instead of hanging the run.
inline constexpr int kRegexTimeLimit = 1000;

// How a find text matches. The search and the substitution share one matcher, so what is
// found is what is replaced. With every option off: a literal substring; the search ignores
// letter case (Unicode simple case folding), the substitution matches it exactly.
struct MatchOptions {
    // The search compares letter case exactly.
    bool matchCase = false;
    // A match is neither preceded nor followed by a letter, digit, combining mark or
    // underscore of any script (the \w of ICU regular expressions).
    bool wholeWords = false;
    // The find text is an ICU regular expression, ^ and $ match at every line of a text, and the
    // replacement may name groups ($1, ${name}); \$ is a literal dollar and \\ a backslash.
    bool regex = false;
    // The substitution replaces every occurrence whatever its letter case, as the search finds
    // them; only without matchCase.
    bool anyCase = false;
    int regexTimeLimit = kRegexTimeLimit;  // 0: none
};

// Throws PatternError when find (with its replacement) cannot be used under options: only a
// regular expression can fail. Cheap when regex is off.
void checkPattern(std::string_view find, std::string_view replacement, const MatchOptions& options);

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
    std::uint32_t row = 1;     // 1-based
    std::uint32_t column = 1;  // 1-based
    double widthBeforePt = 0, heightBeforePt = 0;
    double widthAfterPt = 0, heightAfterPt = 0;
};

class Comment;

// A cell position on one sheet of one open workbook. Cheap to copy. A cell obtained from
// Application::activeCell() carries only its position.
class Cell {
  public:
    Cell() = default;
    Cell(std::shared_ptr<detail::Document> doc, int sheetIndex, std::uint32_t row, std::uint32_t column)
        : doc_(std::move(doc)), sheet_(sheetIndex), row_(row), column_(column) {}
    // A cell found by Range::find: it names the very comment found, which matters when a
    // damaged workbook holds two comments for one cell.
    Cell(std::shared_ptr<detail::Document> doc, int sheetIndex, std::uint32_t row, std::uint32_t column,
         std::size_t commentIndex)
        : doc_(std::move(doc)), sheet_(sheetIndex), row_(row), column_(column), comment_(commentIndex) {}

    std::uint32_t row() const { return row_; }        // 1-based
    std::uint32_t column() const { return column_; }  // 1-based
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
    std::uint32_t row_ = 1;
    std::uint32_t column_ = 1;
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

enum class SheetKind { Worksheet, ChartSheet, DialogSheet, MacroSheet };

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
    // The same in parts (file, place, problem).
    std::vector<Error> warningErrors() const;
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
    // The same substitution as edits of text (see Comment::rewrite).
    TextEdits substituteEdits(std::string_view text, std::string_view find,
                              std::string_view replacement) const;
    // The substitution under options: exact letter case unless options.anyCase (without
    // matchCase); whole words; a regular expression with its groups in the replacement. Throws
    // PatternError for an invalid pattern and Error when a regular expression runs past its
    // time limit.
    TextEdits substituteEdits(std::string_view text, std::string_view find, std::string_view replacement,
                              const MatchOptions& options) const;
    void quit();

  private:
    Workbooks workbooks_;
    // The matcher of the last substitution under options: a run substitutes one find text in
    // many comments.
    mutable detail::MatcherCache substitution_;
};

}  // namespace spreadsheet
