#include "cli/batch.h"

#include <algorithm>
#include <atomic>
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

struct Result {
    replace::WorkbookOutcome outcome;
    std::vector<std::string> reports;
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

BatchSummary runBatch(const std::vector<std::string>& workbooks, const BatchOptions& options,
                      std::ostream& errors, const ProgressCallback& progress) {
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

    const std::size_t n = workbooks.size();
    std::vector<Result> results(n);
    std::mutex mutex;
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

    // Results are reported in list order: whichever thread completes the next workbook in line
    // reports it and every completed one after it. The calling thread works too.
    BatchSummary summary;
    std::size_t nextToReport = 0;
    auto reportReady = [&] {
        while (nextToReport < n && results[nextToReport].done) {
            const Result& r = results[nextToReport];
            for (const auto& report : r.reports) errors << forTerminal(report) << "\n\n";
            if (r.outcome.saved) ++summary.written;
            summary.commentsChanged += r.outcome.commentsChanged;
            if (!r.reports.empty()) ++summary.failed;
            ++nextToReport;
            if (progress)
                progress(static_cast<int>(nextToReport), static_cast<int>(n), workbooks[nextToReport - 1]);
        }
    };
    auto worker = [&] {
        while (true) {
            std::size_t i = next.fetch_add(1);
            if (i >= n) return;
            CollectingReporter reporter;
            replace::Steps steps(reporter, replace::tags::kForm1PushButton7);
            replace::WorkbookOutcome outcome;
            if (!claimError[i].empty()) {
                // Refused before anything is opened: report it at the save step.
                steps.at(130, [&] { throw std::runtime_error(claimError[i]); });
            } else {
                // Every target was claimed above.
                outcome = replace::processWorkbook(steps, reporter, workbooks[i], settings,
                                                   replace::TargetGuard::passingAll());
            }
            std::lock_guard<std::mutex> lock(mutex);
            results[i] = {outcome, std::move(reporter.reports), true};
            reportReady();
        }
    };

    unsigned jobs =
        std::max(1u, std::min<unsigned>(options.jobs, static_cast<unsigned>(std::max<std::size_t>(n, 1))));
    std::vector<std::thread> threads;
    for (unsigned j = 1; j < jobs; ++j) threads.emplace_back(worker);
    worker();
    for (auto& t : threads) t.join();
    errors.flush();
    return summary;
}

}  // namespace cli
