#include "replace/commentreplace.h"

#include <map>
#include <optional>
#include <set>
#include <utility>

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
    std::optional<Cell> next(const std::string& findText, bool matchCase) {
        spreadsheet::FindArgs args;
        args.what = findText;
        args.after = lastFound_ ? *lastFound_ : application_.activeCell();
        args.lookIn = spreadsheet::xlComments;
        args.lookAt = spreadsheet::xlPart;
        args.searchOrder = spreadsheet::xlByRows;
        args.searchDirection = spreadsheet::xlNext;
        args.matchCase = matchCase;
        std::optional<Cell> found = sheet_.cells().find(args);
        if (!found) return std::nullopt;
        lastFound_ = found;
        if (!done_.insert({found->row(), found->column()}).second) return std::nullopt;
        return found;
    }

  private:
    spreadsheet::Application& application_;
    spreadsheet::Sheet sheet_;
    std::optional<Cell> lastFound_;
    std::set<std::pair<std::uint32_t, std::uint32_t>> done_;
};

// The comments changed on one sheet. Without an observer only their positions are kept (to count
// each comment once); with one, also the text before the first change and after the latest,
// handed on in row order when the sheet is done.
class SheetChanges {
  public:
    SheetChanges(ChangeRecorder* recorder, const spreadsheet::Workbook& workbook,
                 const spreadsheet::Sheet& sheet)
        : recorder_(recorder), workbook_(workbook), sheet_(sheet) {}

    // Substitutes in every text of the cell's comment (a note, or each text of a thread). True
    // when a text changed.
    bool rewrite(spreadsheet::Application& application, const Cell& cell, const std::string& findText,
                 const std::string& replaceText) {
        spreadsheet::Comment comment = cell.comment();
        const bool texts = recorder_ && recorder_->observer;
        const auto key = std::make_pair(cell.row(), cell.column());
        auto known = changed_.find(key);
        std::string before;
        if (texts && known == changed_.end()) before = comment.text();
        const bool changed = comment.rewrite(
            [&](std::string_view text) { return application.substituteEdits(text, findText, replaceText); });
        if (!changed) return false;
        if (known == changed_.end()) {
            known = changed_.emplace(key, CommentChange{}).first;
            if (recorder_) ++recorder_->changed;
            if (texts) known->second.before = std::move(before);
        }
        if (texts) known->second.after = comment.text();
        return true;
    }

    int count() const { return static_cast<int>(changed_.size()); }

    // Hands the sheet's records to the observer.
    void flush() {
        if (!recorder_ || !recorder_->observer || changed_.empty()) return;
        const std::string sheetName = sheet_.name();
        for (auto& [position, change] : changed_) {
            change.workbook = workbook_.path();
            change.sheet = sheetName;
            change.cell = cellReference(position.first, position.second);
            recorder_->observer->commentChanged(change);
        }
        changed_.clear();
    }

  private:
    ChangeRecorder* recorder_;
    const spreadsheet::Workbook& workbook_;
    spreadsheet::Sheet sheet_;
    std::map<std::pair<std::uint32_t, std::uint32_t>, CommentChange> changed_;
};

}  // namespace

int ReplaceAllComments(spreadsheet::Application& application, const spreadsheet::Workbook& workbook,
                       const std::string& findText, const std::string& replaceText,
                       const MatchCaseOption& matchCase, ChangeRecorder* recorder) {
    int changed = 0;
    const int sheetCount = workbook.sheets().count();
    for (int i = 1; i <= sheetCount; ++i) {
        spreadsheet::Sheet sheet = workbook.sheets().item(i);
        if (!sheet.hasCells()) continue;  // chart and dialog sheets hold no notes
        SheetPass pass(application, sheet);
        SheetChanges changes(recorder, workbook, sheet);
        try {
            while (std::optional<Cell> cell = pass.next(findText, matchCase())) {
                changes.rewrite(application, *cell, findText, replaceText);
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

int ReplaceAllCommentsCombo(spreadsheet::Application& application, const spreadsheet::Workbook& workbook,
                            const FindReplaceSets& sets, const MatchCaseOption& matchCase,
                            ErrorReporter& reporter, ChangeRecorder* recorder) {
    Steps s(reporter, tags::kReplaceAllCommentsCombo);
    int changed = 0;
    const int sheetCount = s.value<int>(
        102, [&] { return workbook.sheets().count(); }, 1);
    for (int i = 1; i <= sheetCount; ++i) {
        // Chart and dialog sheets hold no notes: passed over without a report.
        bool noCells = false;
        std::optional<spreadsheet::Sheet> sheet;
        s.at(104, [&] {
            sheet.emplace(workbook.sheets().item(i));
            noCells = !sheet->hasCells();
        });
        if (noCells) continue;
        std::optional<SheetChanges> changes;
        if (sheet) changes.emplace(recorder, workbook, *sheet);
        const int setCount = s.value<int>(
            104, [&] { return sets.count(); }, 0);
        for (int j = 0; j < setCount; ++j) {
            std::optional<SheetPass> pass;
            s.at(104, [&] { pass.emplace(application, workbook.sheets().item(i)); });
            while (true) {
                bool ticked = s.value<bool>(
                    106, [&] { return matchCase(); }, false);
                std::optional<Cell> found;
                bool searched = s.at(ticked ? 108 : 110, [&] {
                    if (!pass) pass.emplace(application, workbook.sheets().item(i));
                    found = pass->next(sets.findText(j), ticked);
                });
                // A failed search leaves nothing to rewrite; the pass cannot go on with this set.
                if (!searched || !found) break;
                s.at(116, [&] {
                    if (!changes) changes.emplace(recorder, workbook, workbook.sheets().item(i));
                    changes->rewrite(application, *found, sets.findText(j), sets.replaceText(j));
                });
            }
        }
        if (changes) {
            changed += changes->count();
            s.at(116, [&] { changes->flush(); });
        }
    }
    return changed;
}

}  // namespace replace
