// One workbook of a replacement run: open it in a fresh engine instance, rewrite its comments,
// save it into the results folder and close it. Shared by the desktop run and the command line.
#pragma once

#include <functional>
#include <string>

#include "replace/commentreplace.h"
#include "replace/errorreport.h"
#include "replace/journal.h"
#include "replace/runrecord.h"
#include "replace/targetguard.h"
#include "spreadsheet/io/durability.h"

namespace replace {

// What a run replaces with: the single find/replace pair or the sets list (the window's first or
// second tab).
enum class RunTab { SinglePair, Sets };

struct RunSettings {
    RunTab tab = RunTab::SinglePair;
    std::string findText;                   // tab 0
    std::string replaceText;                // tab 0
    const FindReplaceSets* sets = nullptr;  // tab 1
    MatchOptionsSource options = [] { return spreadsheet::MatchOptions{}; };
    std::string resultsFolder;
    // After a workbook that cannot be opened, the desktop run goes through its remaining steps,
    // each reporting that there is no workbook; the command line skips them.
    bool skipStepsAfterFailedOpen = false;
    // A preview: every step as in a real run, except that the save writes nothing (no result,
    // no temporary file). The target is still checked and claimed, so a preview reports the
    // clashes the run would report.
    bool dryRun = false;
    // Asked for the password of a protected workbook; without one such workbooks fail to open.
    spreadsheet::PasswordSource* passwords = nullptr;
    // True for a protected workbook the one asked for its password passed over on purpose (the
    // window's Skip): it is then passed over, without a report. None: every such one fails.
    std::function<bool(const std::string&)> passedOver;
    // Grow the stored box of every note whose text changed so its whole text shows.
    bool fitBoxes = false;
    // The command line's rule: a workbook for which anything was reported before its save (a
    // comment that could not be rewritten, a warning of the rewrite) is not saved at all, so
    // that no result makes it look done and a rerun tries it again. With noticesApart, notices
    // do not count: the result they speak of is complete. The desktop run saves what it could and
    // reports the rest.
    bool saveOnlyWhenClean = false;
    // Notices (warnings that leave a result complete and right) go to outcome.notices rather than
    // being reported as failures at the save step like the other warnings.
    bool noticesApart = false;
    // Called just before the result is written (never in a dry run), with the path it is written
    // to; it may make the result's folders. A throw fails the save step.
    std::function<void(const std::string&)> beforeSave;
    // When given, a result that replaces an existing file is saved through it: the file gets its
    // backup (by the journal's policy) and the replacement is journalled, so the run can be undone.
    JournalWriter* journal = nullptr;
    // How the result is made durable (spreadsheet/io/durability.h). With Group and a group given,
    // the result is handed to the group; unless commitLater, the save step waits for its commit
    // (so several workers' results share one flush), and a failed commit fails the save.
    spreadsheet::Durability durability = spreadsheet::Durability::Each;
    spreadsheet::CommitGroup* commits = nullptr;
    // The caller waits for outcome.commits itself before it counts the result as saved.
    bool commitLater = false;
};

struct WorkbookOutcome {
    bool opened = false;
    bool saved = false;  // in a dry run: would have been saved
    int commentsChanged = 0;
    std::string target;
    bool passwordProtected = false;  // protected by a password to open (opened or not)
    bool passedOver = false;         // protected, and passed over by the one asked for its password
    std::vector<GrownBox> grownBoxes;
    // What the rewrites said about a saved result that is complete and right (a thread changed
    // whose placeholder note for older programs was left as it was): told, never failures.
    std::vector<Failure> notices;
    // Results handed to settings.commits and not yet waited for (commitLater).
    std::vector<spreadsheet::CommitGroup::Ticket> commits;
};

// Steps 118 to 142 of the run for the workbook at path; failures are reported with the tag of
// `steps` (the run's) and ReplaceAllCommentsCombo's own reports go to `reporter`, each naming
// the workbook. A result that replaces its original is written through a symbolic link at the
// target, so the link stays a link. Each changed comment goes to `observer` (when given) as the
// run makes it; the workbook's own record is the caller's to send (see workbookRecord), as it
// also knows the failures of its own steps.
WorkbookOutcome processWorkbook(Steps& steps, ErrorReporter& reporter, const std::string& path,
                                const RunSettings& settings, TargetGuard& guard,
                                RunObserver* observer = nullptr);
// The same, saving to `target` instead of the results folder under the workbook's file name.
WorkbookOutcome processWorkbook(Steps& steps, ErrorReporter& reporter, const std::string& path,
                                const RunSettings& settings, TargetGuard& guard, const std::string& target,
                                RunObserver* observer = nullptr);

// The record of a finished workbook.
WorkbookRecord workbookRecord(const std::string& path, const WorkbookOutcome& outcome,
                              std::vector<Failure> failures, bool dryRun);

// A reporter that names the workbook's file in every failure that names no file: every report
// about a workbook names it.
class NamingReporter : public ErrorReporter {
  public:
    explicit NamingReporter(ErrorReporter& inner, const std::string& path);
    void showErrorReport(const std::string& tag, int step, const std::string& description) override;
    void report(const std::string& tag, int step, const FailureText& failure) override;
    int reports() const { return reports_; }

  private:
    ErrorReporter& inner_;
    int reports_ = 0;
    std::string name_;
};

}  // namespace replace
