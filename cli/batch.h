// The batch behind vellumark-cli: which workbooks a set of paths names, and a replacement run
// over them on several threads with results identical to a sequential run.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "replace/commentreplace.h"

namespace cli {

// Files given directly are taken as they are; folders are walked recursively (links to
// folders are not followed) and give their files whose extension passes the extension check,
// leaving out names that begin with "~" (lock files of office programs). Order: as given, each
// folder's entries sorted by name.
std::vector<std::string> collectWorkbooks(const std::vector<std::string>& paths);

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

    spreadsheet::MatchOptions matchOptions() const;
};

struct BatchSummary {
    int written = 0;
    int commentsChanged = 0;
    int failed = 0;  // workbooks with at least one report
};

// Called after each workbook, in list order: index (1-based), count, path.
using ProgressCallback = std::function<void(int, int, const std::string&)>;

// Runs the batch. Error reports go to `errors` (in list order, CR and LF turned into line
// ends); progress, when given, after each workbook.
BatchSummary runBatch(const std::vector<std::string>& workbooks, const BatchOptions& options,
                      std::ostream& errors, const ProgressCallback& progress = {});

}  // namespace cli
