#include "replace/commentreplace.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "replace/tags.h"

namespace replace {
namespace {

using spreadsheet::Cell;

// One find text on one sheet: the searches and the cells already rewritten. The first search
// starts after the application's active cell; each later one after the cell found last. When
// the search comes back to a cell already rewritten, every matching comment has had its turn.
class SheetPass {
  public:
    SheetPass(spreadsheet::Application& application, const spreadsheet::Sheet& sheet)
        : application_(application), sheet_(sheet) {}

    // The next cell to rewrite, or nothing when the pass is over. May throw.
    std::optional<Cell> next(const std::string& findText, const spreadsheet::MatchOptions& options) {
        spreadsheet::FindArgs args;
        args.what = findText;
        args.after = lastFound_ ? *lastFound_ : application_.activeCell();
        args.lookIn = spreadsheet::xlComments;
        args.lookAt = spreadsheet::xlPart;
        args.searchOrder = spreadsheet::xlByRows;
        args.searchDirection = spreadsheet::xlNext;
        args.matchCase = options.matchCase;
        args.wholeWords = options.wholeWords;
        args.regex = options.regex;
        args.regexTimeLimit = options.regexTimeLimit;
        std::optional<Cell> found = sheet_.cells().find(args);
        if (!found) return std::nullopt;
        lastFound_ = found;
        const std::size_t index = found->commentIndex();
        if (index == Cell::npos) {
            if (!unnamed_.insert({found->row(), found->column()}).second) return std::nullopt;
            return found;
        }
        if (index >= done_.size()) done_.resize(index + 1);
        if (done_[index]) return std::nullopt;
        done_[index] = true;
        return found;
    }

  private:
    spreadsheet::Application& application_;
    spreadsheet::Sheet sheet_;
    std::optional<Cell> lastFound_;
    // The comments found, by their index on the sheet (two may share a cell): a bit each, as a
    // sheet may hold tens of thousands. A cell that names no comment counts by its position.
    std::vector<bool> done_;
    std::set<std::pair<std::uint64_t, std::uint64_t>> unnamed_;
};

// The comments changed on one sheet, each counted once. With an observer, also the text before
// the first change and after the last, handed on in row order when the sheet is done. Only with
// sets can a comment change more than once on a sheet (each find text rewrites a comment at most
// once), so only then are positions remembered; and only then can a later set give a comment back
// its first text, so with sets a comment counts when the sheet is done and its text differs from
// the one it had.
class SheetChanges {
  public:
    SheetChanges(ChangeRecorder* recorder, const spreadsheet::Workbook& workbook,
                 const spreadsheet::Sheet& sheet, bool repeats)
        : recorder_(recorder),
          texts_(recorder && recorder->observer),
          repeats_(repeats),
          workbook_(workbook),
          sheet_(sheet) {}

    // Substitutes in every text of the cell's comment (a note, or each text of a thread). True
    // when a text changed.
    bool rewrite(spreadsheet::Application& application, const Cell& cell, const std::string& findText,
                 const std::string& replaceText, const spreadsheet::MatchOptions& options) {
        spreadsheet::Comment comment = cell.comment();
        const Position position{cell.row(), cell.column()};
        std::optional<std::size_t> known;
        if (repeats_) {
            if (auto it = seen_.find(position); it != seen_.end()) known = it->second;
        }
        std::string before;
        if ((texts_ || repeats_) && !known) before = comment.text();
        const bool changed = comment.rewrite([&](std::string_view text) {
            return application.substituteEdits(text, findText, replaceText, options);
        });
        if (!changed) return false;
        if (known) return true;
        if (!repeats_) countOne();
        if (repeats_ || texts_) {
            if (repeats_) seen_.emplace(position, records_.size());
            records_.push_back({position, comment, std::move(before)});
        }
        return true;
    }

    // Comments changed on the sheet; with sets, known once the sheet is flushed.
    int count() const { return count_; }

    // Settles the sheet: with sets, drops the comments back at their first text and counts the
    // others; hands the records to the observer, in row order.
    void flush() {
        std::sort(records_.begin(), records_.end(),
                  [](const Pending& a, const Pending& b) { return a.position < b.position; });
        const std::string sheetName = texts_ && !records_.empty() ? sheet_.name() : std::string();
        for (Pending& p : records_) {
            std::string after = p.comment.text();
            if (repeats_) {
                if (after == p.before) continue;
                countOne();
            }
            if (!texts_) continue;
            CommentChange change;
            change.workbook = workbook_.path();
            change.sheet = sheetName;
            change.cell = cellReference(p.position.first, p.position.second);
            change.before = std::move(p.before);
            change.after = std::move(after);
            recorder_->observer->commentChanged(change);
        }
        records_.clear();
        seen_.clear();
    }

  private:
    using Position = std::pair<std::uint64_t, std::uint64_t>;  // row, column
    struct Pending {
        Position position;
        spreadsheet::Comment comment;
        std::string before;  // its text before the first change
    };

    void countOne() {
        ++count_;
        if (recorder_) ++recorder_->changed;
    }

    ChangeRecorder* recorder_;
    const bool texts_;
    const bool repeats_;
    const spreadsheet::Workbook& workbook_;
    spreadsheet::Sheet sheet_;
    int count_ = 0;
    std::map<Position, std::size_t> seen_;  // with sets: position -> index in records_
    std::vector<Pending> records_;          // with sets or an observer
};

MatchOptionsSource onlyMatchCase(const MatchCaseOption& matchCase) {
    return [&matchCase] {
        spreadsheet::MatchOptions options;
        options.matchCase = matchCase();
        return options;
    };
}

}  // namespace

int ReplaceAllComments(spreadsheet::Application& application, const spreadsheet::Workbook& workbook,
                       const std::string& findText, const std::string& replaceText,
                       const MatchOptionsSource& options, ChangeRecorder* recorder) {
    int changed = 0;
    const int sheetCount = workbook.sheets().count();
    for (int i = 1; i <= sheetCount; ++i) {
        spreadsheet::Sheet sheet = workbook.sheets().item(i);
        if (!sheet.hasCells()) continue;  // chart and dialog sheets hold no notes
        SheetPass pass(application, sheet);
        SheetChanges changes(recorder, workbook, sheet, false);
        try {
            while (true) {
                const spreadsheet::MatchOptions now = options();
                std::optional<Cell> cell = pass.next(findText, now);
                if (!cell) break;
                changes.rewrite(application, *cell, findText, replaceText, now);
            }
        } catch (...) {
            // What changed before the failure stays changed and is recorded.
            changes.flush();
            throw;
        }
        changed += changes.count();
        changes.flush();
    }
    return changed;
}

int ReplaceAllComments(spreadsheet::Application& application, const spreadsheet::Workbook& workbook,
                       const std::string& findText, const std::string& replaceText,
                       const MatchCaseOption& matchCase, ChangeRecorder* recorder) {
    return ReplaceAllComments(application, workbook, findText, replaceText, onlyMatchCase(matchCase),
                              recorder);
}

int ReplaceAllCommentsCombo(spreadsheet::Application& application, const spreadsheet::Workbook& workbook,
                            const FindReplaceSets& sets, const MatchOptionsSource& options,
                            ErrorReporter& reporter, ChangeRecorder* recorder) {
    return ReplaceAllCommentsCombo(&application, &workbook, sets, options, reporter, std::string(), recorder);
}

int ReplaceAllCommentsCombo(spreadsheet::Application* application, const spreadsheet::Workbook* workbook,
                            const FindReplaceSets& sets, const MatchOptionsSource& options,
                            ErrorReporter& reporter, const std::string& workbookName,
                            ChangeRecorder* recorder) {
    Steps s(reporter, tags::kReplaceAllCommentsCombo);
    auto book = [&]() -> const spreadsheet::Workbook& {
        if (!workbook)
            throw NamedFailure(workbookName,
                               "Object variable not set: " + workbookName + " could not be opened");
        return *workbook;
    };
    auto app = [&]() -> spreadsheet::Application& {
        if (!application)
            throw NamedFailure(workbookName,
                               "Object variable not set: " + workbookName + " could not be opened");
        return *application;
    };
    int changed = 0;
    const int sheetCount = s.value<int>(
        102, [&] { return book().sheets().count(); }, 1);
    for (int i = 1; i <= sheetCount; ++i) {
        // Chart and dialog sheets hold no notes: passed over without a report.
        bool noCells = false;
        std::optional<spreadsheet::Sheet> sheet;
        s.at(104, [&] {
            sheet.emplace(book().sheets().item(i));
            noCells = !sheet->hasCells();
        });
        if (noCells) continue;
        std::optional<SheetChanges> changes;
        if (sheet) changes.emplace(recorder, *workbook, *sheet, true);
        const int setCount = s.value<int>(
            104, [&] { return sets.count(); }, 0);
        for (int j = 0; j < setCount; ++j) {
            std::optional<SheetPass> pass;
            s.at(104, [&] { pass.emplace(app(), book().sheets().item(i)); });
            while (true) {
                const spreadsheet::MatchOptions now = s.value<spreadsheet::MatchOptions>(
                    106, [&] { return options(); }, spreadsheet::MatchOptions{});
                std::optional<Cell> found;
                bool searched = s.at(now.matchCase ? 108 : 110, [&] {
                    if (!pass) pass.emplace(app(), book().sheets().item(i));
                    found = pass->next(sets.findText(j), now);
                });
                // A failed search leaves nothing to rewrite; the pass cannot go on with this set.
                if (!searched || !found) break;
                s.at(116, [&] {
                    if (!changes) changes.emplace(recorder, book(), book().sheets().item(i), true);
                    changes->rewrite(app(), *found, sets.findText(j), sets.replaceText(j), now);
                });
            }
        }
        if (changes) {
            s.at(116, [&] { changes->flush(); });
            changed += changes->count();
        }
    }
    return changed;
}

int ReplaceAllCommentsCombo(spreadsheet::Application& application, const spreadsheet::Workbook& workbook,
                            const FindReplaceSets& sets, const MatchCaseOption& matchCase,
                            ErrorReporter& reporter, ChangeRecorder* recorder) {
    return ReplaceAllCommentsCombo(application, workbook, sets, onlyMatchCase(matchCase), reporter, recorder);
}

std::string PatternProblem(const std::string& findText, const std::string& replaceText,
                           const spreadsheet::MatchOptions& options) {
    try {
        spreadsheet::checkPattern(findText, replaceText, options);
    } catch (const spreadsheet::PatternError& e) {
        return e.what();
    }
    return {};
}

std::string PatternProblem(const FindReplaceSets& sets, const spreadsheet::MatchOptions& options) {
    if (!options.regex) return {};
    const int count = sets.count();
    for (int j = 0; j < count; ++j) {
        std::string problem = PatternProblem(sets.findText(j), sets.replaceText(j), options);
        if (!problem.empty()) return "Set " + std::to_string(j + 1) + ": " + problem;
    }
    return {};
}

}  // namespace replace
