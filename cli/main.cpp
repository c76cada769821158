// vellumark-cli: replaces text in the comments of many workbooks and saves each into a results
// folder under its own file name.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

#include "cli/batch.h"
#include "cli/formatter.h"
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
    std::string reportFile;
    bool verbose = false;

    app.add_flag("--match-case", options.matchCase, "Find only comments whose letter case matches");
    auto* find = app.add_option("--find", options.findText, "Text to find");
    auto* replacement =
        app.add_option("--replace", options.replaceText, "Text to put in its place (may be empty)");
    auto* sets = app.add_option("--sets", setsFile, "Sets file: one find/replace set a line");
    app.add_option("--separator", separator, "Separator of the sets file (default ::)");
    app.add_option("--out", options.resultsFolder, "Folder the processed workbooks are saved to")->required();
    app.add_option("--jobs", jobs, "Workbooks processed at once (default: the number of cores)")
        ->check(CLI::Range(1u, 256u));
    app.add_flag("--dry-run", options.dryRun,
                 "Do everything but write: no result and no temporary file; the summary and the "
                 "report say what would change");
    app.add_option("--report", reportFile,
                   "Write a JSON Lines report to FILE (- for standard output): one object per changed "
                   "comment, per workbook and a closing summary")
        ->type_name("FILE");
    app.add_flag("--verbose", verbose, "Name the step and procedure of each failure");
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

    const auto start = std::chrono::steady_clock::now();
    // The same checks, in the same order, as the desktop run.
    std::vector<std::string> workbooks = cli::collectWorkbooks(paths);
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

    cli::FormatterList formatters;
    std::ofstream reportStream;
    if (!reportFile.empty()) {
        std::ostream* report = &std::cout;
        if (reportFile != "-") {
            reportStream.open(reportFile, std::ios::binary | std::ios::trunc);
            if (!reportStream) return usageError("vellumark-cli: " + reportFile + ": cannot be written");
            report = &reportStream;
        }
        formatters.add(std::make_unique<cli::JsonLinesFormatter>(*report));
    }
    const bool showProgress = ::isatty(STDERR_FILENO);
    formatters.add(std::make_unique<cli::TextFormatter>(std::cerr, verbose, showProgress));

    auto progress = [&](int i, int n, const std::string& path) {
        if (!showProgress) return;
        std::cerr << "\r\033[K[" << i << "/" << n << "] " << replace::FileNameFromPath(path) << std::flush;
        if (i == n) std::cerr << "\r\033[K" << std::flush;
    };
    cli::runBatch(workbooks, options, formatters, progress);

    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    formatters.finished(formatters.tally(), elapsed.count(), options.dryRun);
    if (reportStream.is_open()) {
        reportStream.close();
        if (!reportStream) {
            std::cerr << "vellumark-cli: " << reportFile << ": the report could not be written completely\n";
            return 1;
        }
    }
    return formatters.tally().failed == 0 ? 0 : 1;
}
