// The batch behind vellumark-cli: a replacement run over the workbooks a path source yields, on
// several threads, with results identical to a sequential run. The source is read as the batch
// goes, and only a small window of workbooks is in flight, so memory does not grow with the
// length of the list.
#pragma once

#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/pathsource.h"
#include "replace/commentreplace.h"

namespace cli {

// The workbooks that paths name (ArgumentSource, passing over resultsFolder in folder walks),
// gathered into a list.
std::vector<std::string> collectWorkbooks(const std::vector<std::string>& paths,
                                          const std::string& resultsFolder = {});

struct BatchOptions {
    bool useSets = false;
    std::string findText;
    std::string replaceText;
    replace::SetList sets;
    bool matchCase = false;
    bool wholeWords = false;
    bool regex = false;
    bool anyCase = false;
    int regexTimeLimit = spreadsheet::kRegexTimeLimit;
    std::string resultsFolder;
    unsigned jobs = 1;
    bool keepTree = false;      // see TargetMapper
    std::string base;           // see TargetMapper
    bool skipExisting = false;  // a workbook whose result exists is passed over
    // A workbook whose result would replace its original (the results folder is its folder) is
    // saved over it; without this it is refused.
    bool inPlace = false;
    // When set and true, no further workbook is started; those under way are finished.
    const std::atomic<bool>* stop = nullptr;

    spreadsheet::MatchOptions matchOptions() const;
};

struct BatchSummary {
    int workbooks = 0;  // workbooks taken from the source (problem lines and repeats not counted)
    int written = 0;
    int commentsChanged = 0;
    int failed = 0;   // workbooks with at least one report, and list lines that name none
    int skipped = 0;  // results already there (skipExisting)
    bool stopped = false;
};

// Called after each workbook, in list order: index (1-based), count (0: not known yet), path.
using ProgressCallback = std::function<void(int, int, const std::string&)>;

// Runs the batch. Error reports and messages go to `errors` in list order (CR and LF of the
// reports turned into line ends); progress, when given, after each workbook.
BatchSummary runBatch(PathSource& source, const BatchOptions& options, std::ostream& errors,
                      const ProgressCallback& progress = {});

}  // namespace cli
