// vellumark-cli as users of GNU tools and cluster operators rely on it: a failed workbook never
// looks done, a killed run leaves no stray file, the results folder is made or refused up front,
// folder searches take workbooks only, messages stay on one line, output errors are errors, and
// an interrupt ends a wait for the list at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "tests/support/files.h"
#include "tests/support/jsonlines.h"

namespace fs = std::filesystem;
extern char** environ;

namespace {

const fs::path kFixtures = VELLUMARK_CLI_FIXTURES;
const fs::path kMatch = VELLUMARK_MATCH_FIXTURES;

using testsupport::quote;
using testsupport::readFile;

struct Result {
    int exit = -1;
    std::string out;
    std::string err;
};

// Every file below folder (relative path -> content).
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = readFile(e.path());
    }
    return files;
}

class UnixHabitsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vellumark-unix-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir_ / "src" / "locked", fs::perms::owner_all, ec);
        fs::remove_all(dir_);
    }

    // Runs the program through the shell; `redirect` replaces the usual capture of standard output.
    Result run(const std::vector<std::string>& args, const std::string& prefix = "",
               const std::string& redirect = "") {
        std::string cmd = prefix + quote(VELLUMARK_CLI);
        for (const auto& a : args) cmd += " " + quote(a);
        cmd += (redirect.empty() ? " >" + quote((dir_ / "stdout").string()) : " " + redirect) + " 2>" +
               quote((dir_ / "stderr").string());
        const int status = std::system(("bash -c " + quote(cmd)).c_str());
        Result r{WEXITSTATUS(status), readFile(dir_ / "stdout"), readFile(dir_ / "stderr")};
        fs::remove(dir_ / "stdout");
        return r;
    }

    pid_t spawn(const std::vector<std::string>& args) {
        std::vector<std::string> all = {VELLUMARK_CLI};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // A tree of n copies of the fixture workbooks, in folders of ten.
    fs::path copies(const std::string& name, int n) {
        const fs::path root = dir_ / name;
        const fs::path sources[] = {kFixtures / "tree" / "Alpha.xlsx",
                                    kFixtures / "tree" / "sub" / "Beta.xlsx",
                                    kFixtures.parent_path() / "biff" / "lo-notes.xls"};
        for (int i = 0; i < n; ++i) {
            const fs::path folder = root / ("part" + std::to_string(i / 10));
            fs::create_directories(folder);
            const fs::path& from = sources[i % 3];
            fs::copy_file(from, folder / ("book" + std::to_string(i) + from.extension().string()));
        }
        return root;
    }

    fs::path dir_;
};

// A workbook that fails part-way (a runaway pattern, a damaged file) leaves no result, also no
// empty folder with --keep-tree; the report says so, the summary counts only comments written,
// and a rerun with --skip-existing tries it again instead of passing it over.
TEST_F(UnixHabitsTest, AFailedWorkbookLeavesNoResultAndARerunTriesItAgain) {
    fs::create_directories(dir_ / "src" / "bad");
    fs::copy_file(kMatch / "runaway.xlsx", dir_ / "src" / "bad" / "runaway.xlsx");
    fs::copy_file(kFixtures / "damaged.xlsx", dir_ / "src" / "bad" / "damaged.xlsx");
    fs::copy_file(kMatch / "match.xlsx", dir_ / "src" / "match.xlsx");
    const std::vector<std::string> args = {"--regex",
                                           "--find",
                                           "(a+)+b|Rev",
                                           "--replace",
                                           "Revision",
                                           "--keep-tree",
                                           "--skip-existing",
                                           "--report",
                                           "-",
                                           "-o",
                                           (dir_ / "out").string(),
                                           (dir_ / "src").string()};
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        Result r = run(args);
        EXPECT_EQ(r.exit, 1) << r.err;
        EXPECT_NE(r.err.find("bad/runaway.xlsx: "), std::string::npos) << "tried again: " << r.err;
        const auto runaway =
            testsupport::workbookRecord(r.out, (dir_ / "src" / "bad" / "runaway.xlsx").string());
        ASSERT_TRUE(runaway.is_object()) << r.out;
        EXPECT_EQ(runaway["target"], (dir_ / "out" / "bad" / "runaway.xlsx").string()) << r.out;
        EXPECT_EQ(runaway["status"], "failed") << r.out;
        EXPECT_EQ(runaway["written"], false) << r.out;
        EXPECT_EQ(snapshot(dir_ / "out").size(), 1u);
        EXPECT_TRUE(fs::exists(dir_ / "out" / "match.xlsx"));
        EXPECT_FALSE(fs::exists(dir_ / "out" / "bad")) << "an empty folder for failed workbooks";
        // The runaway workbook's first note was changed in memory before the pattern ran away:
        // only match.xlsx's comments were written (none on the rerun, which passes it over).
        EXPECT_NE(r.err.find(pass == 1 ? "3 workbooks: 1 saved, 0 unchanged, 2 failed; 1 comment changed;"
                                       : "3 workbooks: 0 saved, 0 unchanged, 2 failed, 1 passed over; 0 "
                                         "comments changed;"),
                  std::string::npos)
            << r.err;
    }
}

// SIGKILL in the middle of a run with two jobs: no temporary file stays, every result there is
// whole, and a rerun with --skip-existing (which also sweeps a stale temporary file a run on a
// file system without unnamed files would leave) gives exactly the files of one clean run.
TEST_F(UnixHabitsTest, AKilledRunLeavesNoStrayFileAndARerunGivesTheSameFiles) {
    const fs::path src = copies("src", 150);
    const std::vector<std::string> common = {"--find", "old", "--replace", "new", "--keep-tree", "-j", "2"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> a = common;
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    ASSERT_EQ(run(with({"-o", (dir_ / "clean").string(), src.string()})).exit, 0);
    const auto clean = snapshot(dir_ / "clean");
    ASSERT_EQ(clean.size(), 150u);

    const pid_t pid = spawn(with({"-o", (dir_ / "out").string(), src.string()}));
    // Killed once some results are there, while others are under way.
    for (int i = 0; i < 20000 && snapshot(dir_ / "out").size() < 20; ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const auto killed = snapshot(dir_ / "out");
    EXPECT_LT(killed.size(), 150u) << "the run was over before the kill";
    for (const auto& [name, bytes] : killed) {
        EXPECT_EQ(name.find(".vellumark-"), std::string::npos) << "stray file " << name;
        EXPECT_EQ(bytes, clean.at(name)) << name << " is not whole";
    }

    // In the folder written last (folders sort by name: part9 comes after part14).
    fs::create_directories(dir_ / "out" / "part9");
    std::ofstream(dir_ / "out" / "part9" / ".book95.xls.vellumark-k1ll3d") << "left by a killed run";
    Result r = run(with({"--skip-existing", "-o", (dir_ / "out").string(), src.string()}));
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(snapshot(dir_ / "out"), clean);
}

// --out is made with its parents when missing, before any workbook is read; a dry run makes no
// folder at all, not even for --keep-tree, and says where the results would go.
TEST_F(UnixHabitsTest, TheResultsFolderIsMadeUpFrontAndADryRunMakesNothing) {
    const fs::path out = dir_ / "a" / "b" / "results";
    Result dry = run({"-n", "--keep-tree", "--report", "-", "--find", "old", "--replace", "new", "-o",
                      out.string(), (kFixtures / "tree").string()});
    EXPECT_EQ(dry.exit, 0) << dry.err;
    EXPECT_FALSE(fs::exists(dir_ / "a"));
    EXPECT_NE(dry.out.find("\"target\":\"" + (out / "sub" / "Beta.xlsx").string() + "\""), std::string::npos)
        << dry.out;
    Result real = run({"--keep-tree", "--find", "old", "--replace", "new", "-o", out.string() + "//",
                       "--report", "-", (kFixtures / "tree").string()});
    EXPECT_EQ(real.exit, 0) << real.err;
    EXPECT_TRUE(fs::exists(out / "sub" / "Beta.xlsx"));
    // Result paths join without doubled separators, whatever the folder was typed with.
    EXPECT_EQ(real.out.find("//"), std::string::npos) << real.out;
}

// Folder searches take exactly the workbook extensions, in any letter case; other files are passed
// over without a word. A folder that cannot be read is reported where it sorts (exit 1), the
// search goes on; named directly, it says why it gave no files. Run as an unprivileged user, as
// the permission would not stop root.
TEST_F(UnixHabitsTest, FolderSearchesTakeWorkbooksOnlyAndReportUnreadableFolders) {
    const fs::path src = dir_ / "src";
    fs::create_directories(src / "locked");
    fs::create_directories(src / "more");
    fs::copy_file(kFixtures / "tree" / "Alpha.xlsx", src / "Book.XLSX");
    fs::copy_file(kFixtures / "tree" / "sub" / "Beta.xlsx", src / "more" / "Beta.Xlsm.xlsx");
    for (const char* other : {"notes.x", "notes.xl", "notes.m", "notes.s", "README", "book.xlsx.bak"})
        std::ofstream(src / other) << "not a workbook";
    fs::copy_file(kFixtures / "tree" / "Alpha.xlsx", src / "locked" / "Hidden.xlsx");
    Result r = run({"--find", "old", "--replace", "new", "-o", (dir_ / "out").string(), src.string()});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err.rfind("3 workbooks: 2 saved, 1 unchanged, 0 failed;", 0), 0u) << r.err;

    std::string asUser;
    if (::geteuid() == 0) {
        if (std::system("setpriv --reuid=nobody --regid=nogroup --clear-groups true 2>/dev/null") != 0)
            GTEST_SKIP() << "cannot run as an unprivileged user here";
        asUser = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
        fs::permissions(dir_, fs::perms::all);
    }
    fs::remove_all(dir_ / "out");
    fs::permissions(src / "locked", fs::perms::none);
    r = run({"--find", "old", "--replace", "new", "-o", (dir_ / "out").string(), src.string()}, asUser);
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "vellumark-cli: " + (src / "locked").string() +
                                                         ": cannot read the folder: Permission denied\n");
    EXPECT_NE(r.err.find("2 workbooks: 1 saved, 1 unchanged, 0 failed; 1 path not read;"), std::string::npos)
        << r.err;
    r = run({"--find", "old", "--replace", "new", "-o", (dir_ / "out").string(), (src / "locked").string()},
            asUser);
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_EQ(r.err.rfind("vellumark-cli: " + (src / "locked").string() +
                              ": cannot read the folder: Permission denied\n0 workbooks:",
                          0),
              0u)
        << r.err;
}

// Every message is one line that starts with the program's name, whatever a file name holds.
TEST_F(UnixHabitsTest, MessagesStayOnOneLineWhateverTheNameHolds) {
    fs::create_directories(dir_ / "src");
    fs::copy_file(kFixtures / "damaged.xlsx", dir_ / "src" / "two\nlines\x1b[31m.xlsx");
    Result r =
        run({"--find", "old", "--replace", "new", "-o", (dir_ / "out").string(), (dir_ / "src").string()});
    EXPECT_EQ(r.exit, 1);
    const std::string first = r.err.substr(0, r.err.find('\n'));
    EXPECT_EQ(first.rfind("vellumark-cli: " + (dir_ / "src").string() + "/two\\nlines\\e[31m.xlsx: ", 0), 0u)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
}

// Output that cannot be written is an error, as with coreutils: a full disk, a closed descriptor.
TEST_F(UnixHabitsTest, StandardOutputThatCannotBeWrittenIsAnError) {
    const std::string tree = (kFixtures / "tree").string();
    const std::string out = (dir_ / "out").string();
    struct Case {
        std::vector<std::string> args;
        std::string redirect;
        std::string message;
    } cases[] = {
        {{"--help"}, ">/dev/full", "No space left on device"},
        {{"--version"}, ">/dev/full", "No space left on device"},
        {{"--version"}, ">&-", "Bad file descriptor"},
        {{"--find", "old", "--replace", "new", "-o", out, "--report", "-", tree},
         ">/dev/full",
         "No space left on device"},
        {{"--find", "old", "--replace", "new", "-o", out, "--report", "-", tree},
         ">&-",
         "Bad file descriptor"},
    };
    for (const Case& c : cases) {
        Result r = run(c.args, "", c.redirect);
        EXPECT_EQ(r.exit, 1) << c.args[0] << " " << c.redirect << ": " << r.err;
        EXPECT_NE(r.err.find("vellumark-cli: write error on standard output: " + c.message + "\n"),
                  std::string::npos)
            << c.args[0] << " " << c.redirect << ": " << r.err;
    }
}

// Ctrl-C while the tool waits for the next line of a list (a FIFO, with two jobs) stops it at
// once; the workbook taken before is finished.
TEST_F(UnixHabitsTest, AnInterruptEndsAWaitForTheListAtOnce) {
    const fs::path fifo = dir_ / "list";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t pid = spawn({"--find", "old", "--replace", "new", "-j", "2", "-o", (dir_ / "out").string(),
                             "--files-from", fifo.string()});
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const std::string line = (kFixtures / "tree" / "Alpha.xlsx").string() + "\n";
    ASSERT_EQ(::write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    for (int i = 0; i < 5000 && !fs::exists(dir_ / "out" / "Alpha.xlsx"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(fs::exists(dir_ / "out" / "Alpha.xlsx"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // both jobs wait for the list now
    ::kill(pid, SIGINT);
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 250 && done == 0; ++i) {
        done = ::waitpid(pid, &status, WNOHANG);
        if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(writer);
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "still waiting for the list 5 s after Ctrl-C";
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_NE(readFile(dir_ / "stderr").find("1 workbook: 1 saved"), std::string::npos)
        << readFile(dir_ / "stderr");
}

// --in-place keeps what the original had beyond its bytes: extended attributes (ACLs are some)
// and, run as root, its owner and group.
TEST_F(UnixHabitsTest, InPlaceKeepsOwnerGroupAndExtendedAttributes) {
    fs::create_directories(dir_ / "d");
    const fs::path book = dir_ / "d" / "Alpha.xlsx";
    fs::copy_file(kFixtures / "tree" / "Alpha.xlsx", book);
    const std::string value = "kept";
    if (::setxattr(book.c_str(), "user.vellumark.test", value.data(), value.size(), 0) != 0)
        GTEST_SKIP() << "this file system has no user extended attributes";
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(book.c_str(), 65534, 65534), 0);
    }
    Result r =
        run({"--in-place", "--find", "old", "--replace", "new", "-o", (dir_ / "d").string(), book.string()});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(readFile(book), readFile(kFixtures / "tree" / "Alpha.xlsx")) << "not rewritten";
    char got[16] = {};
    EXPECT_EQ(::getxattr(book.c_str(), "user.vellumark.test", got, sizeof got),
              static_cast<ssize_t>(value.size()));
    EXPECT_EQ(std::string(got), value);
    if (root) {
        struct stat st {};
        ASSERT_EQ(::stat(book.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
}

}  // namespace

namespace {

// With --keep-tree and --base, a folder named (or listed) keeps its place below the base like the
// files do, so one tree comes out whatever was named.
TEST_F(UnixHabitsTest, FoldersNamedFollowTheBaseLikeFiles) {
    const fs::path tree = kFixtures / "tree";
    std::ofstream(dir_ / "list.txt") << (tree / "sub").string() << "\n"
                                     << (tree / "Alpha.xlsx").string() << "\n";
    Result r = run({"--keep-tree", "--base", tree.string(), "--find", "old", "--replace", "new", "-o",
                    (dir_ / "out").string(), (tree / "other").string(), "--files-from",
                    (dir_ / "list.txt").string()});
    EXPECT_EQ(r.exit, 0) << r.err;
    std::vector<std::string> names;
    for (const auto& [name, bytes] : snapshot(dir_ / "out")) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha.xlsx", "other/Alpha.xlsx", "sub/Beta.xlsx"}));
}

// On a terminal the progress line is cleared before anything else is written to it, so no report
// line written to the same terminal starts inside it; the count shows how many are done.
TEST_F(UnixHabitsTest, TheProgressLineNeverLandsInsideReportLines) {
    if (std::system("command -v script >/dev/null") != 0) GTEST_SKIP() << "script(1) is not installed";
    std::string cmd = quote(VELLUMARK_CLI) + " --report - --find old --replace new -j 2 -o " +
                      quote((dir_ / "out").string()) + " " + quote((kFixtures / "tree").string()) + " " +
                      quote((kFixtures / "damaged.xlsx").string());
    cmd = "script -qec " + quote(cmd) + " /dev/null >" + quote((dir_ / "tty").string());
    ASSERT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 1);
    const std::string tty = readFile(dir_ / "tty");
    // The total is known once the walk of the folder has reached its end, which may come after
    // the last workbook's report; the count itself is always there.
    EXPECT_TRUE(tty.find("[4/4] damaged.xlsx") != std::string::npos ||
                tty.find("[4] damaged.xlsx") != std::string::npos)
        << tty;
    // What a line shows before its report object: the text after its last carriage return, with
    // the clearing sequences taken out, must be nothing.
    std::size_t objects = 0;
    for (std::size_t at = tty.find("{\"type\""); at != std::string::npos;
         at = tty.find("{\"type\"", at + 1)) {
        ++objects;
        const std::size_t lineStart = tty.rfind('\n', at) == std::string::npos ? 0 : tty.rfind('\n', at) + 1;
        std::string before = tty.substr(lineStart, at - lineStart);
        if (auto cr = before.rfind('\r'); cr != std::string::npos) before.erase(0, cr + 1);
        for (std::size_t k; (k = before.find("\x1b[K")) != std::string::npos;) before.erase(k, 3);
        EXPECT_EQ(before, "") << "report line " << objects << " shares its line:\n" << tty;
    }
    EXPECT_GE(objects, 5u) << tty;
}

}  // namespace
