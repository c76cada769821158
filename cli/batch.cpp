#include "cli/batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>

#include "cli/orderedwork.h"
#include "replace/errorreport.h"
#include "replace/paths.h"
#include "replace/resultorigin.h"
#include "replace/resultplan.h"
#include "replace/tags.h"
#include "replace/workbookrun.h"
#include "spreadsheet/io/fileio.h"

namespace cli {

namespace {

// A workbook's changed comments until its turn: handed straight on when the batch has one job
// (its turn is always now), kept otherwise.
class PendingChanges : public replace::RunObserver {
  public:
    PendingChanges(bool wanted, replace::RunObserver* direct) : wanted_(wanted), direct_(direct) {}
    bool wantsComments() const override { return wanted_; }
    void commentChanged(const replace::CommentChange& change) override {
        if (direct_) {
            direct_->commentChanged(change);
        } else {
            changes.push_back(change);
        }
    }
    // The workbook's own record is made by the batch, which also has the failures.
    void workbookFinished(const replace::WorkbookRecord&) override {}

    std::vector<replace::CommentChange> changes;

  private:
    bool wanted_;
    replace::RunObserver* direct_;
};

// One workbook of the window: taken from the source in list order, reported in list order.
struct Slot {
    enum Kind { kProcess, kProblem, kRefused, kSkipped, kRepeat };
    int index = 0;
    BatchItem item;
    Kind kind = kProcess;
    replace::ResultPlanner::LookedUp looked;
    replace::ResultDecision decision;
    std::string message;      // kProblem: what is wrong (without the path); kRefused: the refusal
    std::string originClash;  // the result there now came from another workbook (see resultorigin.h)
    std::vector<replace::CommentChange> changes;
    replace::WorkbookRecord record;
    std::vector<spreadsheet::CommitGroup::Ticket> commits;  // its result, until committed
};

// Workbooks whose results wait for their group's commit, in list order: each is reported once its
// result is there, so no record says "saved" before the result could be found after a power cut.
class AwaitingCommit {
  public:
    AwaitingCommit(spreadsheet::CommitGroup* group, std::size_t most, std::function<void(Slot&)> report)
        : group_(group), most_(most), report_(std::move(report)) {}

    void add(Slot&& slot) {
        if (!group_ || (slot.commits.empty() && waiting_.empty())) {
            report_(slot);
            return;
        }
        waiting_.push_back(std::move(slot));
        reportCommitted(waiting_.size() > most_);
    }
    // Reports every workbook still waiting, committing what remains.
    void finish() {
        if (group_) group_->commit();
        while (!waiting_.empty()) reportFront();
    }

  private:
    void reportCommitted(bool full) {
        while (!waiting_.empty()) {
            Slot& front = waiting_.front();
            const bool ready = std::all_of(front.commits.begin(), front.commits.end(),
                                           [&](auto ticket) { return group_->committed(ticket); });
            if (!ready && !full) return;
            reportFront();
            full = false;
        }
    }
    void reportFront() {
        Slot& slot = waiting_.front();
        for (spreadsheet::CommitGroup::Ticket ticket : slot.commits) {
            try {
                group_->wait(ticket);
            } catch (...) {
                // Not there after all: the workbook failed at its save.
                replace::FailureLog log;
                log.report(replace::tags::kForm1PushButton7, 130,
                           replace::describe(std::current_exception()));
                for (auto& failure : log.failures) slot.record.failures.push_back(std::move(failure));
                slot.record.saved = false;
                slot.record.status = replace::workbookStatus(false, slot.record.commentsChanged, true);
            }
        }
        report_(slot);
        waiting_.pop_front();
    }

    spreadsheet::CommitGroup* group_;
    std::size_t most_;
    std::function<void(Slot&)> report_;
    std::deque<Slot> waiting_;
};

std::string fromWhere(const BatchItem& item) {
    return item.origin.empty() ? std::string() : " (" + item.origin + ")";
}

// Each folder a batch writes to is cleared once of the temporary files that killed runs left.
class StaleSweep {
  public:
    void folderOf(const std::string& target) {
        std::string folder = std::filesystem::path(target).parent_path().string();
        if (folder.empty()) folder = ".";
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!swept_.insert(folder).second) return;
        }
        spreadsheet::removeStaleTemporaries(folder);
    }

  private:
    std::mutex mutex_;
    std::set<std::string> swept_;
};

}  // namespace

spreadsheet::MatchOptions BatchOptions::matchOptions() const {
    spreadsheet::MatchOptions options;
    options.matchCase = matchCase;
    options.wholeWords = wholeWords;
    options.regex = regex;
    options.anyCase = anyCase;
    options.regexTimeLimit = regexTimeLimit;
    return options;
}

RunSummary runBatch(PathSource& source, const BatchOptions& options, Formatter& out,
                    const ProgressCallback& progress) {
    replace::ResultRules rules;
    rules.resultsFolder = options.resultsFolder;
    rules.keepTree = options.keepTree;
    rules.base = options.base;
    rules.inPlace = options.inPlace;
    rules.existing =
        options.skipExisting ? replace::ExistingResults::Skip : replace::ExistingResults::Replace;
    rules.protectedFiles = options.protectedFiles;
    replace::ResultPlanner planner(std::move(rules));
    for (const std::string& path : options.listedAhead) planner.listAhead(path);
    replace::RunSettings settings;
    settings.tab = options.useSets ? replace::RunTab::Sets : replace::RunTab::SinglePair;
    settings.findText = options.findText;
    settings.replaceText = options.replaceText;
    settings.sets = &options.sets;
    const spreadsheet::MatchOptions match = options.matchOptions();
    settings.options = [match] { return match; };
    settings.resultsFolder = options.resultsFolder;
    settings.skipStepsAfterFailedOpen = true;
    settings.dryRun = options.dryRun;
    settings.passwords = options.passwords;
    settings.fitBoxes = options.fitBoxes;
    settings.saveOnlyWhenClean = true;
    settings.noticesApart = true;
    std::optional<replace::JournalWriter> journal;
    const spreadsheet::CommitGroup::Limits groupLimits;
    std::optional<spreadsheet::CommitGroup> commits;
    if (!options.dryRun && options.durability == spreadsheet::Durability::Group) {
        commits.emplace(groupLimits);
        settings.commits = &*commits;
        settings.commitLater = true;
    }
    settings.durability = options.durability;
    if (!options.dryRun) {
        journal.emplace(options.resultsFolder, options.backups);
        journal->setCommitGroup(settings.commits);
        settings.journal = &*journal;
    }

    const unsigned jobs = std::max(1u, options.jobs);
    // Counted by the taker, read by the reporter; the total is known once the source has ended.
    std::atomic<int> taken{0}, total{0};
    RunSummary summary;
    StaleSweep sweep;
    // A folder made for a result that then was not saved is removed again. Saving into a folder
    // holds it shared, removing it exclusively, so no folder goes while another save needs it.
    std::shared_mutex madeFolders;

    OrderedSteps<Slot> steps;
    steps.take = [&](Slot& slot) {
        std::optional<BatchItem> item = source.next();
        if (!item) {
            total = taken.load();
            return false;
        }
        slot.item = std::move(*item);
        if (slot.item.problem.empty()) slot.index = ++taken;
        return true;
    };

    // The checks that need no workbook opened come in two halves. First what takes system calls
    // (is the file readable, which file is it, where does its result go), looked up by several
    // jobs at once; then, in list order, the decision, which only compares what was looked up.
    steps.lookUp = [&](Slot& slot) {
        const BatchItem& item = slot.item;
        if (!item.problem.empty()) return;
        // A path that cannot be opened is named in full here; the engine's report names the file only.
        if (::faccessat(AT_FDCWD, item.path.c_str(), R_OK, AT_EACCESS) != 0) {
            slot.kind = Slot::kProblem;
            slot.message = std::string("cannot read the workbook: ") + std::strerror(errno) + fromWhere(item);
            return;
        }
        slot.looked = planner.lookUp({item.path, item.folder});
        if (!slot.looked.problem.empty()) slot.looked.problem += fromWhere(item);
        // A result there now that another workbook made (in this run's folder by another run).
        const auto& ids = slot.looked;
        if (ids.exists && !ids.target.empty() && ids.targetIds.file != ids.sourceIds.file) {
            slot.originClash =
                replace::originClash(ids.target, item.path, options.skipExisting ? "passed over" : "saved");
        }
    };
    steps.decide = [&](Slot& slot) {
        if (!slot.item.problem.empty()) {
            slot.kind = Slot::kProblem;
            return;
        }
        if (slot.kind == Slot::kProblem) return;
        if (!planner.addSource(slot.looked, slot.decision)) {
            slot.kind = Slot::kRepeat;
            return;
        }
        slot.decision = planner.decide(slot.looked);
        switch (slot.decision.action) {
            case replace::ResultAction::Refuse:
                // No place in the results folder at all is a problem of the row; a place that
                // may not be written is refused at the save step.
                slot.kind = slot.looked.problem.empty() ? Slot::kRefused : Slot::kProblem;
                slot.message = slot.decision.why;
                break;
            case replace::ResultAction::SkipExisting:
                slot.kind = Slot::kSkipped;
                break;
            default:
                break;
        }
        // The report file listed as a workbook is not read: it is being written.
        if (!options.reportIdentity.empty() && slot.looked.sourceIds.file == options.reportIdentity) {
            slot.kind = Slot::kProblem;
            slot.message = "not read: it is the report file of this run" + fromWhere(slot.item);
            return;
        }
        // A result another workbook made is neither replaced nor taken as this one's.
        if (!slot.originClash.empty() && (slot.kind == Slot::kProcess || slot.kind == Slot::kSkipped)) {
            slot.kind = Slot::kRefused;
            slot.message = slot.originClash;
        }
    };

    steps.work = [&](Slot& slot) {
        replace::WorkbookOutcome outcome;
        outcome.target = slot.decision.target;
        switch (slot.kind) {
            case Slot::kProcess:
            case Slot::kRefused: {
                replace::FailureLog failures;
                replace::Steps s(failures, replace::tags::kForm1PushButton7);
                // Handed on at once only when the workbook's record follows at once.
                PendingChanges changes(out.wantsComments(), jobs == 1 && !commits ? &out : nullptr);
                std::vector<std::string> made;
                std::shared_lock<std::shared_mutex> saving(madeFolders, std::defer_lock);
                if (slot.kind == Slot::kRefused) {
                    // Refused before anything is opened: report it at the save step.
                    s.at(130, [&] { throw std::runtime_error(slot.message); });
                } else {
                    replace::RunSettings own = settings;
                    own.beforeSave = [&](const std::string& writeTo) {
                        saving.lock();
                        made = planner.makeFolders({slot.item.path, slot.item.folder});
                        sweep.folderOf(writeTo);
                        // Looked at again: another run may have saved there meanwhile.
                        if (!replace::SameFile(slot.item.path, writeTo)) {
                            const std::string clash = replace::originClash(writeTo, slot.item.path, "saved");
                            if (!clash.empty())
                                throw replace::NamedFailure(replace::FileNameFromPath(writeTo), clash);
                        }
                    };
                    // The result carries its source's name, and replaces a file only when that file
                    // came from no other workbook, looked at as it takes its name: another run may
                    // save into the folder meanwhile, also while this result waits for its group.
                    std::optional<spreadsheet::SaveConditions> conditions;
                    if (slot.decision.action != replace::ResultAction::ReplaceOriginal)
                        conditions.emplace(replace::originRules(slot.item.path));
                    // The target was claimed in decide().
                    outcome = replace::processWorkbook(s, failures, slot.item.path, own,
                                                       replace::TargetGuard::passingAll(),
                                                       slot.decision.target, &changes);
                }
                if (saving.owns_lock()) saving.unlock();
                if (!outcome.saved && !made.empty()) {
                    std::unique_lock<std::shared_mutex> removing(madeFolders);
                    replace::ResultPlanner::removeFolders(made);
                }
                slot.changes = std::move(changes.changes);
                slot.commits = outcome.commits;
                slot.record = replace::workbookRecord(slot.item.path, outcome, std::move(failures.failures),
                                                      options.dryRun);
                break;
            }
            case Slot::kSkipped:
                slot.record = replace::workbookRecord(slot.item.path, outcome, {}, options.dryRun);
                slot.record.reason = slot.decision.why;
                break;
            case Slot::kRepeat:
                outcome.target.clear();
                slot.record = replace::workbookRecord(slot.item.path, outcome, {}, options.dryRun);
                slot.record.reason = slot.decision.why;
                break;
            case Slot::kProblem:
                // A workbook that cannot be read or has no place in the results folder.
                if (slot.item.problem.empty()) {
                    slot.record = replace::workbookRecord(slot.item.path, outcome, {{"", 0, slot.message}},
                                                          options.dryRun);
                }
                break;
        }
    };

    auto report = [&](Slot& slot) {
        if (!slot.item.problem.empty()) {
            out.problem(slot.item.path, slot.item.problem);
            ++summary.problems;
            return;
        }
        for (const auto& change : slot.changes) out.commentChanged(change);
        out.workbookFinished(slot.record);
        summary.workbooks.workbookFinished(slot.record);
        if (progress) progress(slot.index, total.load(), slot.item.path);
    };
    AwaitingCommit awaiting(settings.commits, groupLimits.files, report);
    steps.report = [&](Slot& slot) { awaiting.add(std::move(slot)); };

    summary.stopped = runOrdered(jobs, std::max<std::size_t>(16, 8 * jobs), steps, options.stop);
    awaiting.finish();
    if (journal) summary.journal = journal->path();
    return summary;
}

}  // namespace cli
