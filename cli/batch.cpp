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

// Turns the report's CR LF and lone CR into line ends a terminal shows.
std::string forTerminal(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

class CollectingReporter : public replace::ErrorReporter {
  public:
    void showErrorReport(const std::string& tag, int step, const std::string& description) override {
        reports.push_back(replace::errorReportText(description, tag, step));
    }
    std::vector<std::string> reports;
};

// One workbook of the window: taken from the source in list order, reported in list order.
struct Slot {
    enum Kind { kProcess, kProblem, kRefused, kSkipped, kRepeat };
    int index = 0;
    BatchItem item;
    Kind kind = kProcess;
    std::string target;
    std::string message;  // kProblem: the line to print; kRefused: the guard's refusal
    replace::WorkbookOutcome outcome;
    std::vector<std::string> reports;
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

std::vector<std::string> collectWorkbooks(const std::vector<std::string>& paths,
                                          const std::string& resultsFolder) {
    ArgumentSource source(paths, resultsFolder);
    std::vector<std::string> out;
    while (auto item = source.next()) out.push_back(item->path);
    return out;
}

BatchSummary runBatch(PathSource& source, const BatchOptions& options, std::ostream& errors,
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

    const unsigned jobs = std::max(1u, options.jobs);
    const std::size_t windowSize = std::max<std::size_t>(16, 8 * jobs);
    std::mutex mutex;
    std::condition_variable roomInWindow;
    std::deque<Slot> window;  // references to its elements survive push_back and pop_front
    bool exhausted = false;
    int taken = 0;
    BatchSummary summary;

    // Whoever completes the workbook at the front of the window reports it and every completed
    // one after it. Called with the mutex held.
    auto reportReady = [&] {
        bool popped = false;
        while (!window.empty() && window.front().done) {
            const Slot& r = window.front();
            switch (r.kind) {
                case Slot::kProblem:
                    errors << "vellumark-cli: " << r.message << "\n";
                    ++summary.failed;
                    break;
                case Slot::kSkipped:
                    ++summary.skipped;
                    break;
                case Slot::kRepeat:
                    break;
                default:
                    for (const auto& report : r.reports) errors << forTerminal(report) << "\n\n";
                    if (r.outcome.saved) ++summary.written;
                    summary.commentsChanged += r.outcome.commentsChanged;
                    if (!r.reports.empty()) ++summary.failed;
            }
            if (progress && r.item.problem.empty() && r.kind != Slot::kRepeat)
                progress(r.index, 0, r.item.path);
            window.pop_front();
            popped = true;
        }
        if (popped) roomInWindow.notify_all();
    };

    // Decides, in list order, what becomes of an item: the checks that need no workbook opened.
    auto prepare = [&](Slot& slot) {
        const BatchItem& item = slot.item;
        if (!item.problem.empty()) {
            slot.kind = Slot::kProblem;
            slot.message = item.path + ": " + item.problem;
            return;
        }
        // A path that cannot be opened is named in full here; the engine's report names the file only.
        const int fd = ::open(item.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            slot.kind = Slot::kProblem;
            slot.message =
                item.path + ": cannot read the workbook: " + std::strerror(errno) + fromWhere(item);
            return;
        }
        ::close(fd);
        if (!guard.addSource(item.path)) {
            // The same file again, under this name or another: passed over without a word.
            slot.kind = Slot::kRepeat;
            --summary.workbooks;
            return;
        }
        try {
            slot.target = mapper.target(item);
        } catch (const std::exception& e) {
            slot.kind = Slot::kProblem;
            slot.message = item.path + ": " + e.what() + fromWhere(item);
            return;
        }
        try {
            guard.claim(item.path, slot.target);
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
                ++summary.workbooks;
            }
            prepare(slot);
            if (slot.kind == Slot::kProcess || slot.kind == Slot::kRefused) {
                lock.unlock();
                CollectingReporter reporter;
                replace::Steps steps(reporter, replace::tags::kForm1PushButton7);
                replace::WorkbookOutcome outcome;
                if (slot.kind == Slot::kRefused) {
                    // Refused before anything is opened: report it at the save step.
                    steps.at(130, [&] { throw std::runtime_error(slot.message); });
                } else {
                    // The target was claimed in prepare().
                    outcome = replace::processWorkbook(steps, reporter, slot.item.path, settings,
                                                       replace::TargetGuard::passingAll(), slot.target);
                }
                lock.lock();
                slot.outcome = outcome;
                slot.reports = std::move(reporter.reports);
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
    errors.flush();
    return summary;
}

}  // namespace cli
