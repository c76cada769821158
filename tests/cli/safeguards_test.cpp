// vellumark-cli as a careful user and a cluster operator type it: the report never takes the
// place of an input or a result, "--opt=" is an empty value, a forgotten value does not swallow
// the next option, results follow the umask, and signals end a run as signals, whatever was left
// to do. Each case runs the built program and checks its exact exit status and message.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/files.h"

namespace fs = std::filesystem;
extern char** environ;

namespace {

const fs::path kFixtures = VELLUMARK_CLI_FIXTURES;
const fs::path kAll = fs::path(VELLUMARK_CLI_FIXTURES).parent_path();

using testsupport::quote;
using testsupport::readFile;
using testsupport::writeFile;

struct Result {
    int exit = -1;
    std::string out;
    std::string err;
};

class SafeguardsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vellumark-guard-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "eq");
        fs::copy_file(kFixtures / "tree" / "Alpha.xlsx", dir_ / "eq" / "Budget.xlsx");
        fs::copy_file(kFixtures / "tree" / "sub" / "Beta.xlsx", dir_ / "eq" / "Beta.xlsx");
        fs::copy_file(kAll / "biff" / "lo-small.xls", dir_ / "eq" / "Schedule.xls");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the program in dir_ through the shell; prefix goes before it (umask 077;).
    Result run(const std::vector<std::string>& args, const std::string& prefix = "") {
        std::string cmd = "cd " + quote(dir_.string()) + " && " + prefix + quote(VELLUMARK_CLI);
        for (const auto& a : args) cmd += " " + quote(a);
        cmd += " >stdout 2>stderr </dev/null";
        const int status = std::system(("bash -c " + quote(cmd)).c_str());
        Result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(dir_ / "stdout"),
                 readFile(dir_ / "stderr")};
        fs::remove(dir_ / "stdout");
        fs::remove(dir_ / "stderr");
        return r;
    }

    // Starts the program in dir_; stdoutFd, when given, becomes its standard output.
    pid_t spawn(const std::vector<std::string>& args, int stdoutFd = -1,
                const std::vector<std::string>& before = {}) {
        std::vector<std::string> all = before;
        all.push_back(VELLUMARK_CLI);
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
        const fs::path here = fs::current_path();
        fs::current_path(dir_);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        fs::current_path(here);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    static void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    fs::path dir_;
};

std::string permissions(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return "missing";
    char text[8];
    std::snprintf(text, sizeof text, "%04o", st.st_mode & 07777);
    return text;
}

// The report file is checked against the workbooks and their results: an existing workbook (by
// its extension or its content) is refused before the run (nothing is emptied), a listed file that is the
// report is not read, and a result is never saved over the report.
TEST_F(SafeguardsTest, TheReportNeverTakesThePlaceOfAWorkbookOrAResult) {
    const std::string budget = readFile(dir_ / "eq" / "Budget.xlsx");
    fs::copy_file(dir_ / "eq" / "Budget.xlsx", dir_ / "budget.bin");  // a workbook under another name
    writeFile(dir_ / "notes.log", "old report\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exit;
        std::string err;  // the first line of standard error
    };
    const Case cases[] = {
        {"empty value",
         {"--report=", "eq/Budget.xlsx", "eq/Schedule.xls"},
         2,
         "vellumark-cli: --report is empty: give FILE (see --help)\n"},
        {"a listed workbook",
         {"--report", "eq/Budget.xlsx", "eq/Budget.xlsx"},
         2,
         "vellumark-cli: eq/Budget.xlsx: the report would be written over a workbook; give --report another "
         "file\n"},
        {"a workbook by its content",
         {"--report", "budget.bin", "budget.bin"},
         2,
         "vellumark-cli: budget.bin: the report would be written over a workbook; give --report another "
         "file\n"},
        {"an input that is the report",
         {"--report", "notes.log", "notes.log", "eq/Beta.xlsx"},
         1,
         "vellumark-cli: notes.log: not read: it is the report file of this run\n"},
        {"a result's place",
         {"--report", "out/Beta.xlsx", "eq/Beta.xlsx"},
         1,
         "vellumark-cli: eq/Beta.xlsx: Not saved: out/Beta.xlsx is the report file of this run\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--find", "e", "--replace", "x", "-o", "out"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        fs::remove_all(dir_ / "out");
        fs::create_directories(dir_ / "out");
        const Result r = run(args);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.err);
        EXPECT_EQ(readFile(dir_ / "eq" / "Budget.xlsx"), budget);
        EXPECT_EQ(readFile(dir_ / "budget.bin"), budget);
    }
    // The report that took a result's place holds the run's report, not a workbook.
    EXPECT_EQ(readFile(dir_ / "out" / "Beta.xlsx").substr(0, 9), "{\"type\":\"");
}

// "--opt=" is an empty value for every option that takes one; an option's value that names another
// option is refused unless written as --opt=VALUE; bad numbers get plain messages.
TEST_F(SafeguardsTest, OptionsParseAsTyped) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exit;
        std::string err;  // standard error, or its start when it ends in "..."
    };
    const std::string forgotten =
        "vellumark-cli: --out needs a value, but --keep-tree after it is an option; write --out=--keep-tree "
        "if "
        "that is the value meant (see --help)\n";
    const Case cases[] = {
        {"--replace= is an empty replacement",
         {"--find", "e", "--replace=", "-o", "out", "eq/Beta.xlsx"},
         0,
         "1 workbook: 1 saved, 0 unchanged, 0 failed; ..."},
        {"--find= is an empty find text",
         {"--find=", "--replace", "x", "-o", "out", "eq/Beta.xlsx"},
         2,
         "vellumark-cli: --find is empty: give the text to find\n"},
        {"a forgotten folder",
         {"--find", "e", "--replace", "x", "-o", "--keep-tree", "eq/Beta.xlsx"},
         2,
         forgotten},
        {"a forgotten find text",
         {"--find", "--match-case", "--replace", "x", "-o", "out", "eq/Beta.xlsx"},
         2,
         "vellumark-cli: --find needs a value, but --match-case after it is an option; write "
         "--find=--match-case if that is the value meant (see --help)\n"},
        {"an option-like value meant",
         {"--find=--match-case", "--replace", "x", "-o", "out", "eq/Beta.xlsx"},
         0,
         "1 workbook: 0 saved, 1 unchanged, 0 failed; ..."},
        {"a dash word that names no option",
         {"--find", "-e", "--replace", "x", "-o", "out", "eq/Beta.xlsx"},
         0,
         "1 workbook: 0 saved, 1 unchanged, 0 failed; ..."},
        {"--out=",
         {"--find", "e", "--replace", "x", "--out=", "eq/Beta.xlsx"},
         2,
         "vellumark-cli: --out is empty: give DIR (see --help)\n"},
        {"--files-from=",
         {"--find", "e", "--replace", "x", "-o", "out", "--files-from="},
         2,
         "vellumark-cli: --files-from is empty: give FILE (see --help)\n"},
        {"--jobs abc",
         {"--find", "e", "--replace", "x", "-o", "out", "--jobs", "abc", "eq/Beta.xlsx"},
         2,
         "vellumark-cli: --jobs: abc is not a number from 1 to 256\n"},
        {"--jobs 0",
         {"--find", "e", "--replace", "x", "-o", "out", "-j", "0", "eq/Beta.xlsx"},
         2,
         "vellumark-cli: --jobs: 0 is not a number from 1 to 256\n"},
        {"--jobs=",
         {"--find", "e", "--replace", "x", "-o", "out", "--jobs=", "eq/Beta.xlsx"},
         2,
         "vellumark-cli: --jobs is empty: give N (see --help)\n"},
        {"--quiet with --verbose",
         {"--find", "e", "--replace", "x", "-o", "out", "-q", "--verbose", "eq/Beta.xlsx"},
         2,
         "vellumark-cli: --quiet and --verbose cannot both be given (see --help)\n"},
        {"--quiet says nothing on success",
         {"--find", "e", "--replace", "x", "-o", "out", "-q", "eq/Beta.xlsx"},
         0,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ / "out");
        const Result r = run(c.args);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        if (c.err.ends_with("...")) {
            EXPECT_EQ(r.err.substr(0, c.err.size() - 3), c.err.substr(0, c.err.size() - 3));
        } else {
            EXPECT_EQ(r.err, c.err);
        }
    }
}

// --help fits 80 columns without a terminal; --list-extensions is the list folder searches use.
TEST_F(SafeguardsTest, HelpIsWrappedAndTheExtensionsAreListed) {
    const Result help = run({"--help"});
    EXPECT_EQ(help.exit, 0);
    std::size_t longest = 0, at = 0;
    for (std::size_t end; (end = help.out.find('\n', at)) != std::string::npos; at = end + 1)
        longest = std::max(longest, end - at);
    EXPECT_LE(longest, 80u) << help.out;
    EXPECT_NE(help.out.find("--list-extensions"), std::string::npos);
    const Result list = run({"--list-extensions"});
    EXPECT_EQ(list.exit, 0);
    EXPECT_EQ(list.out, "xls\nxlt\nxlm\nxlsx\nxlsm\nxltx\nxltm\nxlsb\nods\nfods\n");
}

// Results get the source's permission bits less the umask, as cp gives them; --in-place keeps the
// original's. The report is private while it holds notes of protected workbooks, and only then.
TEST_F(SafeguardsTest, PermissionsFollowTheUmask) {
    fs::copy_file(kAll / "crypto" / "standard.xlsx", dir_ / "eq" / "Locked.xlsx");
    writeFile(dir_ / "pw", "Secret-1\n");
    fs::permissions(dir_ / "eq" / "Beta.xlsx", fs::perms(0644));
    fs::permissions(dir_ / "eq" / "Budget.xlsx", fs::perms(0666));
    struct Case {
        const char* name;
        std::string umask;
        std::vector<std::string> args;
        fs::path file;
        std::string mode;
    };
    const std::vector<std::string> beta = {"--find", "e", "--replace", "x", "-o", "out", "eq/Beta.xlsx"};
    std::vector<std::string> locked = {"--find",          "e",  "--replace", "x",           "-o", "out",
                                       "--password-file", "pw", "--report",  "report.jsonl"};
    const Case cases[] = {
        {"umask 077, a 0644 source", "077", beta, "out/Beta.xlsx", "0600"},
        {"umask 022, a 0666 source",
         "022",
         {"--find", "e", "--replace", "x", "-o", "out", "eq/Budget.xlsx"},
         "out/Budget.xlsx",
         "0644"},
        {"umask 027, a 0644 source", "027", beta, "out/Beta.xlsx", "0640"},
        {"--in-place keeps the original's",
         "077",
         {"--find", "e", "--replace", "x", "-o", "eq", "--in-place", "eq/Beta.xlsx"},
         "eq/Beta.xlsx",
         "0644"},
        {"a report with protected notes", "022", {}, "report.jsonl", "0600"},
        {"a report with no protected notes",
         "022",
         {"--find", "e", "--replace", "x", "-o", "out", "--report", "report.jsonl", "eq/Beta.xlsx"},
         "report.jsonl",
         "0644"},
        {"with passwords but no protected notes",
         "022",
         {"--find", "e", "--replace", "x", "-o", "out", "--password-file", "pw", "--report", "report.jsonl",
          "eq/Beta.xlsx"},
         "report.jsonl",
         "0644"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ / "out");
        fs::remove(dir_ / "report.jsonl");
        std::vector<std::string> args = c.args;
        if (args.empty()) {
            args = locked;
            args.push_back("eq/Locked.xlsx");
        }
        const Result r = run(args, "umask " + c.umask + "; ");
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(permissions(dir_ / c.file), c.mode);
    }
}

// A signal ends the run with the signal, also when it came during the last workbook, and the
// report says it was interrupted; a closed report pipe gives exit status 1 and one line after the
// summary.
TEST_F(SafeguardsTest, SignalsAndAClosedPipeEndTheRunAsTheySay) {
    // The last workbook takes a while: its pattern runs into its time limit.
    fs::copy_file(kAll / "match" / "runaway.xlsx", dir_ / "eq" / "slow.xlsx");
    const std::vector<std::string> slow = {"--regex", "--find", "(a+)+b",   "--replace",    "x",
                                           "-o",      "out",    "--report", "report.jsonl", "eq/slow.xlsx"};
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        fs::remove(dir_ / "report.jsonl");
        const pid_t pid = spawn(slow);
        // The report is opened once the run is under way (the handlers are in place by then).
        for (int i = 0; i < 500 && !fs::exists(dir_ / "report.jsonl"); ++i) sleepMs(5);
        sleepMs(50);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the workbook was done before the signal";
        ::kill(pid, signal);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        const std::string report = readFile(dir_ / "report.jsonl");
        EXPECT_NE(report.find("\"interrupted\":true"), std::string::npos) << report;
        EXPECT_NE(readFile(dir_ / "stderr")
                      .find("vellumark-cli: interrupted; the workbooks under way were finished"),
                  std::string::npos);
    }

    // A closed pipe on --report -: the run goes on, the summary comes, then one line, exit 1.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    const pid_t pid =
        spawn({"--find", "e", "--replace", "x", "-o", "out", "--report", "-", "eq/Beta.xlsx"}, fds[1]);
    ::close(fds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string err = readFile(dir_ / "stderr");
    const std::size_t summary = err.find("1 workbook: 1 saved");
    ASSERT_NE(summary, std::string::npos) << err;
    EXPECT_EQ(err.substr(err.find('\n', summary) + 1),
              "vellumark-cli: write error on standard output: Broken pipe\n");
    EXPECT_TRUE(fs::exists(dir_ / "out" / "Beta.xlsx"));
}

// A second signal ends the run at once, also as process 1 of a container, where a signal's default
// action does not apply.
TEST_F(SafeguardsTest, ASecondSignalEndsTheRunAtOnceAlsoAsProcessOne) {
    if (std::system("unshare --user --map-root-user --pid --fork true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no new PID namespace here";
    // Several slow workbooks: the first signal would let the one under way finish.
    for (int i = 0; i < 4; ++i)
        fs::copy_file(kAll / "match" / "runaway.xlsx", dir_ / "eq" / ("slow" + std::to_string(i) + ".xlsx"));
    const pid_t unshare =
        spawn({"--regex", "--find", "(a+)+b", "--replace", "x", "-j", "1", "-o", "out", "eq"}, -1,
              {"unshare", "--user", "--map-root-user", "--pid", "--fork"});
    // The program's own process, a child of unshare.
    pid_t pid = -1;
    for (int i = 0; i < 100 && pid < 0; ++i) {
        sleepMs(10);
        const std::string children =
            readFile("/proc/" + std::to_string(unshare) + "/task/" + std::to_string(unshare) + "/children");
        if (!children.empty()) pid = std::stoi(children);
    }
    ASSERT_GT(pid, 0);
    EXPECT_NE(
        readFile("/proc/" + std::to_string(pid) + "/status").find("NSpid:\t" + std::to_string(pid) + "\t1\n"),
        std::string::npos)
        << "not process 1 of its namespace";
    sleepMs(150);
    const auto start = std::chrono::steady_clock::now();
    ::kill(pid, SIGTERM);
    sleepMs(50);
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(unshare, &status, 0), unshare);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(300)) << "the workbook under way was finished first";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 143);
}

// Where the file system refuses unnamed temporary files, a run that ends on a second signal in the
// middle of a save removes its named temporary files, those of results still waiting for their
// group too; only a kill it cannot catch leaves one.
TEST_F(SafeguardsTest, ASecondSignalLeavesNoNamedTemporary) {
    for (int i = 0; i < 6; ++i)
        fs::copy_file(dir_ / "eq" / "Beta.xlsx", dir_ / "eq" / ("b" + std::to_string(i) + ".xlsx"));
    auto temporaries = [&] {
        int n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir_ / "out", ec))
            n += e.path().filename().string().find(".vellumark-") != std::string::npos;
        return n;
    };
    struct Case {
        const char* name;
        const char* durable;
    };
    const Case cases[] = {
        {"each result placed by its own save", "--durable=each"},
        {"results waiting for their group", "--durable=group"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ / "out");
        ::setenv("LD_PRELOAD", VELLUMARK_NO_TMPFILE, 1);
        ::setenv("SLOW_FSYNC_MS", "300", 1);
        const pid_t pid = spawn({"--find", "e", "--replace", "x", "-j", "2", c.durable, "-o", "out", "eq"});
        ::unsetenv("LD_PRELOAD");
        ::unsetenv("SLOW_FSYNC_MS");
        for (int i = 0; i < 400 && temporaries() == 0; ++i) sleepMs(5);
        ASSERT_GT(temporaries(), 0) << "no named temporary file was made";
        ::kill(pid, SIGTERM);
        sleepMs(20);
        ::kill(pid, SIGTERM);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        EXPECT_EQ(temporaries(), 0);
    }
}

// A result knows the workbook it came from: a later run (or one at the same time) into the same
// folder neither replaces nor passes over a result of another workbook of the same name, with or
// without extended attributes, whether each result is placed by its own save or by its group.
TEST_F(SafeguardsTest, AResultFromAnotherWorkbookIsNeitherReplacedNorTakenAsDone) {
    fs::create_directories(dir_ / "eq1");
    fs::create_directories(dir_ / "eq2");
    fs::copy_file(dir_ / "eq" / "Budget.xlsx", dir_ / "eq1" / "Budget.xlsx");
    fs::copy_file(dir_ / "eq" / "Beta.xlsx", dir_ / "eq2" / "Budget.xlsx");
    const std::string one = fs::canonical(dir_ / "eq1").string() + "/Budget.xlsx";
    const std::string two = fs::canonical(dir_ / "eq2").string() + "/Budget.xlsx";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exit;
        std::string err;  // its first line
    };
    const Case cases[] = {
        {"the first run saves",
         {"eq1/Budget.xlsx"},
         0,
         "1 workbook: 1 saved, 0 unchanged, 0 failed; 2 comments changed; "},
        {"another workbook of the name",
         {"eq2/Budget.xlsx"},
         1,
         "vellumark-cli: eq2/Budget.xlsx: Not saved: out/Budget.xlsx is the result of " + one + ", not of " +
             two + "\n"},
        {"passed over as another's",
         {"--skip-existing", "eq2/Budget.xlsx"},
         1,
         "vellumark-cli: eq2/Budget.xlsx: Not passed over: out/Budget.xlsx is the result of " + one +
             ", not of " + two + "\n"},
        {"its own result is passed over",
         {"--skip-existing", "eq1/Budget.xlsx"},
         0,
         "1 workbook: 0 saved, 0 unchanged, 0 failed, 1 passed over; "},
        {"its own result is replaced",
         {"eq1/Budget.xlsx"},
         0,
         "1 workbook: 1 saved, 0 unchanged, 0 failed; "},
    };
    // The default durability first: its results are placed by a group after the save returned.
    for (const char* durable : {"--durable=group", "--durable=each"}) {
        for (const char* prefix : {"", "NO_XATTR=1 LD_PRELOAD=" VELLUMARK_NO_TMPFILE " "}) {
            SCOPED_TRACE(durable);
            SCOPED_TRACE(*prefix ? "without extended attributes" : "with extended attributes");
            fs::remove_all(dir_ / "out");
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                std::vector<std::string> args = {"--find", "e", "--replace", "x", durable, "-o", "out"};
                args.insert(args.end(), c.args.begin(), c.args.end());
                const std::string before = readFile(dir_ / "out" / "Budget.xlsx");
                const Result r = run(args, prefix);
                EXPECT_EQ(r.exit, c.exit) << r.err;
                EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
                if (c.exit != 0) {
                    EXPECT_TRUE(readFile(dir_ / "out" / "Budget.xlsx") == before)
                        << "the result was replaced";
                }
            }
            EXPECT_EQ(fs::exists(dir_ / "out" / ".vellumark-sources"), *prefix != '\0');
        }
    }

    // Two runs at once into one folder, each with a workbook of that name among others: one saves
    // it, the other refuses, and the result is whole; with the default durability both results of
    // the name wait in their groups at the same time.
    for (int i = 0; i < 20; ++i) {
        fs::copy_file(dir_ / "eq" / "Beta.xlsx", dir_ / "eq1" / ("b" + std::to_string(i) + ".xlsx"));
        fs::copy_file(dir_ / "eq" / "Beta.xlsx", dir_ / "eq2" / ("c" + std::to_string(i) + ".xlsx"));
    }
    struct Concurrent {
        const char* name;
        std::string prefix;
        std::string options;
    };
    const Concurrent concurrent[] = {
        {"the default durability", "", ""},
        {"without extended attributes", "NO_XATTR=1 LD_PRELOAD=" VELLUMARK_NO_TMPFILE " ", ""},
        {"without extended attributes nor folder locks (a network file system)",
         "NO_XATTR=1 NO_FOLDER_LOCK=1 LD_PRELOAD=" VELLUMARK_NO_TMPFILE " ", ""},
        {"each result placed by its own save", "", "--durable=each"},
    };
    for (const Concurrent& c : concurrent) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(round);
            fs::remove_all(dir_ / "out");
            fs::remove_all(dir_ / "out2");
            const std::string runOne = c.prefix + quote(VELLUMARK_CLI) + " --find e --replace x " + c.options;
            const std::string cmd = "cd " + quote(dir_.string()) + " && { (" + runOne +
                                    " -o out eq1 2>err1; echo $? >rc1) & (" + runOne +
                                    " -o out eq2 2>err2; echo $? >rc2) & wait; }";
            ASSERT_EQ(std::system(("bash -c " + quote(cmd)).c_str()), 0);
            const std::string rc = readFile(dir_ / "rc1") + readFile(dir_ / "rc2");
            EXPECT_TRUE(rc == "0\n1\n" || rc == "1\n0\n") << rc;
            const std::string errors = readFile(dir_ / "err1") + readFile(dir_ / "err2");
            EXPECT_NE(errors.find("Budget.xlsx: Not saved: out/Budget.xlsx is the result of "),
                      std::string::npos)
                << errors;
            const auto origin = readFile(dir_ / "rc1") == "0\n" ? "eq1" : "eq2";
            // The result in place is the one the run that succeeded made.
            const std::vector<std::string> args = {
                "--find", "e", "--replace", "x", "-o", "out2", std::string(origin) + "/Budget.xlsx"};
            ASSERT_EQ(run(args).exit, 0);
            EXPECT_TRUE(readFile(dir_ / "out" / "Budget.xlsx") == readFile(dir_ / "out2" / "Budget.xlsx"))
                << "the result in place is not the one of " << origin;
        }
    }
}

}  // namespace
