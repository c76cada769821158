#include "cli/batch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "filelist/extension.h"
#include "replace/errorreport.h"
#include "replace/paths.h"
#include "replace/tags.h"
#include "replace/workbookrun.h"

namespace cli {
namespace fs = std::filesystem;

namespace {

void walkFolder(const fs::path& folder, std::vector<std::string>& out) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        entries.push_back(*it);
    }
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const auto& entry : entries) {
        std::string name = entry.path().filename().string();
        std::error_code e;
        if (entry.is_symlink(e) && entry.is_directory(e)) continue;  // no cycles through links
        if (entry.is_directory(e)) {
            walkFolder(entry.path(), out);
        } else if (entry.is_regular_file(e) && !name.starts_with("~") &&
                   filelist::HasAcceptedExtension(name)) {
            out.push_back(entry.path().string());
        }
    }
}

// The records of one workbook until its turn: handed straight on when the batch has one job (its
// turn is always now), kept otherwise.
class WorkbookRecords : public replace::RunObserver {
  public:
    explicit WorkbookRecords(replace::RunObserver* direct) : direct_(direct) {}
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
    replace::RunObserver* direct_;
};

struct Result {
    std::vector<replace::CommentChange> changes;
    replace::WorkbookRecord record;
    bool done = false;
};

}  // namespace

std::vector<std::string> collectWorkbooks(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) {
        std::error_code ec;
        if (fs::is_directory(p, ec)) {
            walkFolder(p, out);
        } else {
            out.push_back(p);
        }
    }
    return out;
}

void runBatch(const std::vector<std::string>& workbooks, const BatchOptions& options,
              replace::RunObserver& observer, const ProgressCallback& progress) {
    replace::TargetGuard guard(workbooks);
    replace::RunSettings settings;
    settings.tab = options.useSets ? 1 : 0;
    settings.findText = options.findText;
    settings.replaceText = options.replaceText;
    settings.sets = &options.sets;
    const bool matchCase = options.matchCase;
    settings.matchCase = [matchCase] { return matchCase; };
    settings.resultsFolder = options.resultsFolder;
    settings.skipStepsAfterFailedOpen = true;
    settings.dryRun = options.dryRun;

    const std::size_t n = workbooks.size();
    std::vector<Result> results(n);
    std::mutex mutex;
    std::condition_variable reported;
    std::atomic<std::size_t> next{0};

    // The target guard decides by list order, so that which workbook wins a clash of names never
    // depends on thread timing: claims are made up front, in order.
    std::vector<std::string> claimError(n);
    for (std::size_t i = 0; i < n; ++i) {
        try {
            guard.claim(workbooks[i], replace::TargetPath(options.resultsFolder, workbooks[i]));
        } catch (const std::exception& e) {
            claimError[i] = e.what();
        }
    }

    const unsigned jobs =
        std::max(1u, std::min<unsigned>(options.jobs, static_cast<unsigned>(std::max<std::size_t>(n, 1))));
    // How far a worker may run ahead of the next workbook in line.
    const std::size_t window = 4 * static_cast<std::size_t>(jobs);

    // Results are reported in list order: whichever thread completes the next workbook in line
    // reports it and every completed one after it. The calling thread works too.
    std::size_t nextToReport = 0;
    auto reportReady = [&] {
        while (nextToReport < n && results[nextToReport].done) {
            Result r = std::move(results[nextToReport]);
            results[nextToReport] = Result{};
            for (const auto& change : r.changes) observer.commentChanged(change);
            observer.workbookFinished(r.record);
            ++nextToReport;
            if (progress)
                progress(static_cast<int>(nextToReport), static_cast<int>(n), workbooks[nextToReport - 1]);
        }
        reported.notify_all();
    };
    auto worker = [&] {
        while (true) {
            std::size_t i = next.fetch_add(1);
            if (i >= n) return;
            if (jobs > 1) {
                std::unique_lock<std::mutex> lock(mutex);
                reported.wait(lock, [&] { return i < nextToReport + window; });
            }
            replace::FailureLog failures;
            replace::Steps steps(failures, replace::tags::kForm1PushButton7);
            WorkbookRecords records(jobs == 1 ? &observer : nullptr);
            replace::WorkbookOutcome outcome;
            if (!claimError[i].empty()) {
                // Refused before anything is opened: report it at the save step.
                outcome.target = replace::TargetPath(options.resultsFolder, workbooks[i]);
                steps.at(130, [&] { throw std::runtime_error(claimError[i]); });
            } else {
                replace::TargetGuard unguarded({});
                outcome =
                    replace::processWorkbook(steps, failures, workbooks[i], settings, unguarded, &records);
            }
            std::lock_guard<std::mutex> lock(mutex);
            results[i].changes = std::move(records.changes);
            results[i].record =
                replace::workbookRecord(workbooks[i], outcome, std::move(failures.failures), options.dryRun);
            results[i].done = true;
            reportReady();
        }
    };

    std::vector<std::thread> threads;
    for (unsigned j = 1; j < jobs; ++j) threads.emplace_back(worker);
    worker();
    for (auto& t : threads) t.join();
}

}  // namespace cli
