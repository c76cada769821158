/*
 * Implements the format-independent objects over detail::Document: each holds a shared pointer to
 * the document plus 1-based sheet and comment positions, and converts them to the document's
 * 0-based indices on every call. Workbooks keeps the open documents; the objects taken from it
 * share them, and checked() turns a missing handle into an Error. Text changes pass a length check
 * against the note limit, and searches reuse one compiled matcher per document through
 * MatcherCache. Regular expression failures during a rewrite or search are rethrown as errors
 * naming the sheet and cell.
 */
#include "spreadsheet/engine/application.h"

#include <algorithm>
#include <tuple>

#include "spreadsheet/document/document.h"
#include "spreadsheet/engine/registry.h"
#include "spreadsheet/text/ascii.h"
#include "spreadsheet/text/cellref.h"
#include "spreadsheet/text/encoding.h"
#include "spreadsheet/text/textmatch.h"

namespace spreadsheet {
namespace {

using text::cellReference;

// A default-made object, or a Workbook after close(), holds no document; this turns that into an
// Error instead of a null dereference.
detail::Document& checked(const std::shared_ptr<detail::Document>& doc) {
    if (!doc) throw Error("the workbook is not open");
    return *doc;
}

// A regular expression stopped on one comment: the report names the workbook, sheet and cell.
[[noreturn]] void stoppedOn(detail::Document& doc, int sheet, std::size_t index,
                            const detail::MatchError& e) {
    const detail::CommentPos& at = doc.comments(sheet)[index];
    detail::fail(
        doc.path(),
        {.sheet = doc.sheet(sheet).name, .cell = cellReference(at.row, at.column), .commentInCell = true},
        e.what());
}

// The longest note text the spreadsheet program accepts, in the UTF-16 units it counts as
// characters. Every format is held to it, so that no change makes a note the program cuts short
// or refuses; a note a file already holds past it is not made longer.
constexpr std::size_t kMaxNoteLength = 32767;

// Refuses a comment's changed text when it grows past what a note may hold.
void checkNoteLength(detail::Document& doc, int sheet, std::size_t index, std::string_view before,
                     std::string_view after) {
    // A UTF-8 text has at least as many bytes as UTF-16 units: most texts need no counting.
    if (after.size() <= kMaxNoteLength) return;
    // UTF-16 units are counted only when the byte length is over the limit. A change is refused
    // only if the new text exceeds 32767 units and is also longer than the old one, so a note
    // already over the limit may shrink or keep its length: an old text of 40000 units may become
    // 35000 but not 40001.
    const std::size_t length = text::toUtf16(after).size();
    if (length <= kMaxNoteLength || length <= text::toUtf16(before).size()) return;
    const detail::CommentPos& at = doc.comments(sheet)[index];
    detail::fail(
        doc.path(),
        {.sheet = doc.sheet(sheet).name, .cell = cellReference(at.row, at.column), .commentInCell = true},
        "the changed text is " + std::to_string(length) + " characters long; a note holds at most " +
            std::to_string(kMaxNoteLength));
}

}  // namespace

// ---- Cell, Comment ----

Comment Cell::comment() const {
    // Tries the comment index the cell was made with first, which holds while the list is
    // unchanged; otherwise a binary search on (row, column) finds the first comment of that cell
    // in the row-ordered list.
    detail::Document& doc = checked(doc_);
    const auto& list = doc.comments(sheet_ - 1);
    if (comment_ < list.size() && list[comment_].row == row_ && list[comment_].column == column_) {
        return Comment(doc_, sheet_, comment_);
    }
    auto it =
        std::lower_bound(list.begin(), list.end(), std::make_pair(row_, column_),
                         [](const detail::CommentPos& c, const std::pair<std::uint64_t, std::uint64_t>& key) {
                             return std::tie(c.row, c.column) < std::tie(key.first, key.second);
                         });
    if (it == list.end() || it->row != row_ || it->column != column_) {
        detail::fail(doc.path(), "the cell has no comment");
    }
    return Comment(doc_, sheet_, static_cast<std::size_t>(it - list.begin()));
}

std::string Comment::text() const {
    return checked(doc_).commentText(sheet_ - 1, index_);
}

void Comment::setText(const std::string& text) {
    detail::Document& doc = checked(doc_);
    // Only texts over 32767 bytes can pass the note limit, so the old text is fetched for
    // comparison only then.
    if (text.size() > kMaxNoteLength)
        checkNoteLength(doc, sheet_ - 1, index_, doc.commentText(sheet_ - 1, index_), text);
    doc.setCommentText(sheet_ - 1, index_, text);
}

std::vector<std::string> Comment::texts() const {
    return checked(doc_).commentTexts(sheet_ - 1, index_);
}

bool Comment::rewrite(const TextRewrite& rewrite) {
    detail::Document& doc = checked(doc_);
    try {
        // The check runs inside the callback because the document may pass several texts of one
        // comment. The new size is projected from the edits before applying them: a 32760-byte
        // text with one edit replacing 2 bytes by 12 projects to 32770 and so is counted in UTF-16
        // units.
        return doc.rewriteComment(sheet_ - 1, index_, [&](std::string_view text) {
            TextEdits edits = rewrite(text);
            if (edits.empty()) return edits;  // a text left as it is stays whatever its length
            std::size_t size = text.size();
            for (const TextEdit& e : edits) size += e.text.size() - e.length;
            if (size > kMaxNoteLength)
                checkNoteLength(doc, sheet_ - 1, index_, text, applyEdits(text, edits));
            return edits;
        });
    } catch (const detail::MatchError& e) {
        // A regular expression that fails mid-rewrite is reported with this comment's sheet and
        // cell.
        stoppedOn(doc, sheet_ - 1, index_, e);
    }
}

// The default for formats with one text per comment: reads it, applies the edits and writes it
// back. An empty edit list returns false without writing; edits that give back the same text are
// written but still return false.
bool detail::Document::rewriteComment(int sheet, std::size_t index, const TextRewrite& rewrite) {
    std::string before = commentText(sheet, index);
    TextEdits edits = rewrite(before);
    if (edits.empty()) return false;
    std::string after = applyEdits(before, edits);
    setCommentText(sheet, index, after);
    return after != before;
}

// The pattern and rules a matcher was built for, kept to compare with later calls.
struct detail::MatcherCache::Entry {
    std::string what;
    MatchRules rules;
    std::unique_ptr<TextMatch> matcher;
};

// Rebuilds only when the pattern or rules differ from the last call, so a search across many
// comments compiles once. A reference returned earlier stays valid only until a call with a
// different pattern or rules replaces the entry.
const detail::TextMatch& detail::MatcherCache::matcher(std::string_view what, const MatchRules& rules) {
    if (!entry_ || entry_->what != what || !(entry_->rules == rules)) {
        auto fresh = std::make_shared<Entry>();
        fresh->what = std::string(what);
        fresh->rules = rules;
        fresh->matcher = std::make_unique<TextMatch>(what, rules);
        entry_ = std::move(fresh);
    }
    return *entry_->matcher;
}

const detail::TextMatch& detail::Document::searchMatcher(std::string_view what, const MatchRules& rules) {
    return search_.matcher(what, rules);
}

// ---- Range ----

std::optional<Cell> Range::find(const FindArgs& args) const {
    // Every enumerated argument is validated before the sheet's comments are loaded.
    detail::Document& doc = checked(doc_);
    if (args.lookIn != xlComments) detail::fail(doc.path(), "only comment texts can be searched");
    if (args.lookAt != xlPart && args.lookAt != xlWhole) detail::fail(doc.path(), "unknown LookAt value");
    if (args.searchOrder != xlByRows && args.searchOrder != xlByColumns) {
        detail::fail(doc.path(), "unknown SearchOrder value");
    }
    if (args.searchDirection != xlNext && args.searchDirection != xlPrevious) {
        detail::fail(doc.path(), "unknown SearchDirection value");
    }
    const int sheet = sheet_ - 1;
    const auto& list = doc.comments(sheet);
    const std::size_t n = list.size();
    // An empty comment list or empty search text returns no cell.
    if (n == 0 || args.what.empty()) return std::nullopt;

    // Comments are kept in row order; for a search by columns walk them in column order.
    std::vector<std::size_t> order;
    const bool byRows = args.searchOrder == xlByRows;
    auto key = [&](std::uint64_t row, std::uint64_t column) {
        return byRows ? std::make_pair(row, column) : std::make_pair(column, row);
    };
    // order maps search positions to list indices; stable_sort keeps two comments of one cell in
    // list order. For a search by rows the list is used directly and order stays empty.
    if (!byRows) {
        order.resize(n);
        for (std::size_t i = 0; i < n; ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return key(list[a].row, list[a].column) < key(list[b].row, list[b].column);
        });
    }
    // The list index of the k-th comment in search order.
    auto at = [&](std::size_t k) { return byRows ? k : order[k]; };

    // First position strictly after the After cell, in search order.
    const auto afterKey = key(args.after.row(), args.after.column());
    // Binary search for the first comment whose key is greater than After's: with keys (1,1),
    // (2,3), (5,1) and After at (2,3), lo ends at 2.
    std::size_t lo = 0, hi = n;
    while (lo < hi) {
        std::size_t mid = (lo + hi) / 2;
        const auto& c = list[at(mid)];
        if (key(c.row, c.column) <= afterKey)
            lo = mid + 1;
        else
            hi = mid;
    }
    const bool forward = args.searchDirection == xlNext;
    // Forward: lo, lo+1, ... wrapping; backward: lo-1 (the last at or before After) ... wrapping.
    std::size_t start = forward ? lo % n : (lo + n - 1) % n;
    // When the comment just before lo sits on After itself, a backward search starts one earlier
    // so it does not return the cell it began at: with n = 3, lo = 2 and comment 1 on After, start
    // becomes 0.
    if (!forward && lo > 0) {
        const auto& c = list[at(lo - 1)];
        if (key(c.row, c.column) == afterKey) start = (lo + n - 2) % n;  // strictly before After
    }
    // After a cell found by an earlier search, go on from the very comment found there, so that a
    // second comment of the same cell has its turn.
    const std::size_t afterIndex = args.after.commentIndex();
    // The remembered index is used only when it is in range, on this sheet and still at After's
    // cell; in column order it is turned into its search position by a linear scan.
    if (afterIndex < n && args.after.sheetIndex() == sheet_ && list[afterIndex].row == args.after.row() &&
        list[afterIndex].column == args.after.column()) {
        std::size_t k = afterIndex;
        if (!byRows)
            k = static_cast<std::size_t>(std::find(order.begin(), order.end(), afterIndex) - order.begin());
        start = forward ? (k + 1) % n : (k + n - 1) % n;
    }
    // Maps FindArgs onto the matcher's rules: xlWhole demands that the whole text match, and
    // matchCase false makes the match caseless.
    detail::MatchRules rules;
    rules.caseless = !args.matchCase;
    rules.wholeWords = args.wholeWords;
    rules.regex = args.regex;
    rules.wholeText = args.lookAt == xlWhole;
    rules.timeLimit = args.regexTimeLimit;
    const detail::TextMatch& matcher = doc.searchMatcher(args.what, rules);
    // Visits each comment at most once, wrapping at the ends, so a search without a hit stops
    // after n steps. Backward from start 0 with n = 3, step 1 visits 2.
    for (std::size_t step = 0; step < n; ++step) {
        std::size_t k = forward ? (start + step) % n : (start + n - step) % n;
        std::size_t index = at(k);
        const bool found = doc.anyCommentText(sheet, index, [&](std::string_view text) {
            try {
                return matcher.matches(text);
            } catch (const detail::MatchError& e) {
                stoppedOn(doc, sheet, index, e);
            }
        });
        // The Cell carries the comment index, so a later find with it as After goes on to the next
        // comment of the same cell.
        if (found) return Cell(doc_, sheet_, list[index].row, list[index].column, index);
    }
    return std::nullopt;
}

// ---- Sheet, Sheets ----

std::string Sheet::name() const {
    return checked(doc_).sheet(index_ - 1).name;
}

SheetKind Sheet::kind() const {
    return checked(doc_).sheet(index_ - 1).kind;
}

Range Sheet::cells() const {
    detail::Document& doc = checked(doc_);
    detail::SheetInfo info = doc.sheet(index_ - 1);
    // Chart and dialog sheets have no cells, so asking for their range throws; hasCells gives the
    // same answer without throwing.
    if (info.kind == SheetKind::ChartSheet || info.kind == SheetKind::DialogSheet) {
        detail::fail(doc.path(),
                     "sheet \"" + info.name + "\" has no cells (" +
                         (info.kind == SheetKind::ChartSheet ? "a chart sheet" : "a dialog sheet") + ")");
    }
    return Range(doc_, index_);
}

bool Sheet::hasCells() const {
    SheetKind kind = checked(doc_).sheet(index_ - 1).kind;
    return kind != SheetKind::ChartSheet && kind != SheetKind::DialogSheet;
}

int Sheets::count() const {
    return checked(doc_).sheetCount();
}

Sheet Sheets::item(int index) const {
    detail::Document& doc = checked(doc_);
    if (index < 1 || index > doc.sheetCount()) {
        detail::fail(doc.path(), "there is no sheet number " + std::to_string(index));
    }
    return Sheet(doc_, index);
}

// ---- Workbook, Workbooks ----

Sheets Workbook::sheets() const {
    checked(doc_);
    return Sheets(doc_);
}

// Only xlWorkbookNormal is accepted: the document is written in the format it was read in.
void Workbook::saveAs(const std::string& path, int fileFormat) const {
    detail::Document& doc = checked(doc_);
    if (fileFormat != xlWorkbookNormal) {
        detail::fail(doc.path(), "file format " + std::to_string(fileFormat) + " is not supported");
    }
    doc.saveAs(path);
}

void Workbook::close() {
    // Drops only this handle; the document stays alive in Workbooks and in any Sheet or Cell
    // sharing it.
    doc_.reset();
}

const std::string& Workbook::path() const {
    return checked(doc_).path();
}

std::vector<std::string> Workbook::warnings() const {
    return checked(doc_).warnings();
}

std::vector<Error> Workbook::warningErrors() const {
    return checked(doc_).warningErrors();
}

bool Workbook::passwordProtected() const {
    return checked(doc_).passwordProtected();
}

std::vector<GrownNoteBox> Workbook::fitNoteBoxes(notebox::NoteLayout& layout) {
    detail::Document& doc = checked(doc_);
    std::vector<GrownNoteBox> boxes;
    for (const detail::GrownBox& box : doc.fitNoteBoxes(layout)) {
        boxes.push_back({doc.sheet(box.sheet).name, box.pos.row, box.pos.column, box.widthBeforePt,
                         box.heightBeforePt, box.widthAfterPt, box.heightAfterPt});
    }
    return boxes;
}

Workbook Workbooks::open(const std::string& path) {
    return open(path, OpenOptions{});
}

Workbook Workbooks::open(const std::string& path, const OpenOptions& options) {
    // If openDocument throws, nothing is added to the list; the Workbook shares the document just
    // stored.
    open_.push_back(detail::openDocument(path, options));
    return Workbook(open_.back());
}

int Workbooks::count() const {
    return static_cast<int>(open_.size());
}

// index is 1-based, in order of opening.
Workbook Workbooks::item(int index) const {
    if (index < 1 || index > count())
        throw Error("there is no open workbook number " + std::to_string(index));
    return Workbook(open_[static_cast<std::size_t>(index - 1)]);
}

// ---- Application ----

std::unique_ptr<Application> Application::create() {
    return std::make_unique<Application>();
}

std::unique_ptr<Application> Application::attachRunning() {
    throw Error("no running spreadsheet engine to attach to");
}

std::string Application::name() const {
    return "Vellumark spreadsheet engine";
}

Cell Application::activeCell() const {
    // With no workbook open the result is a default Cell; otherwise a Cell on the workbook opened
    // last.
    if (workbooks_.open_.empty()) return Cell();
    return Cell(workbooks_.open_.back(), 1, 1, 1);
}

std::string Application::substitute(const std::string& text, const std::string& find,
                                    const std::string& replacement) const {
    return applyEdits(text, substituteEdits(text, find, replacement));
}

// An empty find gives no edits. The matcher is cached in substitution_ under rules derived from
// options, so repeated substitutions with the same pattern compile once.
TextEdits Application::substituteEdits(std::string_view text, std::string_view find,
                                       std::string_view replacement, const MatchOptions& options) const {
    if (find.empty()) return {};
    return substitution_.matcher(find, detail::substitutionRules(options)).edits(text, replacement);
}

// Does nothing for plain text. For a regular expression it builds the matcher under both sets of
// rules, so an invalid pattern or replacement throws here under either.
void checkPattern(std::string_view find, std::string_view replacement, const MatchOptions& options) {
    if (!options.regex) return;
    // Both uses compile it: the search and the substitution may differ in letter case.
    detail::TextMatch search(find, detail::searchRules(options));
    search.checkReplacement(replacement);
    detail::TextMatch substitution(find, detail::substitutionRules(options));
    substitution.checkReplacement(replacement);
}

void Application::quit() {
    // Empties the list of open workbooks; documents still shared by a Workbook, Sheet or Cell stay
    // alive until those are gone.
    workbooks_.open_.clear();
}

}  // namespace spreadsheet
