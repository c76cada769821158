// The checks made before a run touches any workbook, shared by the window and the command line,
// which make them in the order below. Each gives a reason that each front end words for itself.
#pragma once

#include <string>

#include "replace/commentreplace.h"

namespace replace {

enum class RunRefusal {
    None,
    NoFiles,          // the list names no workbook
    NoResultsFolder,  // the results folder does not exist
    NoFindText,       // no find text (single replacement), or no set (sets)
    UnusablePattern,  // a find or replacement text cannot be used (see patternProblem)
};

RunRefusal checkFiles(bool hasFiles);
RunRefusal checkResultsFolder(const std::string& folder);
// findText is used as it is: blanks count as text.
RunRefusal checkFindText(bool useSets, const std::string& findText, const FindReplaceSets* sets);
// UnusablePattern with what is wrong in problem, e.g. an invalid regular expression.
RunRefusal checkPatterns(bool useSets, const std::string& findText, const std::string& replaceText,
                         const FindReplaceSets* sets, const spreadsheet::MatchOptions& options,
                         std::string& problem);

// Whether saving source into resultsFolder would replace source itself (a run asks first).
bool savesOverOriginal(const std::string& source, const std::string& resultsFolder);

}  // namespace replace
