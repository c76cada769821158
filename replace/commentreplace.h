// Rewriting the comment texts of one open workbook: a single find/replace pair, or a list of
// find/replace sets applied in order.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "replace/errorreport.h"
#include "replace/runrecord.h"
#include "spreadsheet/engine/application.h"

namespace replace {

// The match options, read afresh before every search (the tick boxes of "Match Options"); the
// rewrite of the comment found uses the options its search used.
using MatchOptionsSource = std::function<spreadsheet::MatchOptions()>;
// Match case alone, every other option off.
using MatchCaseOption = std::function<bool()>;

// The sets list, read at the moment each entry is used.
class FindReplaceSets {
  public:
    virtual ~FindReplaceSets() = default;
    virtual int count() const = 0;
    virtual std::string findText(int index) const = 0;     // 0-based
    virtual std::string replaceText(int index) const = 0;  // 0-based
};

// A fixed list of sets.
class SetList : public FindReplaceSets {
  public:
    SetList() = default;
    explicit SetList(std::vector<std::pair<std::string, std::string>> sets) : sets_(std::move(sets)) {}
    void append(std::string find, std::string replacement) {
        sets_.emplace_back(std::move(find), std::move(replacement));
    }
    int count() const override { return static_cast<int>(sets_.size()); }
    std::string findText(int index) const override { return sets_.at(static_cast<std::size_t>(index)).first; }
    std::string replaceText(int index) const override {
        return sets_.at(static_cast<std::size_t>(index)).second;
    }

  private:
    std::vector<std::pair<std::string, std::string>> sets_;
};

// Where the replacement tells about each comment whose text changed: always counted, and given to
// the observer (when there is one) with its texts. A sheet's records are passed on when the sheet
// is done, in row order, one for each comment however many sets changed it; a comment that the
// sets gave back its first text has none and is not counted. So a sheet's changes are all the
// replacement holds.
struct ChangeRecorder {
    RunObserver* observer = nullptr;
    int changed = 0;  // comments changed so far, also when an operation ended in a failure
};

// Replaces findText by replaceText in every comment that the search finds on every sheet.
// Each comment is rewritten at most once per find text and sheet, and each search goes on
// after the cell found last, so the work stays linear in the number of comments even when the
// rewrite leaves the comment matching. A failure ends the operation and passes to the caller.
// Returns the number of comments whose text changed.
int ReplaceAllComments(spreadsheet::Application& application, const spreadsheet::Workbook& workbook,
                       const std::string& findText, const std::string& replaceText,
                       const MatchOptionsSource& options, ChangeRecorder* recorder = nullptr);
int ReplaceAllComments(spreadsheet::Application& application, const spreadsheet::Workbook& workbook,
                       const std::string& findText, const std::string& replaceText,
                       const MatchCaseOption& matchCase, ChangeRecorder* recorder = nullptr);

// Applies every set in list order on each sheet, each set replacing all its matches before the
// next starts. Reports its own failures (tag of ReplaceAllCommentsCombo) and always returns.
// Returns the number of comments whose text changed (each counted once, however many sets
// changed it).
int ReplaceAllCommentsCombo(spreadsheet::Application& application, const spreadsheet::Workbook& workbook,
                            const FindReplaceSets& sets, const MatchOptionsSource& options,
                            ErrorReporter& reporter, ChangeRecorder* recorder = nullptr);
int ReplaceAllCommentsCombo(spreadsheet::Application& application, const spreadsheet::Workbook& workbook,
                            const FindReplaceSets& sets, const MatchCaseOption& matchCase,
                            ErrorReporter& reporter, ChangeRecorder* recorder = nullptr);
// The same for a workbook that may be missing (it could not be opened): every statement that
// needs it reports that, naming workbookName, and the procedure goes on as above.
int ReplaceAllCommentsCombo(spreadsheet::Application* application, const spreadsheet::Workbook* workbook,
                            const FindReplaceSets& sets, const MatchOptionsSource& options,
                            ErrorReporter& reporter, const std::string& workbookName,
                            ChangeRecorder* recorder = nullptr);

// Checks the find texts a run would use before any workbook is touched: the message for the
// first invalid regular expression or replacement (naming the set's number for sets), or
// empty text when every one can be used. Only regular expressions can fail.
std::string PatternProblem(const std::string& findText, const std::string& replaceText,
                           const spreadsheet::MatchOptions& options);
std::string PatternProblem(const FindReplaceSets& sets, const spreadsheet::MatchOptions& options);

}  // namespace replace
