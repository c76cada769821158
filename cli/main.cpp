// vellumark-cli: replaces text in the comments of many workbooks and saves each into a results
// folder under its own file name (or, with --keep-tree, under its path in the source tree).
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>

#include "cli/batch.h"
#include "cli/formatter.h"
#include "cli/heap.h"
#include "replace/paths.h"
#include "replace/prerun.h"
#include "sets/setsfile.h"

namespace {

constexpr int kExitUsage = 2;

int usageError(const std::string& message) {
    std::cerr << message << "\n";
    return kExitUsage;
}

std::atomic<bool> interrupted{false};
int interruptSignal = 0;

// The first SIGINT or SIGTERM lets the workbooks under way finish and starts no more; a second
// one ends the program at once (the handler is reset on delivery).
extern "C" void onInterrupt(int signal) {
    interruptSignal = signal;
    interrupted = true;
}

void catchInterrupts() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    action.sa_flags = SA_RESETHAND;  // no SA_RESTART: a read of the list returns at once
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    cli::tuneHeap();
    CLI::App app{
        "Finds and replaces text inside the cell comments (notes) of many workbooks at once and saves "
        "each processed workbook under its own file name into a results folder.",
        "vellumark-cli"};
    cli::BatchOptions options;
    std::string setsFile;
    std::string separator = "::";
    std::vector<std::string> paths;
    std::string filesFrom;
    bool nulSeparated = false;
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    std::string reportFile;
    bool verbose = false;

    app.set_version_flag("--version", std::string("vellumark-cli ") + VELLUMARK_VERSION);
    app.add_flag("--match-case", options.matchCase, "Find only comments whose letter case matches");
    app.add_flag("--whole-word", options.wholeWords,
                 "Match whole words only: no letter, digit or underscore right before or after");
    app.add_flag("--regex", options.regex,
                 "The find texts are regular expressions (ICU); replacements may use $1, ${name}, \\$");
    app.add_flag("--any-case", options.anyCase,
                 "Replace every occurrence whatever its letter case (without --match-case)");
    app.add_flag("--fit-boxes", options.fitBoxes,
                 "Grow the box of every changed note so its whole text shows (never shrinks one)");
    auto* find = app.add_option("--find", options.findText, "Text to find");
    auto* replacement =
        app.add_option("--replace", options.replaceText, "Text to put in its place (may be empty)");
    auto* sets = app.add_option("--sets", setsFile, "Sets file: one find/replace set a line");
    app.add_option("--separator", separator, "Separator of the sets file (default ::)");
    app.add_option("--out", options.resultsFolder, "Folder the processed workbooks are saved to")->required();
    app.add_option("--jobs", jobs, "Workbooks processed at once (default: the number of cores)")
        ->check(CLI::Range(1u, 256u));
    app.add_option("--files-from", filesFrom,
                   "Read further workbook paths (or folders) from FILE, one a line; - reads standard input");
    app.add_flag("--null", nulSeparated,
                 "The --files-from list is separated by NUL characters (find -print0)");
    auto* keepTree = app.add_flag("--keep-tree", options.keepTree,
                                  "Save each result under its relative folder inside --out: relative to the "
                                  "folder argument it was found in, otherwise to --base");
    app.add_option("--base", options.base,
                   "With --keep-tree: the folder that files named directly or listed are relative to")
        ->needs(keepTree);
    app.add_flag("--skip-existing", options.skipExisting,
                 "Pass over a workbook whose result is already there (to resume an interrupted run)");
    app.add_flag("--in-place", options.inPlace,
                 "Save a workbook over its original when the results folder is its own folder "
                 "(refused without this)");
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

    cli::ChainSource chain;
    chain.add(std::make_unique<cli::ArgumentSource>(paths, options.resultsFolder));
    std::ifstream listFile;
    if (!filesFrom.empty()) {
        std::istream* in = &std::cin;
        std::string name = "standard input";
        if (filesFrom != "-") {
            listFile.open(filesFrom, std::ios::binary);
            if (!listFile) {
                return usageError("vellumark-cli: " + filesFrom +
                                  ": cannot read the file list: " + std::strerror(errno));
            }
            in = &listFile;
            name = filesFrom;
        }
        chain.add(std::make_unique<cli::ListSource>(*in, name, nulSeparated, options.resultsFolder));
    } else if (nulSeparated) {
        return usageError("--null applies to --files-from only. See --help.");
    }
    if (!options.base.empty() && !replace::FolderExists(options.base)) {
        return usageError("vellumark-cli: " + options.base + ": --base is not a folder");
    }

    // The same checks, in the same order, as the desktop run.
    using replace::RunRefusal;
    cli::LookaheadSource source(chain);
    if (replace::checkFiles(!source.empty()) != RunRefusal::None) return usageError("No files added.");
    if (replace::checkResultsFolder(options.resultsFolder) != RunRefusal::None) {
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
    }
    if (replace::checkFindText(options.useSets, options.findText, &options.sets) != RunRefusal::None) {
        return usageError("Please enter text to find.");
    }
    std::string problem;
    if (replace::checkPatterns(options.useSets, options.findText, options.replaceText, &options.sets,
                               options.matchOptions(), problem) != RunRefusal::None) {
        return usageError("vellumark-cli: " + (options.useSets ? setsFile + ": " : "") + problem);
    }

    cli::FormatterList formatters;
    std::ofstream reportStream;
    if (!reportFile.empty()) {
        std::ostream* report = &std::cout;
        if (reportFile != "-") {
            reportStream.open(reportFile, std::ios::binary | std::ios::trunc);
            if (!reportStream) {
                return usageError("vellumark-cli: " + reportFile +
                                  ": cannot write the report: " + std::strerror(errno));
            }
            report = &reportStream;
        }
        formatters.add(std::make_unique<cli::JsonLinesFormatter>(*report));
    }
    const bool showProgress = ::isatty(STDERR_FILENO);
    formatters.add(std::make_unique<cli::TextFormatter>(std::cerr, verbose, showProgress));

    auto progress = [&](int i, int, const std::string& path) {
        if (!showProgress) return;
        std::cerr << "\r\033[K[" << i << "] " << replace::FileNameFromPath(path) << std::flush;
    };
    catchInterrupts();
    options.stop = &interrupted;
    cli::RunSummary summary = cli::runBatch(source, options, formatters, progress);
    summary.dryRun = options.dryRun;
    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    formatters.finished(summary);
    bool reportWritten = true;
    if (reportStream.is_open()) {
        reportStream.close();
        reportWritten = static_cast<bool>(reportStream);
        if (!reportWritten)
            std::cerr << "vellumark-cli: " << reportFile << ": the report could not be written\n";
    }
    if (summary.stopped) {
        std::cerr << "vellumark-cli: interrupted; the workbooks under way were finished, no others started "
                     "(run again with --skip-existing to do the rest)"
                  << std::endl;
        std::signal(interruptSignal, SIG_DFL);
        std::raise(interruptSignal);
    }
    return summary.workbooks.failed == 0 && summary.problems == 0 && reportWritten ? 0 : 1;
}
