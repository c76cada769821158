#include "replace/commentreplace.h"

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

// Substitutes in every text of the cell's comment (a note, or each text of a thread). True when
// a text changed.
bool rewrite(spreadsheet::Application& application, const Cell& cell, const std::string& findText,
             const std::string& replaceText) {
    spreadsheet::Comment comment = cell.comment();
    return comment.rewrite(
        [&](std::string_view text) { return application.substituteEdits(text, findText, replaceText); });
}

}  // namespace

int ReplaceAllComments(spreadsheet::Application& application, const spreadsheet::Workbook& workbook,
                       const std::string& findText, const std::string& replaceText,
                       const MatchCaseOption& matchCase) {
    int changed = 0;
    const int sheetCount = workbook.sheets().count();
    for (int i = 1; i <= sheetCount; ++i) {
        spreadsheet::Sheet sheet = workbook.sheets().item(i);
        if (!sheet.hasCells()) continue;  // chart and dialog sheets hold no notes
        SheetPass pass(application, sheet);
        while (std::optional<Cell> cell = pass.next(findText, matchCase())) {
            if (rewrite(application, *cell, findText, replaceText)) ++changed;
        }
    }
    return changed;
}

int ReplaceAllCommentsCombo(spreadsheet::Application& application, const spreadsheet::Workbook& workbook,
                            const FindReplaceSets& sets, const MatchCaseOption& matchCase,
                            ErrorReporter& reporter) {
    Steps s(reporter, tags::kReplaceAllCommentsCombo);
    int changed = 0;
    const int sheetCount = s.value<int>(
        102, [&] { return workbook.sheets().count(); }, 1);
    for (int i = 1; i <= sheetCount; ++i) {
        // Chart and dialog sheets hold no notes: passed over without a report.
        bool noCells = false;
        s.at(104, [&] { noCells = !workbook.sheets().item(i).hasCells(); });
        if (noCells) continue;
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
                    if (rewrite(application, *found, sets.findText(j), sets.replaceText(j))) ++changed;
                });
            }
        }
    }
    return changed;
}

}  // namespace replace
