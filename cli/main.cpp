// vellumark-cli: replaces text in the comments of many workbooks and saves each into a results
// folder under its own file name.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <thread>

#include "cli/batch.h"
#include "replace/paths.h"
#include "sets/setsfile.h"

namespace {

constexpr int kExitUsage = 2;

int usageError(const std::string& message) {
    std::cerr << message << "\n";
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Finds and replaces text inside the cell comments (notes) of many workbooks at once and saves "
        "each processed workbook under its own file name into a results folder.",
        "vellumark-cli"};
    cli::BatchOptions options;
    std::string setsFile;
    std::string separator = "::";
    std::vector<std::string> paths;
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());

    app.add_flag("--match-case", options.matchCase, "Find only comments whose letter case matches");
    auto* find = app.add_option("--find", options.findText, "Text to find");
    auto* replacement =
        app.add_option("--replace", options.replaceText, "Text to put in its place (may be empty)");
    auto* sets = app.add_option("--sets", setsFile, "Sets file: one find/replace set a line");
    app.add_option("--separator", separator, "Separator of the sets file (default ::)");
    app.add_option("--out", options.resultsFolder, "Folder the processed workbooks are saved to")->required();
    app.add_option("--jobs", jobs, "Workbooks processed at once (default: the number of cores)")
        ->check(CLI::Range(1u, 256u));
    app.add_flag("--in-place", options.inPlace,
                 "Save a workbook over its original when the results folder is its own folder "
                 "(refused without this)");
    app.add_option("paths", paths, "Workbook files, or folders to search for workbooks");
    find->needs(replacement);
    replacement->needs(find);
    find->excludes(sets);
    sets->excludes(find);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? 0 : kExitUsage;
    }
    if (!*find && !*sets) return usageError("Give either --find and --replace, or --sets. See --help.");
    options.jobs = jobs;

    // The same checks, in the same order, as the desktop run.
    std::vector<std::string> workbooks = cli::collectWorkbooks(paths, options.resultsFolder);
    if (workbooks.empty()) return usageError("No files added.");
    if (!replace::FolderExists(options.resultsFolder)) {
        return usageError("Folder does not exist. Please select another folder.");
    }
    if (*sets) {
        options.useSets = true;
        if (separator.empty()) return usageError("You must enter separating character(s).");
        if (::access(setsFile.c_str(), R_OK) != 0) return usageError(setsFile + " not found.");
        try {
            for (auto& [f, r] : sets::ParseSetsText(sets::ReadFileText(setsFile), separator)) {
                options.sets.append(f, r);
            }
        } catch (const std::exception& e) {
            return usageError(e.what());
        }
        if (options.sets.count() == 0) return usageError("Please enter text to find.");
    } else if (options.findText.empty()) {
        return usageError("Please enter text to find.");
    }

    const bool showProgress = ::isatty(STDERR_FILENO);
    auto progress = [&](int i, int n, const std::string& path) {
        if (!showProgress) return;
        std::cerr << "\r\033[K[" << i << "/" << n << "] " << replace::FileNameFromPath(path) << std::flush;
        if (i == n) std::cerr << "\r\033[K" << std::flush;
    };
    cli::BatchSummary summary = cli::runBatch(workbooks, options, std::cerr, progress);

    std::cout << summary.written << " of " << workbooks.size() << " workbook(s) written to "
              << options.resultsFolder << ", " << summary.commentsChanged << " comment(s) changed, "
              << summary.failed << " with failures." << std::endl;
    return summary.failed == 0 ? 0 : 1;
}
