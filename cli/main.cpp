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
    app.add_flag("--whole-word", options.wholeWords,
                 "Match whole words only: no letter, digit or underscore right before or after");
    app.add_flag("--regex", options.regex,
                 "The find texts are regular expressions (ICU); replacements may use $1, ${name}, \\$");
    app.add_flag("--any-case", options.anyCase,
                 "Replace every occurrence whatever its letter case (without --match-case)");
    auto* find = app.add_option("--find", options.findText, "Text to find");
    auto* replacement =
        app.add_option("--replace", options.replaceText, "Text to put in its place (may be empty)");
    auto* sets = app.add_option("--sets", setsFile, "Sets file: one find/replace set a line");
    app.add_option("--separator", separator, "Separator of the sets file (default ::)");
    app.add_option("--out", options.resultsFolder, "Folder the processed workbooks are saved to")->required();
    app.add_option("--jobs", jobs, "Workbooks processed at once (default: the number of cores)")
        ->check(CLI::Range(1u, 256u));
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
    // An invalid regular expression is refused before any workbook is touched.
    const std::string problem =
        options.useSets
            ? replace::PatternProblem(options.sets, options.matchOptions())
            : replace::PatternProblem(options.findText, options.replaceText, options.matchOptions());
    if (!problem.empty()) return usageError(problem);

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
