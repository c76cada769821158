// vellumark-cli --backup and --undo end to end: a run over copies of the openpyxl fixtures, the
// results read back with openpyxl, then undone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>

#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

// Folder of the fixture workbooks, set at build time; SetUp copies from it so that no run ever
// writes to the fixtures.
const fs::path kFixtures = VELLUMARK_CLI_FIXTURES;
using Result = testsupport::RunResult;
using testsupport::quote;
using testsupport::readFile;

// The parts of a file that an undo must bring back: its content, its permission bits and its
// modification time to the nanosecond. The defaulted == compares every field, so a single
// nanosecond of difference fails a test.
struct FileState {
    std::string bytes;
    mode_t mode = 0;
    long long mtimeSec = 0, mtimeNsec = 0;
    bool operator==(const FileState&) const = default;
};

FileState stateOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    // Masking with 07777 keeps only the permission, setuid, setgid and sticky bits and drops the
    // file-type bits. The result of stat is not checked, so a missing file gives zero mode and
    // zero times.
    return {readFile(p), static_cast<mode_t>(st.st_mode & 07777), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

class CliUndoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name make the folder unique, so tests running in parallel
        // never share files. The remove_all clears anything a crashed earlier run left behind.
        dir_ = fs::temp_directory_path() / ("vellumark-undo-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(books());
        // Originals with their own permissions and times, as users leave them.
        const std::map<std::string, mode_t> modes = {{"Alpha.xlsx", 0640}, {"Beta.xlsx", 0604}};
        for (const auto& [name, mode] : modes) {
            // Alpha comes from the top of the fixture tree and Beta from its sub folder, so both
            // end up side by side in books.
            const fs::path from =
                name == "Alpha.xlsx" ? kFixtures / "tree" / name : kFixtures / "tree" / "sub" / name;
            fs::copy_file(from, books() / name);
            ::chmod((books() / name).c_str(), mode);
            // Element 0 is the access time and element 1 the modification time. The odd nanosecond
            // values (5 and 123456789) make a restore that loses precision show up in FileState.
            const struct timespec times[2] = {{1400000000, 5}, {1400000000, 123456789}};
            ::utimensat(AT_FDCWD, (books() / name).c_str(), times, 0);
        }
    }
    void TearDown() override { fs::remove_all(dir_); }

    Result run(const std::vector<std::string>& args) {
        // Every run uses dir_ as its working folder, which is why the relative journal paths in
        // the last test resolve there.
        return testsupport::runProgram(VELLUMARK_CLI, args, dir_);
    }
    Result inPlace(std::vector<std::string> more = {}) {
        // The run writes its results into the same folder it reads, replacing the originals. The
        // extra options go before the folder, which stays the last argument.
        std::vector<std::string> a = {"--in-place", "--find", "old",           "--replace",
                                      "new",        "-o",     books().string()};
        a.insert(a.end(), more.begin(), more.end());
        a.push_back(books().string());
        return run(a);
    }
    std::string comments(const fs::path& workbook) {
        // The check script's standard output goes to a file in dir_, which is then read back.
        const std::string cmd = "/usr/bin/python3 " + quote(VELLUMARK_CLI_CHECK) + " " +
                                quote(workbook.string()) + " >" + quote((dir_ / "comments").string());
        // A non-zero exit only records a failure, so the function still returns whatever the
        // script wrote.
        EXPECT_EQ(std::system(cmd.c_str()), 0) << "openpyxl could not read " << workbook;
        return readFile(dir_ / "comments");
    }
    // The journal the run's closing line names.
    static std::string journalOf(const Result& r) {
        std::smatch m;
        // Captures the token after "--undo " up to the end of its line. An empty result means the
        // closing line named no journal.
        static const std::regex named("--undo (\\S+)\\n");
        return std::regex_search(r.err, m, named) ? m[1].str() : std::string();
    }
    fs::path books() const { return dir_ / "books"; }
    fs::path dir_;
};

// An in-place run, undone: every original byte for byte with its permissions and times; the undo
// undone: the results again; a file changed meanwhile is left alone and reported.
TEST_F(CliUndoTest, InPlaceRunUndoneAndRedone) {
    const FileState alpha = stateOf(books() / "Alpha.xlsx"), beta = stateOf(books() / "Beta.xlsx");
    // The backups are named Alpha.xlsx.~1~ and Beta.xlsx.~1~ because no numbered backups exist
    // yet.
    Result r = inPlace({"--backup=numbered"});
    ASSERT_EQ(r.exit, 0) << r.err;
    const std::string journal = journalOf(r);
    ASSERT_FALSE(journal.empty()) << r.err;
    // The journal is written beside the results, in books.
    EXPECT_EQ(fs::path(journal).parent_path(), books());
    EXPECT_EQ(comments(books() / "Alpha.xlsx"), "Prices!A1=Old price: 10 EUR\nPrices!B3=new code A-17\n");
    EXPECT_EQ(stateOf(books() / "Alpha.xlsx.~1~"), alpha) << "the backup is the original";
    const FileState alphaResult = stateOf(books() / "Alpha.xlsx"),
                    betaResult = stateOf(books() / "Beta.xlsx");

    // A dry run lists what undo would do, on standard output, and changes nothing.
    r = run({"--undo", journal, "--dry-run"});
    EXPECT_EQ(r.exit, 0) << r.err;
    for (const std::string name : {"Alpha.xlsx", "Beta.xlsx"}) {
        EXPECT_NE(
            r.out.find((books() / name).string() + ": would put the original back from " + name + ".~1~\n"),
            std::string::npos)
            << r.out;
    }
    // Exactly one line per workbook, and nothing else on standard output.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    EXPECT_EQ(stateOf(books() / "Alpha.xlsx"), alphaResult);

    r = run({"--undo", journal});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(stateOf(books() / "Alpha.xlsx"), alpha);
    EXPECT_EQ(stateOf(books() / "Beta.xlsx"), beta);
    EXPECT_NE(r.err.find("Undo: 2 files put back, 0 removed, 0 already as before, 0 left alone; to undo this "
                         "undo: vellumark-cli --undo "),
              std::string::npos)
        << r.err;
    // The undo writes a journal of its own, so it can itself be undone.
    const std::string undoJournal = journalOf(r);

    // The undo undone: the results are back.
    r = run({"--undo", undoJournal});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(stateOf(books() / "Alpha.xlsx"), alphaResult);
    EXPECT_EQ(stateOf(books() / "Beta.xlsx"), betaResult);

    // Beta edited by hand after the redo: undoing the redo leaves it alone, says so, exit 1.
    testsupport::writeFile(books() / "Beta.xlsx", "edited");
    // The redo's journal, taken from the run just above, before r is overwritten.
    const std::string redoJournal = journalOf(r);
    r = run({"--undo", redoJournal});
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_NE(r.err.find("vellumark-cli: " + (books() / "Beta.xlsx").string() +
                         ": changed since the run: left alone\n"),
              std::string::npos)
        << r.err;
    // Alpha was not touched by hand, so undoing the redo restores it to the original, while Beta
    // stays as edited.
    EXPECT_EQ(stateOf(books() / "Alpha.xlsx"), alpha);
    EXPECT_EQ(readFile(books() / "Beta.xlsx"), "edited");
}

// Without --backup the originals cannot come back: undo says so and removes only what the run made
// where there was nothing (a rerun into a results folder that holds one earlier result).
TEST_F(CliUndoTest, WithoutBackupsOnlyNewResultsAreRemoved) {
    const fs::path out = dir_ / "out";
    // The first run handles Alpha only, so out then holds one earlier result.
    Result r =
        run({"--find", "old", "--replace", "new", "-o", out.string(), (books() / "Alpha.xlsx").string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(journalOf(r), "") << "a run that replaced nothing writes no journal";
    const FileState firstAlpha = stateOf(out / "Alpha.xlsx");
    // This run overwrites the existing out/Alpha.xlsx without a backup and creates out/Beta.xlsx
    // where nothing was before.
    r = run({"--find", "new", "--replace", "newer", "-o", out.string(), books().string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    const std::string journal = journalOf(r);
    ASSERT_FALSE(journal.empty()) << r.err;
    r = run({"--undo", journal});
    // Exit 1 because one file could not be put back, even though the rest of the undo went
    // through.
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_NE(
        r.err.find((out / "Alpha.xlsx").string() +
                   ": the run kept no backup of the original, so it cannot be brought back: left alone"),
        std::string::npos)
        << r.err;
    // Beta did not exist before the run, so undo removes it.
    EXPECT_FALSE(fs::exists(out / "Beta.xlsx"));
    // Alpha keeps the second run's result, because the first result is gone.
    EXPECT_NE(stateOf(out / "Alpha.xlsx"), firstAlpha);
}

TEST_F(CliUndoTest, SimpleBackupsAndSuffix) {
    Result r = inPlace({"--suffix", ".orig"});
    ASSERT_EQ(r.exit, 0) << r.err;
    // The first run made Alpha.xlsx.orig from the untouched original.
    EXPECT_TRUE(fs::exists(books() / "Alpha.xlsx.orig")) << "--suffix implies --backup";
    // The second simple backup overwrites .orig with the file as the first run left it, so its
    // comments already say "new code".
    r = inPlace({"--backup=simple", "--suffix", ".orig"});
    ASSERT_EQ(r.exit, 0) << r.err;
    fs::copy_file(books() / "Alpha.xlsx.orig", dir_ / "backup.xlsx");  // openpyxl goes by the extension
    EXPECT_EQ(comments(dir_ / "backup.xlsx"), "Prices!A1=Old price: 10 EUR\nPrices!B3=new code A-17\n")
        << "a simple backup is the file as the second run found it";
    // A simple backup never creates numbered names.
    EXPECT_FALSE(fs::exists(books() / "Alpha.xlsx.~1~"));
}

TEST_F(CliUndoTest, UnusableJournalsAndOptions) {
    Result r = inPlace({"--backup"});
    ASSERT_EQ(r.exit, 0) << r.err;
    // The folder was freshly made and has no numbered backups, so bare --backup falls back to the
    // simple "~" suffix.
    EXPECT_TRUE(fs::exists(books() / "Alpha.xlsx~"))
        << "bare --backup: numbered only where numbered ones are";
    const std::string journal = journalOf(r);
    const FileState result = stateOf(books() / "Alpha.xlsx");
    fs::create_directories(dir_ / "elsewhere");
    // The copy keeps the journal's content but puts it in a folder other than the one it was
    // written in.
    fs::copy_file(journal, dir_ / "elsewhere" / "j.jsonl");
    const std::string text = readFile(journal);
    const std::string damagedLine = std::to_string(std::count(text.begin(), text.end(), '\n') + 1);
    testsupport::writeFile(books() / "damaged.jsonl", text + "{oops}\n{}\n");
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"--undo", "missing.jsonl"},
         2,
         "vellumark-cli: missing.jsonl: cannot read the journal: No such file or directory\n"},
        {{"--undo", "elsewhere/j.jsonl"},
         2,
         "vellumark-cli: elsewhere/j.jsonl: this journal was written in " + books().string() +
             ", not in the folder it is in now (" + (dir_ / "elsewhere").string() +
             "); undo the run with the journal in the folder it was written in\n"},
        {{"--undo", "books/damaged.jsonl"},
         2,
         "vellumark-cli: books/damaged.jsonl: the journal is damaged: line " + damagedLine +
             ": not a JSON object\n"},
        {{"--undo", journal, "--find", "a", "--replace", "b"},
         2,
         "vellumark-cli: --undo JOURNAL takes no workbooks and no options but --dry-run (see --help)\n"},
        {{"--backup=sometimes", "--find", "a", "--replace", "b", "-o", "out", "x.xlsx"},
         2,
         "vellumark-cli: --backup=sometimes: give simple, numbered or existing (see --help)\n"},
    };
    for (const Case& c : cases) {
        // Labels each case's failures with its first two arguments.
        SCOPED_TRACE(c.args.front() + " " + c.args[1]);
        r = run(c.args);
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_EQ(r.err, c.err);
        // Each rejected command exits with 2 before changing anything, so the run's result in
        // Alpha survives every case.
        EXPECT_EQ(stateOf(books() / "Alpha.xlsx"), result) << "nothing touched";
    }
}

}  // namespace
