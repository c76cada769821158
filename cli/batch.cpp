#include "cli/batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "cli/targetmap.h"
#include "replace/errorreport.h"
#include "replace/tags.h"
#include "replace/workbookrun.h"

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
    std::uint64_t turn = 0;  // place in list order, problems included
    replace::TargetGuard::Identities source, targetIds;
    std::string target;
    std::string targetProblem;  // why the row has no place in the results folder
    std::string message;        // kProblem: what is wrong (without the path); kRefused: the guard's refusal
    std::vector<replace::CommentChange> changes;
    replace::WorkbookRecord record;
    bool done = false;
};

std::string fromWhere(const BatchItem& item) {
    return item.origin.empty() ? std::string() : " (" + item.origin + ")";
}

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
    replace::TargetGuard guard({}, options.inPlace);
    const TargetMapper mapper(options.resultsFolder, options.keepTree, options.base);
    replace::RunSettings settings;
    settings.tab = options.useSets ? 1 : 0;
    settings.findText = options.findText;
    settings.replaceText = options.replaceText;
    settings.sets = &options.sets;
    const spreadsheet::MatchOptions match = options.matchOptions();
    settings.options = [match] { return match; };
    settings.resultsFolder = options.resultsFolder;
    settings.skipStepsAfterFailedOpen = true;
    settings.dryRun = options.dryRun;
    settings.fitBoxes = options.fitBoxes;

    const unsigned jobs = std::max(1u, options.jobs);
    const std::size_t windowSize = std::max<std::size_t>(16, 8 * jobs);
    std::mutex mutex;
    std::condition_variable roomInWindow;
    std::deque<Slot> window;  // references to its elements survive push_back and pop_front
    bool exhausted = false;
    int taken = 0;
    std::uint64_t turns = 0, decided = 0;  // rows taken from the source, rows decided
    std::condition_variable yourTurn;

    auto lookUpTarget = [&](Slot& slot) {
        try {
            slot.target = mapper.target(slot.item);
            slot.targetIds = guard.identify(slot.target);
        } catch (const std::exception& e) {
            slot.targetProblem = e.what() + fromWhere(slot.item);
        }
    };
    RunSummary summary;

    // Whoever completes the workbook at the front of the window reports it and every completed
    // one after it. Called with the mutex held.
    auto reportReady = [&] {
        bool popped = false;
        while (!window.empty() && window.front().done) {
            const Slot& r = window.front();
            if (!r.item.problem.empty()) {
                out.problem(r.item.path, r.item.problem);
                ++summary.problems;
            } else if (r.kind != Slot::kRepeat) {
                // A file listed again is passed over without a word: it was processed once.
                for (const auto& change : r.changes) out.commentChanged(change);
                out.workbookFinished(r.record);
                summary.workbooks.workbookFinished(r.record);
            }
            if (progress && r.item.problem.empty() && r.kind != Slot::kRepeat)
                progress(r.index, 0, r.item.path);
            window.pop_front();
            popped = true;
        }
        if (popped) roomInWindow.notify_all();
    };

    // The checks that need no workbook opened come in two halves. First what takes system calls
    // (is the file readable, which file is it, where does its result go), looked up by several
    // jobs at once; then, in list order, the decision, which only compares what was looked up.
    auto lookUp = [&](Slot& slot) {
        const BatchItem& item = slot.item;
        if (!item.problem.empty()) return;
        // A path that cannot be opened is named in full here; the engine's report names the file only.
        if (::faccessat(AT_FDCWD, item.path.c_str(), R_OK, AT_EACCESS) != 0) {
            slot.kind = Slot::kProblem;
            slot.message = std::string("cannot read the workbook: ") + std::strerror(errno) + fromWhere(item);
            return;
        }
        slot.source = guard.identify(item.path);
        // With --keep-tree the mapping makes the result's folders: that waits for the decision,
        // so that a row passed over leaves none behind.
        if (!options.keepTree) lookUpTarget(slot);
    };
    auto decide = [&](Slot& slot) {
        if (!slot.item.problem.empty()) {
            slot.kind = Slot::kProblem;
            return;
        }
        if (slot.kind == Slot::kProblem) return;
        if (!guard.addSource(slot.source)) {
            // The same file again, under this name or another: passed over without a word.
            slot.kind = Slot::kRepeat;
            return;
        }
        if (options.keepTree) lookUpTarget(slot);
        if (!slot.targetProblem.empty()) {
            slot.kind = Slot::kProblem;
            slot.message = slot.targetProblem;
            return;
        }
        try {
            guard.claim(slot.source, slot.targetIds);
        } catch (const std::exception& e) {
            slot.kind = Slot::kRefused;
            slot.message = e.what();
            return;
        }
        struct stat st {};
        if (options.skipExisting && ::lstat(slot.target.c_str(), &st) == 0) slot.kind = Slot::kSkipped;
    };

    auto worker = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        while (true) {
            roomInWindow.wait(lock, [&] { return exhausted || window.size() < windowSize; });
            if (exhausted) return;
            if (options.stop && options.stop->load()) {
                summary.stopped = true;
                exhausted = true;
                roomInWindow.notify_all();
                return;
            }
            std::optional<BatchItem> item = source.next();
            if (!item) {
                exhausted = true;
                roomInWindow.notify_all();
                return;
            }
            Slot& slot = window.emplace_back();
            slot.item = std::move(*item);
            if (slot.item.problem.empty()) {
                slot.index = ++taken;
            }
            slot.turn = turns++;
            // The slot stays where it is while unlocked: only done slots leave the window.
            lock.unlock();
            lookUp(slot);
            lock.lock();
            yourTurn.wait(lock, [&] { return decided == slot.turn; });
            decide(slot);
            ++decided;
            yourTurn.notify_all();
            if (slot.kind == Slot::kProcess || slot.kind == Slot::kRefused) {
                lock.unlock();
                replace::FailureLog failures;
                replace::Steps steps(failures, replace::tags::kForm1PushButton7);
                PendingChanges changes(out.wantsComments(), jobs == 1 ? &out : nullptr);
                replace::WorkbookOutcome outcome;
                if (slot.kind == Slot::kRefused) {
                    // Refused before anything is opened: report it at the save step.
                    outcome.target = slot.target;
                    steps.at(130, [&] { throw std::runtime_error(slot.message); });
                } else {
                    // The target was claimed in prepare().
                    outcome =
                        replace::processWorkbook(steps, failures, slot.item.path, settings,
                                                 replace::TargetGuard::passingAll(), slot.target, &changes);
                }
                lock.lock();
                slot.changes = std::move(changes.changes);
                slot.record = replace::workbookRecord(slot.item.path, outcome, std::move(failures.failures),
                                                      options.dryRun);
            } else if (slot.kind == Slot::kSkipped) {
                replace::WorkbookOutcome outcome;
                outcome.target = slot.target;
                slot.record = replace::workbookRecord(slot.item.path, outcome, {}, options.dryRun);
            } else if (slot.kind == Slot::kProblem && slot.item.problem.empty()) {
                // A workbook that cannot be read or has no place in the results folder.
                replace::WorkbookOutcome outcome;
                outcome.target = slot.target;
                slot.record =
                    replace::workbookRecord(slot.item.path, outcome, {{"", 0, slot.message}}, options.dryRun);
            }
            slot.done = true;
            reportReady();
        }
    };

    std::vector<std::thread> threads;
    for (unsigned j = 1; j < jobs; ++j) threads.emplace_back(worker);
    worker();
    for (auto& t : threads) t.join();
    // A signal may also have cut a read of the list short, which looks like its end.
    if (options.stop && options.stop->load()) summary.stopped = true;
    return summary;
}

}  // namespace cli
