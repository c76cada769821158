// Where each result of a run goes and what saving it may replace, decided for every workbook
// before any workbook is touched. Both front ends decide through here, so the window and the
// command line refuse, pass over and replace the same files with the same words.
//
// What a result may replace: never a listed workbook other than its own, never a file the run
// protects (the report file), never the result of an earlier workbook of the same name; its own
// original only when allowed; a file already in the results folder by the ExistingResults rule.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "replace/targetguard.h"
#include "replace/targetmap.h"

namespace replace {

// What becomes of a result whose file is already in the results folder (other than the workbook
// itself): the window asks; the command line replaces it unless --skip-existing says Skip.
enum class ExistingResults { Replace, Skip };

struct ResultRules {
    std::string resultsFolder;
    bool keepTree = false;  // see TargetMapper
    std::string base;       // see TargetMapper
    // A workbook whose results folder is its own folder may be saved over itself.
    bool inPlace = false;
    ExistingResults existing = ExistingResults::Replace;
    // Files no result may replace, such as the run's report file.
    std::vector<std::string> protectedFiles;
};

enum class ResultAction {
    Save,             // a new file in the results folder
    ReplaceExisting,  // replaces a file already in the results folder
    ReplaceOriginal,  // replaces the workbook itself (the results folder is its folder)
    SkipExisting,     // passed over: its result is already there
    Repeat,           // passed over: the same file as an earlier workbook of the list
    Refuse,           // not saved: why says why
};

// The one decision on a file that a result would replace. Anything that must happen before an
// existing file is replaced (a backup) keys on this.
struct ResultDecision {
    ResultAction action = ResultAction::Save;
    std::string target;  // the result's path; empty when it has no place in the results folder
    // Refuse: the sentence shown ("Not saved: ..."); SkipExisting, Repeat: the reason
    // ("the result is already there", "same file as X").
    std::string why;

    // The workbook is processed and its result written (Save, ReplaceExisting, ReplaceOriginal).
    bool saves() const;
    // Writing the result replaces a file that exists now.
    bool replacesFile() const {
        return action == ResultAction::ReplaceExisting || action == ResultAction::ReplaceOriginal;
    }
    bool passedOver() const { return action == ResultAction::SkipExisting || action == ResultAction::Repeat; }
};

// The reasons of passed-over decisions, as reports show them.
inline constexpr const char* kResultAlreadyThere = "the result is already there";
std::string SameFileText(const std::string& earlier);  // "same file as X"

class ResultPlanner {
  public:
    explicit ResultPlanner(ResultRules rules);

    // What deciding a workbook needs, looked up with system calls: thread-safe, so a batch looks
    // up several workbooks at once and then decides in list order.
    struct LookedUp {
        ResultSource source;
        TargetGuard::Identities sourceIds, targetIds;
        std::string target;
        std::string problem;  // why the workbook has no place in the results folder
        bool exists = false;  // something is at the target now
        bool isFolder = false;
    };
    LookedUp lookUp(const ResultSource& source);

    // A workbook the list names further on, known now (see TargetGuard::addListedAhead).
    void listAhead(const std::string& path);

    // In list order: notes the workbook as a source of this run (a later result may not replace
    // it). False for a repeat of an earlier one, with the decision in `repeat`.
    bool addSource(const LookedUp& row, ResultDecision& repeat);
    // In list order, after addSource: the decision. A saving decision claims the target.
    ResultDecision decide(const LookedUp& row);

    // A whole list at once (the window): every workbook is a known source before any target is
    // decided, so no result replaces a workbook listed after it.
    std::vector<ResultDecision> plan(const std::vector<ResultSource>& sources);

    // Just before a result is written: makes the missing folders of its path (checked as they
    // were when planned) and returns those it made, outermost first. Throws with the reason.
    std::vector<std::string> makeFolders(const ResultSource& source) const;
    // Removes folders makeFolders made, innermost first, when the result was not saved after all.
    static void removeFolders(const std::vector<std::string>& made);

    const ResultRules& rules() const { return rules_; }

  private:
    ResultRules rules_;
    TargetMapper mapper_;
    TargetGuard guard_;
    std::vector<TargetGuard::Identities> protected_;
};

}  // namespace replace
