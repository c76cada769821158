#include "replace/commentreplace.h"

#include <optional>
#include <set>
#include <stdexcept>
#include <tuple>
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
        if (!done_.insert({found->row(), found->column(), found->commentIndex()}).second) return std::nullopt;
        return found;
    }

  private:
    spreadsheet::Application& application_;
    spreadsheet::Sheet sheet_;
    std::optional<Cell> lastFound_;
    std::set<std::tuple<std::uint32_t, std::uint32_t, std::size_t>> done_;  // two comments may share a cell
};

// Substitutes in every text of the cell's comment (a note, or each text of a thread). True when
// a text changed.
bool rewrite(spreadsheet::Application& application, const Cell& cell, const std::string& findText,
             const std::string& replaceText, const spreadsheet::MatchOptions& options) {
    spreadsheet::Comment comment = cell.comment();
    return comment.rewrite([&](std::string_view text) {
        return application.substituteEdits(text, findText, replaceText, options);
    });
}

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
                       const MatchOptionsSource& options) {
    int changed = 0;
    const int sheetCount = workbook.sheets().count();
    for (int i = 1; i <= sheetCount; ++i) {
        spreadsheet::Sheet sheet = workbook.sheets().item(i);
        if (!sheet.hasCells()) continue;  // chart and dialog sheets hold no notes
        SheetPass pass(application, sheet);
        while (true) {
            const spreadsheet::MatchOptions now = options();
            std::optional<Cell> cell = pass.next(findText, now);
            if (!cell) break;
            if (rewrite(application, *cell, findText, replaceText, now)) ++changed;
        }
    }
    return changed;
}

int ReplaceAllComments(spreadsheet::Application& application, const spreadsheet::Workbook& workbook,
                       const std::string& findText, const std::string& replaceText,
                       const MatchCaseOption& matchCase) {
    return ReplaceAllComments(application, workbook, findText, replaceText, onlyMatchCase(matchCase));
}

int ReplaceAllCommentsCombo(spreadsheet::Application& application, const spreadsheet::Workbook& workbook,
                            const FindReplaceSets& sets, const MatchOptionsSource& options,
                            ErrorReporter& reporter) {
    return ReplaceAllCommentsCombo(&application, &workbook, sets, options, reporter, std::string());
}

int ReplaceAllCommentsCombo(spreadsheet::Application* application, const spreadsheet::Workbook* workbook,
                            const FindReplaceSets& sets, const MatchOptionsSource& options,
                            ErrorReporter& reporter, const std::string& workbookName) {
    Steps s(reporter, tags::kReplaceAllCommentsCombo);
    auto book = [&]() -> const spreadsheet::Workbook& {
        if (!workbook)
            throw std::runtime_error("Object variable not set: " + workbookName + " could not be opened");
        return *workbook;
    };
    auto app = [&]() -> spreadsheet::Application& {
        if (!application)
            throw std::runtime_error("Object variable not set: " + workbookName + " could not be opened");
        return *application;
    };
    int changed = 0;
    const int sheetCount = s.value<int>(
        102, [&] { return book().sheets().count(); }, 1);
    for (int i = 1; i <= sheetCount; ++i) {
        // Chart and dialog sheets hold no notes: passed over without a report.
        bool noCells = false;
        s.at(104, [&] { noCells = !book().sheets().item(i).hasCells(); });
        if (noCells) continue;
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
                    if (rewrite(app(), *found, sets.findText(j), sets.replaceText(j), now)) ++changed;
                });
            }
        }
    }
    return changed;
}

int ReplaceAllCommentsCombo(spreadsheet::Application& application, const spreadsheet::Workbook& workbook,
                            const FindReplaceSets& sets, const MatchCaseOption& matchCase,
                            ErrorReporter& reporter) {
    return ReplaceAllCommentsCombo(application, workbook, sets, onlyMatchCase(matchCase), reporter);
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
