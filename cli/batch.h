// The batch behind vellumark-cli: a replacement run over the workbooks a path source yields, on
// several threads, with results identical to a sequential run. The source is read as the batch
// goes, and only a small window of workbooks is in flight, so memory does not grow with the
// length of the list.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "cli/formatter.h"
#include "cli/pathsource.h"
#include "replace/backup.h"
#include "replace/commentreplace.h"
#include "spreadsheet/io/durability.h"

namespace cli {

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
    bool keepTree = false;      // see replace::TargetMapper
    std::string base;           // see replace::TargetMapper
    bool skipExisting = false;  // a workbook whose result exists is passed over
    // A workbook whose result would replace its original (the results folder is its folder) is
    // saved over it; without this it is refused.
    bool inPlace = false;
    // Workbooks named before the batch starts (files given as arguments): no result may replace
    // one of them, also before its turn comes.
    std::vector<std::string> listedAhead;
    // Files no result may replace (the report file).
    std::vector<std::string> protectedFiles;
    bool dryRun = false;    // everything but writing the results
    bool fitBoxes = false;  // grow the boxes of changed notes so their whole text shows
    // How the files a run replaces are kept (none by default); a run that replaces files writes a
    // journal into the results folder either way, so it can be undone.
    replace::BackupPolicy backups;
    // How results are made durable. With Group a workbook is reported once its result is
    // committed; a result whose commit failed is reported as not saved.
    spreadsheet::Durability durability = spreadsheet::Durability::Group;
    // When set and true, no further workbook is started; those under way are finished.
    const std::atomic<bool>* stop = nullptr;
    // Asked for the passwords of protected workbooks (from several threads); none: they fail.
    spreadsheet::PasswordSource* passwords = nullptr;

    spreadsheet::MatchOptions matchOptions() const;
};

// Called after each workbook, in list order: index (1-based), count (0: not known yet, while the
// source has not ended), path.
using ProgressCallback = std::function<void(int, int, const std::string&)>;

// Runs the batch. Its records reach `out` in list order, one call at a time, from whichever worker
// thread completes the item next in line: each workbook's changed comments, then the workbook's
// own record with its failures (a workbook passed over, by --skip-existing or as the same file as
// an earlier one, is "passed-over" with the reason), and a problem for a path that names no
// workbook (a folder that cannot be read). A workbook with a failure leaves no result. A worker keeps a
// workbook's records only until its turn comes. Progress, when given, after each workbook. The summary's
// seconds and dryRun are the caller's to fill in.
RunSummary runBatch(PathSource& source, const BatchOptions& options, Formatter& out,
                    const ProgressCallback& progress = {});

}  // namespace cli
