// The checks made before a run touches any workbook, shared by the window and the command line,
// which make them in one order: the workbooks, the results folder, the text to find, the
// patterns. Each gives a reason that each front end words for itself.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "replace/commentreplace.h"
#include "replace/resultsfolder.h"

namespace replace {

enum class RunRefusal {
    None,
    NoFiles,          // the list names no workbook
    NoResultsFolder,  // the results folder does not exist (or is no folder)
    ResultsFolder,    // the results folder cannot take the results (see folder)
    NoFindText,       // no find text (single replacement), or no set (sets)
    UnusablePattern,  // a find or replacement text cannot be used (see problem)
};

// What a run is asked to do, as far as the checks need it.
struct RunRequest {
    bool hasFiles = false;
    std::string resultsFolder;
    // The front end makes a missing results folder (the command line): then it must be possible
    // to make it; otherwise it must exist.
    bool makesResultsFolder = false;
    // The check may make a file in the results folder and remove it again (not in a dry run that
    // promises to leave the folder alone).
    bool mayProbe = true;
    bool useSets = false;
    std::string findText;  // used as it is: blanks count as text
    std::string replaceText;
    const FindReplaceSets* sets = nullptr;
    spreadsheet::MatchOptions options;
};

struct RunCheck {
    RunRefusal refusal = RunRefusal::None;
    ResultsFolderCheck folder;  // NoResultsFolder, ResultsFolder: what is wrong with it
    std::string problem;        // UnusablePattern: what is wrong, e.g. an invalid regular expression

    explicit operator bool() const { return refusal == RunRefusal::None; }
};

// One check, with the step number the window's error report gives it.
struct PreRunCheck {
    int step;
    std::function<RunCheck(const RunRequest&)> check;
};

// The checks in the order a run makes them.
const std::vector<PreRunCheck>& preRunChecks();

// The first check that refuses the request; a passing RunCheck when none does.
RunCheck checkBeforeRun(const RunRequest& request);

RunRefusal checkFiles(bool hasFiles);
RunRefusal checkFindText(bool useSets, const std::string& findText, const FindReplaceSets* sets);

// Whether saving source into resultsFolder would replace source itself (a run asks first).
bool savesOverOriginal(const std::string& source, const std::string& resultsFolder);

}  // namespace replace
