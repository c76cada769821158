// vellumark-cli: replaces text in the comments of many workbooks and saves each into a results
// folder under its own file name (or, with --keep-tree, under its path in the source tree).
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>

#include "cli/arguments.h"
#include "cli/batch.h"
#include "cli/formatter.h"
#include "cli/helptext.h"
#include "cli/interrupts.h"
#include "cli/messages.h"
#include "cli/passwords.h"
#include "cli/reportfile.h"
#include "cli/undo.h"
#include "replace/paths.h"
#include "replace/prerun.h"
#include "replace/resultsfolder.h"
#include "replace/setsfile.h"
#include "spreadsheet/engine/workbookformats.h"
#include "spreadsheet/io/largebuffer.h"

namespace {

constexpr int kExitUsage = 2;

// A usage error: one line on standard error, exit status 2.
int usageError(const std::string& message) {
    std::cerr << "vellumark-cli: " << message << "\n";
    return kExitUsage;
}

// The CPUs this process may run on (taskset, a container's cpuset), not all the machine's.
unsigned usableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// Standard output is checked as coreutils check it: a report, --help or --version that could not
// be written (a full disk, a closed descriptor) is an error.
// knownError: the error of an earlier write that failed, when known.
bool standardOutputWritten(int knownError = 0) {
    std::cout.flush();
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;  // also when the stream knows it failed: for errno
    const bool ok = flushed && std::cout.good() && !std::ferror(stdout);
    const int err = knownError != 0 ? knownError : errno != 0 ? errno : EIO;
    if (!ok) std::cerr << "vellumark-cli: write error on standard output: " << std::strerror(err) << "\n";
    return ok;
}

// Writes text to standard output for --help and --version; exit status 1 when it cannot be written.
int printOut(const std::string& text) {
    errno = 0;
    const bool ok =
        std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
    if (ok) return 0;
    std::cerr << "vellumark-cli: write error on standard output: " << std::strerror(errno != 0 ? errno : EIO)
              << "\n";
    return 1;
}

// The sets file's text; an error names the file and says why it cannot be read.
std::string readSetsFile(const std::string& path) {
    if (::access(path.c_str(), R_OK) != 0) {
        throw std::runtime_error(cli::displayText(path) +
                                 ": cannot read the sets file: " + std::strerror(errno));
    }
    return sets::ReadFileText(path);
}

// A standard descriptor that is closed gets /dev/null opened the wrong way round in its place:
// writes to a closed standard output then still fail (and are reported), and no file the run
// opens can take the number and receive the report.
void reserveStandardDescriptors() {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    reserveStandardDescriptors();
    spreadsheet::tuneHeapForLargeBuffers();
    CLI::App app{
        "Finds and replaces text inside the cell comments (notes) of many workbooks at once and saves "
        "each processed workbook under its own file name into a results folder.",
        "vellumark-cli"};
    app.get_formatter()->column_width(34);
    cli::BatchOptions options;
    std::string setsFile;
    std::string separator = "::";
    std::vector<std::string> paths;
    std::string filesFrom;
    bool nulSeparated = false;
    std::string jobsText;
    std::string reportFile;
    bool verbose = false;
    bool quiet = false;
    bool listExtensions = false;
    std::string passwordFile;
    bool askPassword = false;
    std::string backupControl;
    std::string backupSuffix;
    std::string undoJournal;
    std::string durable = "group";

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
    auto* find = app.add_option("--find", options.findText, "Text to find")->type_name("TEXT");
    auto* replacement =
        app.add_option("--replace", options.replaceText, "Text to put in its place (may be empty)")
            ->type_name("TEXT");
    auto* sets =
        app.add_option("--sets", setsFile, "Sets file: one find/replace set a line")->type_name("FILE");
    app.add_option("--separator", separator, "Separator of the sets file (default ::)")->type_name("SEP");
    auto* out = app.add_option("-o,--out", options.resultsFolder,
                               "Folder the processed workbooks are saved to (made when missing)")
                    ->type_name("DIR");
    auto* jobsOption =
        app.add_option("-j,--jobs", jobsText,
                       "Workbooks processed at once, 1 to 256 (default: the CPUs this process may use)")
            ->type_name("N");
    app.add_option("--files-from", filesFrom,
                   "Read further workbook paths (or folders) from FILE, one a line; - reads standard input")
        ->type_name("FILE");
    auto* null = app.add_flag("-0,--null", nulSeparated,
                              "The --files-from list is separated by NUL characters (find -print0)");
    auto* keepTree = app.add_flag("--keep-tree", options.keepTree,
                                  "Save each result under its relative folder inside --out: relative to "
                                  "--base, otherwise to the folder argument it was found in");
    app.add_option("--base", options.base,
                   "With --keep-tree: the folder that the results' paths are relative to")
        ->needs(keepTree)
        ->type_name("DIR");
    auto* skipExisting = app.add_flag("--skip-existing", options.skipExisting,
                                      "Pass over a workbook whose result is already there (to resume a run)");
    auto* inPlace =
        app.add_flag("--in-place", options.inPlace,
                     "Save a workbook over its original when the results folder is its own folder "
                     "(refused without this)");
    app.add_flag("-n,--dry-run", options.dryRun,
                 "Do everything but write: no result, no folder and no temporary file; the summary and the "
                 "report say what would change");
    app.add_option("--report", reportFile,
                   "Write a JSON Lines report to FILE (- for standard output): one object per changed "
                   "comment, per workbook and a closing summary")
        ->type_name("FILE");
    app.add_option("--password-file", passwordFile,
                   "Passwords for protected workbooks, one a line, tried in order on each; - reads "
                   "standard input")
        ->type_name("FILE");
    app.add_flag("--ask-password", askPassword,
                 "Ask on the terminal (without echo) for a password for protected workbooks");
    auto* backup = app.add_flag("--backup{existing}", backupControl,
                                "Keep each file a result replaces, beside it: --backup=simple (FILE~), "
                                "numbered (FILE.~N~) or existing (numbered if FILE has numbered ones)")
                       ->type_name("[CONTROL]");
    auto* suffix =
        app.add_option("--suffix", backupSuffix, "Suffix of simple backups (default ~); implies --backup")
            ->type_name("SUFFIX");
    auto* undo =
        app.add_option("--undo", undoJournal,
                       "Undo the run of JOURNAL (written beside its results): put back every file it "
                       "replaced, remove what it made; with --dry-run, say what undo would do")
            ->type_name("JOURNAL");
    app.add_option("--durable", durable,
                   "When a result is flushed to disk before it takes its name: group (default: many "
                   "results flushed at once), each (every result on its own, before the next is "
                   "started) or none (left to the system, as cp does)")
        ->check(CLI::IsMember({"each", "group", "none"}))
        ->type_name("WHEN");
    app.add_flag("--verbose", verbose, "Name the step and procedure of each failure");
    app.add_flag("-q,--quiet", quiet,
                 "Report failures only: no summary, no progress line and no notes on workbooks passed over");
    app.add_flag("--list-extensions", listExtensions,
                 "Print the file name extensions folder searches take as workbooks, one a line, and exit");
    app.add_option("paths", paths, "Workbook files, or folders to search for workbooks")->type_name("PATH");
    find->needs(replacement);
    replacement->needs(find);
    find->excludes(sets);
    sets->excludes(find);
    inPlace->excludes(skipExisting);
    skipExisting->excludes(inPlace);

    // "--opt=" is an empty value, and a forgotten value does not swallow the next option.
    const cli::OptionLookup lookup = [&app](const std::string& name) -> std::optional<cli::OptionShape> {
        const CLI::Option* option = app.get_option_no_throw(name);
        if (!option || !option->nonpositional()) return std::nullopt;
        const auto& longNames = option->get_lnames();
        return cli::OptionShape{option->get_expected_max() > 0,
                                longNames.empty() ? name : "--" + longNames[0]};
    };
    try {
        std::vector<std::string> args =
            cli::normaliseArguments({argv + std::min(argc, 1), argv + argc}, lookup);
        std::reverse(args.begin(), args.end());  // the parser takes them last first
        app.parse(args);
    } catch (const cli::ArgumentError& e) {
        return usageError(std::string(e.what()) + " (see --help)");
    } catch (const CLI::CallForHelp&) {
        return printOut(cli::wrapHelp(app.help(), cli::helpWidth()));
    } catch (const CLI::CallForVersion&) {
        return printOut(std::string("vellumark-cli ") + VELLUMARK_VERSION + "\n");
    } catch (const CLI::ParseError& e) {
        return usageError(cli::oneLine(e.what()) + " (see --help)");
    }
    if (listExtensions) {
        std::string list;
        for (std::string_view extension : spreadsheet::workbookExtensions()) (list += extension) += '\n';
        return printOut(list);
    }
    // An option given an empty value ("--report=", "--out ''") names nothing.
    for (const char* name :
         {"--out", "--sets", "--files-from", "--report", "--password-file", "--base", "--jobs", "--undo"}) {
        const CLI::Option* option = app.get_option(name);
        if (option->count() > 0 && option->as<std::string>().empty())
            return usageError(std::string(name) + " is empty: give " + option->get_type_name() +
                              " (see --help)");
    }
    unsigned jobs = usableCpus();
    if (*jobsOption) {
        const std::optional<unsigned> n = cli::parseCount(jobsText, 256);
        if (!n) return usageError("--jobs: " + cli::displayText(jobsText) + " is not a number from 1 to 256");
        jobs = *n;
    }
    if (quiet && verbose) return usageError("--quiet and --verbose cannot both be given (see --help)");
    if (*undo) {
        if (*find || *sets || *out || *backup || *suffix || !paths.empty() || !filesFrom.empty())
            return usageError("--undo JOURNAL takes no workbooks and no options but --dry-run (see --help)");
        return cli::undoCommand(undoJournal, options.dryRun, std::cout, std::cerr);
    }
    if (*backup || *suffix) {
        const auto style = replace::parseBackupStyle(backupControl.empty() ? "existing" : backupControl);
        if (!style || *style == replace::BackupStyle::None)
            return usageError("--backup=" + cli::displayText(backupControl) +
                              ": give simple, numbered or existing (see --help)");
        if (*suffix && (backupSuffix.empty() || backupSuffix.find('/') != std::string::npos))
            return usageError("--suffix: give a suffix without a /, such as ~ or .orig");
        options.backups.style = *style;
        if (*suffix) options.backups.suffix = backupSuffix;
    }
    if (!*find && !*sets) return usageError("give either --find and --replace, or --sets (see --help)");
    if (!*out || options.resultsFolder.empty())
        return usageError("--out DIR is required: the folder the results are saved to");
    if (*null && filesFrom.empty()) return usageError("--null applies to --files-from only (see --help)");
    options.resultsFolder = cli::withoutTrailingSeparators(options.resultsFolder);
    options.jobs = jobs;
    options.durability = durable == "each"   ? spreadsheet::Durability::Each
                         : durable == "none" ? spreadsheet::Durability::None
                                             : spreadsheet::Durability::Group;
    const auto start = std::chrono::steady_clock::now();

    // What was typed is checked before anything is read or made.
    if (!options.base.empty() && !replace::FolderExists(options.base)) {
        return usageError(cli::displayText(options.base) + ": --base is not a folder");
    }
    if (*sets) {
        options.useSets = true;
        if (separator.empty()) return usageError("--separator is empty: give the separator of the sets file");
        try {
            const std::string text = readSetsFile(setsFile);
            for (auto& [f, r] : sets::ParseSetsText(text, separator)) options.sets.append(f, r);
        } catch (const std::exception& e) {
            return usageError(cli::oneLine(e.what()));
        }
    }
    // Passwords come from a file or standard input, never from an argument.
    std::vector<std::string> listedPasswords;
    if (!passwordFile.empty()) {
        if (passwordFile == "-" && filesFrom == "-")
            return usageError(
                "--password-file and --files-from cannot both read standard input (see --help)");
        std::string problem;
        if (passwordFile == "-") {
            listedPasswords = cli::readPasswords(std::cin);
            if (listedPasswords.empty()) problem = "holds no password";
        } else {
            listedPasswords = cli::readPasswordFile(passwordFile, problem);
        }
        if (!problem.empty()) {
            return usageError(
                (passwordFile == "-" ? std::string("standard input") : cli::displayText(passwordFile)) +
                ": " + problem);
        }
    }
    // From here on an interrupt lets the run end in order; a prompt and a wait for the list watch it.
    cli::catchInterrupts();
    cli::CliPasswords passwords(std::move(listedPasswords), askPassword, cli::interruptWakeFd());
    if (!passwords.empty()) options.passwords = &passwords;

    cli::ChainSource chain;
    chain.add(std::make_unique<cli::ArgumentSource>(paths, options.resultsFolder));
    int listFd = -1;
    if (!filesFrom.empty()) {
        std::string name = "standard input";
        if (filesFrom == "-") {
            listFd = STDIN_FILENO;
        } else {
            listFd = ::open(filesFrom.c_str(), O_RDONLY | O_CLOEXEC);
            if (listFd < 0) {
                return usageError(cli::displayText(filesFrom) +
                                  ": cannot read the file list: " + std::strerror(errno));
            }
            name = filesFrom;
        }
        chain.add(std::make_unique<cli::ListSource>(listFd, name, nulSeparated, options.resultsFolder,
                                                    cli::interruptWakeFd()));
    }

    // The window's checks, in the window's order, worded for the command line: nothing named at
    // all (an empty list, a slice of a list that has no lines, or folders without workbooks are a
    // run over no workbook), a results folder that could not be made or takes no files, an empty
    // find text or no sets, an invalid regular expression. All before anything is made.
    replace::RunRequest request;
    request.hasFiles = !paths.empty() || !filesFrom.empty();
    request.resultsFolder = options.resultsFolder;
    request.makesResultsFolder = true;
    request.mayProbe = !options.dryRun;
    request.useSets = options.useSets;
    request.findText = options.findText;
    request.replaceText = options.replaceText;
    request.sets = &options.sets;
    request.options = options.matchOptions();
    using replace::RunRefusal;
    if (const replace::RunCheck check = replace::checkBeforeRun(request); !check) {
        switch (check.refusal) {
            case RunRefusal::NoFiles:
                return usageError("no workbook named: give files or folders, or --files-from FILE");
            case RunRefusal::NoFindText:
                return usageError(options.useSets ? cli::displayText(setsFile) +
                                                        ": the sets file holds no find/replace set"
                                                  : "--find is empty: give the text to find");
            case RunRefusal::UnusablePattern:
                return usageError((options.useSets ? cli::displayText(setsFile) + ": " : "") +
                                  cli::oneLine(check.problem));
            default:
                return usageError(cli::displayText(options.resultsFolder) + ": " + check.folder.text());
        }
    }
    cli::LookaheadSource source(chain);

    // The results folder is made (with its parents); a dry run makes nothing.
    if (!options.dryRun) {
        if (const replace::ResultsFolderCheck made = replace::makeResultsFolder(options.resultsFolder);
            !made.usable()) {
            return usageError(cli::displayText(options.resultsFolder) + ": " + made.text());
        }
    }

    cli::FormatterList formatters;
    const cli::JsonLinesFormatter* jsonReport = nullptr;
    cli::ReportFile reportStream;
    const bool showProgress = !quiet && ::isatty(STDERR_FILENO);
    cli::ProgressLine progressLine(std::cerr, showProgress);
    // Every record first clears the progress line, so no report line or message lands inside it.
    formatters.add(std::make_unique<cli::ProgressClearing>(progressLine));
    if (!reportFile.empty()) {
        std::ostream* report = &std::cout;
        if (reportFile != "-") {
            // Private from the start when protected workbooks may be opened: their notes are secret.
            if (std::string why = reportStream.open(reportFile, !passwords.empty()); !why.empty())
                return usageError(cli::displayText(reportFile) + ": " + why);
            report = &reportStream.stream();
            options.reportIdentity = reportStream.identity();
            // No result may replace the report.
            options.protectedFiles.push_back(reportFile);
        }
        // A reader that went away makes the writes fail (and the run say so), not the run die.
        std::signal(SIGPIPE, SIG_IGN);
        auto json = std::make_unique<cli::JsonLinesFormatter>(*report);
        jsonReport = json.get();
        formatters.add(std::move(json));
    }
    auto text = std::make_unique<cli::TextFormatter>(std::cerr, verbose);
    text->setQuiet(quiet);
    formatters.add(std::move(text));

    auto progress = [&](int i, int total, const std::string& path) { progressLine.show(i, total, path); };
    // Files named as arguments are known now: no result may replace one before its turn.
    for (const std::string& path : paths) {
        if (!replace::FolderExists(path)) options.listedAhead.push_back(path);
    }
    options.stop = &cli::interruptFlag();
    cli::RunSummary summary = cli::runBatch(source, options, formatters, progress);
    // A signal that came when nothing was left to start still ends the run as a signal does.
    summary.stopped = summary.stopped || cli::interruptSignal() != 0;
    summary.dryRun = options.dryRun;
    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    formatters.finished(summary);
    if (!summary.journal.empty()) {
        std::cerr << "vellumark-cli: files were replaced; to undo this run: vellumark-cli --undo "
                  << cli::displayText(summary.journal) << "\n";
    }
    if (listFd > STDIN_FILENO) ::close(listFd);
    bool reportWritten = true;
    if (!reportFile.empty() && reportFile != "-") {
        reportWritten = reportStream.close(jsonReport->heldProtectedNotes());
        if (!reportWritten)
            std::cerr << "vellumark-cli: " << cli::displayText(reportFile)
                      << ": the report could not be written\n";
    } else if (reportFile == "-") {
        reportWritten = standardOutputWritten(jsonReport ? jsonReport->writeError() : 0);
    }
    if (summary.stopped) {
        std::cerr << "vellumark-cli: interrupted; the workbooks under way were finished, no others started "
                     "(run again with --skip-existing to do the rest)"
                  << std::endl;
        cli::endAsSignalled();
    }
    return summary.workbooks.failed == 0 && summary.problems == 0 && reportWritten ? 0 : 1;
}
