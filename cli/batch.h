// The batch behind vellumark-cli: which workbooks a set of paths names, and a replacement run
// over them on several threads with results identical to a sequential run.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "replace/commentreplace.h"
#include "replace/runrecord.h"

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
    std::string resultsFolder;
    unsigned jobs = 1;
    bool dryRun = false;  // everything but writing the results
};

// Called after each workbook, in list order: index (1-based), count, path.
using ProgressCallback = std::function<void(int, int, const std::string&)>;

// Runs the batch. The records of each workbook (its changed comments, then its own record with
// its failures) reach `observer` in list order, one call at a time, from whichever worker thread
// completes the workbook next in line; progress, when given, after each workbook. A worker keeps
// a workbook's records only until its turn comes, and starts no workbook more than a few places
// ahead of the next one in line, so memory does not grow with the batch.
void runBatch(const std::vector<std::string>& workbooks, const BatchOptions& options,
              replace::RunObserver& observer, const ProgressCallback& progress = {});

}  // namespace cli
