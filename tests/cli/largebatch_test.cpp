// vellumark-cli over lists and trees: --files-from, --keep-tree, --base, --skip-existing, and the
// refusals that keep every result inside --out. The real binary runs; results are compared byte for
// byte or read back with openpyxl.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/files.h"
#include "tests/support/samebytes.h"

namespace fs = std::filesystem;

namespace {

// The fixture tree holds Alpha.xlsx, other/Alpha.xlsx and sub/Beta.xlsx, whose results the tests
// check.
const fs::path kTree = fs::path(VELLUMARK_CLI_FIXTURES) / "tree";

using testsupport::quote;
using testsupport::readFile;

using Result = testsupport::RunResult;

// Each test gets a scratch folder with an empty "out". Relative arguments such as "out" or
// "list.txt" resolve against it, because the program runs there.
class LargeBatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vellumark-batch-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "out");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the program in dir_; `input` goes to its standard input.
    Result run(const std::vector<std::string>& args, const std::string& input = "") {
        return testsupport::runProgram(VELLUMARK_CLI, args, dir_, input);
    }

    // Parent folders are created first. Binary mode writes CR bytes and non-UTF-8 bytes exactly as
    // given.
    void write(const fs::path& rel, const std::string& text) {
        fs::create_directories((dir_ / rel).parent_path());
        std::ofstream(dir_ / rel, std::ios::binary) << text;
    }

    // Every regular file under folder, relative path -> content.
    std::map<std::string, std::string> files(const fs::path& folder) {
        // Keys are paths relative to the folder, so two result folders compare equal when they
        // hold the same names with the same bytes, whatever their location.
        std::map<std::string, std::string> all;
        for (const auto& e : fs::recursive_directory_iterator(folder)) {
            if (e.is_regular_file()) all[e.path().lexically_relative(folder).string()] = readFile(e.path());
        }
        return all;
    }

    std::string comments(const fs::path& workbook) {
        std::string cmd = "/usr/bin/python3 " + quote(VELLUMARK_CLI_CHECK) + " " + quote(workbook.string()) +
                          " >" + quote((dir_ / "comments").string());
        EXPECT_EQ(std::system(cmd.c_str()), 0) << "openpyxl could not read " << workbook;
        return readFile(dir_ / "comments");
    }

    fs::path dir_;
};

TEST_F(LargeBatchTest, KeepTreeSavesEachResultUnderItsFolderSoSameNamesNoLongerClash) {
    // With --keep-tree, other/Alpha.xlsx gets its own folder in "out", so it no longer clashes
    // with the top Alpha.xlsx as it does without the flag.
    Result r = run({"--keep-tree", "--find", "old", "--replace", "new", "--out", "out", kTree.string()});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err.find("vellumark-cli:"), std::string::npos) << r.err;
    // Only the top Alpha.xlsx holds an exact "old". The other two come through unchanged.
    EXPECT_NE(r.err.find("3 workbooks: 1 saved, 2 unchanged, 0 failed;"), std::string::npos) << r.err;
    auto got = files(dir_ / "out");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got.count("Alpha.xlsx") && got.count("other/Alpha.xlsx") && got.count("sub/Beta.xlsx"));
    EXPECT_EQ(comments(dir_ / "out" / "Alpha.xlsx"),
              "Prices!A1=Old price: 10 EUR\nPrices!B3=new code A-17\n");
    // Unchanged workbooks come out byte-identical, in their own folder.
    EXPECT_EQ(got["sub/Beta.xlsx"], readFile(kTree / "sub" / "Beta.xlsx"));
}

TEST_F(LargeBatchTest, ListedFilesKeepTheirPathBelowBaseOrOnlyTheirName) {
    const std::string list = (kTree / "other" / "Alpha.xlsx").string() + "\n" +
                             (kTree / "sub" / "Beta.xlsx").string() + "\r\n";  // a CR before LF is dropped
    write("list.txt", list);
    // With --base, each listed path keeps its part below the base: kTree/other/Alpha.xlsx becomes
    // out/other/Alpha.xlsx.
    Result r = run({"--keep-tree", "--base", kTree.string(), "--find", "zzz", "--replace", "y", "--out",
                    "out", "--files-from", "list.txt"});
    EXPECT_EQ(r.exit, 0) << r.err;
    auto got = files(dir_ / "out");
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(got["other/Alpha.xlsx"], readFile(kTree / "other" / "Alpha.xlsx"));
    EXPECT_EQ(got["sub/Beta.xlsx"], readFile(kTree / "sub" / "Beta.xlsx"));

    // Without --base a listed file keeps only its name; NUL-separated from standard input.
    fs::create_directories(dir_ / "flat");
    // Adding '\0' to the string puts a real NUL byte between the two paths. There is no NUL after
    // the last one, which still counts as a name.
    std::string nulList = (kTree / "sub" / "Beta.xlsx").string() + '\0' + (kTree / "Alpha.xlsx").string();
    r = run(
        {"--keep-tree", "--null", "--files-from", "-", "--find", "zzz", "--replace", "y", "--out", "flat"},
        nulList);
    EXPECT_EQ(r.exit, 0) << r.err;
    got = files(dir_ / "flat");
    EXPECT_EQ(got.size(), 2u);
    EXPECT_TRUE(got.count("Beta.xlsx") && got.count("Alpha.xlsx"));
}

// A list line holds any bytes but its end: names need not be UTF-8 (messages show such bytes
// escaped), blank lines name nothing and are passed over, a last line without its end counts.
TEST_F(LargeBatchTest, BadListLinesAndUnreadablePathsAreNamedAndTheBatchGoesOn) {
    fs::create_directories(dir_ / "src" / "deep");
    fs::copy_file(kTree / "sub" / "Beta.xlsx", dir_ / "src" / "Beta.xlsx");
    fs::copy_file(kTree / "sub" / "Beta.xlsx", dir_ / "src" / "\xff\xfe.xlsx");
    fs::copy_file(kTree / "Alpha.xlsx", dir_ / "src" / "deep" / "Alpha.xlsx");
    write("list.txt", std::string("src/Beta.xlsx\n") +  // line 1: fine
                          "\n" +                        // line 2: blank
                          "src/\xff\xfe.xlsx\r\n" +     // line 3: not UTF-8, fine
                          "src/\xff missing.xlsx\n" +   // line 4: cannot be read
                          "src/missing.xlsx\n" +        // line 5: cannot be read
                          "/etc/hostname\n" +           // line 6: outside --base
                          "src/../../x.xlsx\n" +        // line 7: climbs out of --base
                          "\n\n" +                      // lines 8, 9: blank
                          "src/deep/Alpha.xlsx");       // line 10: fine, no final LF
    Result r = run({"--keep-tree", "--base", "src", "--find", "old", "--replace", "new", "--out", "out",
                    "--files-from", "list.txt"});
    // Exit 1 because four lines fail. The other three are processed regardless.
    EXPECT_EQ(r.exit, 1) << r.err;
    const char* expected[] = {
        "vellumark-cli: src/\\xFF missing.xlsx: cannot read the workbook: No such file or directory "
        "(list.txt: line 4)\n",
        "vellumark-cli: src/missing.xlsx: cannot read the workbook: No such file or directory (list.txt: "
        "line 5)\n",
        "vellumark-cli: /etc/hostname: Not saved: the workbook is outside --base",
        "vellumark-cli: src/../../x.xlsx: ",
    };
    // The position of the last line found. Lines must appear in list order, and a missing line
    // leaves the position unchanged so later checks still run.
    std::size_t at = 0;
    for (const char* line : expected) {
        std::size_t found = r.err.find(line);
        EXPECT_NE(found, std::string::npos) << line << "\n in:\n" << r.err;
        if (found != std::string::npos) {
            EXPECT_GE(found, at) << "out of list order: " << line;
        }
        at = found == std::string::npos ? at : found;
    }
    // Four error lines plus the summary. Blank lines, the non-UTF-8 name and the line with no
    // final LF add no message.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 5) << "one line each, and the summary:\n"
                                                               << r.err;
    EXPECT_NE(r.err.find("7 workbooks: 1 saved, 2 unchanged, 4 failed; 1 comment changed;"),
              std::string::npos)
        << r.err;
    auto got = files(dir_ / "out");
    EXPECT_EQ(got.size(), 3u);
    EXPECT_TRUE(got.count("Beta.xlsx") && got.count("\xff\xfe.xlsx") && got.count("deep/Alpha.xlsx"));

    // A list that does not exist is a usage error naming it.
    r = run({"--find", "a", "--replace", "b", "--out", "out", "--files-from", "nolist.txt"});
    EXPECT_EQ(r.exit, 2);
    EXPECT_EQ(r.err, "vellumark-cli: nolist.txt: cannot read the file list: No such file or directory\n");
}

TEST_F(LargeBatchTest, ALinkInsideOutThatLeadsElsewhereIsRefused) {
    fs::create_directories(dir_ / "elsewhere");
    fs::create_directories(dir_ / "out" / "inside");
    // This absolute link would carry other/Alpha.xlsx out of the results folder.
    fs::create_symlink(dir_ / "elsewhere", dir_ / "out" / "other");  // leads out: refused
    // This relative link resolves to out/inside, so sub/Beta.xlsx may be written through it.
    fs::create_symlink("inside", dir_ / "out" / "sub");              // stays inside: fine
    // A dangling link in place of the top result, pointing into "elsewhere". Saving through it
    // would create a file there.
    fs::create_symlink(dir_ / "elsewhere" / "Alpha.xlsx", dir_ / "out" / "Alpha.xlsx");
    Result r = run({"--keep-tree", "--find", "old", "--replace", "new", "--out", "out", kTree.string()});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(
        r.err.find("Alpha.xlsx: Not saved: out/Alpha.xlsx is a link to " + (dir_ / "elsewhere").string()),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Alpha.xlsx: Not saved: out/other is a link to " + (dir_ / "elsewhere").string() +
                         ", outside the results folder"),
              std::string::npos)
        << r.err;
    // Neither refused link let anything be written into "elsewhere".
    EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
    // The allowed link was followed: Beta's unchanged copy lies in out/inside.
    EXPECT_TRUE(testsupport::sameBytes(readFile(dir_ / "out" / "inside" / "Beta.xlsx"),
                                       readFile(kTree / "sub" / "Beta.xlsx")));
}

TEST_F(LargeBatchTest, ARunResumedWithSkipExistingGivesTheFilesOfAnUninterruptedOne) {
    std::string all, firstPart;
    int n = 0;
    // Three workbooks, four copies each (f0 to f3), listed workbook by workbook. The first five
    // lines are the four top Alpha copies and f0/other/Alpha.xlsx.
    for (const auto& rel : {"Alpha.xlsx", "other/Alpha.xlsx", "sub/Beta.xlsx"}) {
        for (int copy = 0; copy < 4; ++copy) {
            fs::path to = dir_ / "src" / ("f" + std::to_string(copy)) / rel;
            fs::create_directories(to.parent_path());
            fs::copy_file(kTree / rel, to);
            all += to.string() + "\n";
            if (++n <= 5) firstPart = all;
        }
    }
    write("all.txt", all);
    write("first.txt", firstPart);
    auto args = [&](const std::string& list, const std::string& out) {
        return std::vector<std::string>{
            "--keep-tree", "--base", "src", "--skip-existing", "--jobs", "2", "--find", "o", "--replace",
            "0",           "--out",  out,   "--files-from",    list};
    };
    fs::create_directories(dir_ / "whole");
    // The uninterrupted reference run into "whole".
    EXPECT_EQ(run(args("all.txt", "whole")).exit, 0);
    // "Interrupted" after five workbooks, then started again over the whole list.
    EXPECT_EQ(run(args("first.txt", "out")).exit, 0);
    // The resumed run sees all twelve. The five results already in "out" are passed over and the
    // seven others are made.
    Result again = run(args("all.txt", "out"));
    EXPECT_EQ(again.exit, 0) << again.err;
    EXPECT_NE(again.err.find("12 workbooks: "), std::string::npos) << again.err;
    EXPECT_NE(again.err.find(" 0 failed, 5 passed over;"), std::string::npos) << again.err;
    // The union of the two partial runs must equal the single run, name for name and byte for
    // byte.
    EXPECT_EQ(files(dir_ / "out"), files(dir_ / "whole"));
    EXPECT_EQ(files(dir_ / "out").size(), 12u);
}

TEST_F(LargeBatchTest, AfterAnInterruptTheWorkUnderWayIsFinishedAndARerunDoesTheRest) {
    std::string all;
    // 600 sources in folders d0 to d11, fifty each, alternating Beta (even i) and Alpha (odd i).
    for (int i = 0; i < 600; ++i) {
        const char* rel = i % 2 ? "Alpha.xlsx" : "sub/Beta.xlsx";
        fs::path to = dir_ / "src" / ("d" + std::to_string(i / 50)) / ("w" + std::to_string(i) + ".xlsx");
        fs::create_directories(to.parent_path());
        fs::copy_file(kTree / rel, to);  // copies: hard links are one file, processed once
        all += to.string() + "\n";
    }
    write("all.txt", all);
    const std::string args =
        " --keep-tree --base src --jobs 2 --find o --replace 0 --files-from all.txt --out ";
    // Interrupted a moment after the start (or already finished on a fast machine: both must hold).
    std::string cmd =
        "cd " + quote(dir_.string()) + " && { " + quote(VELLUMARK_CLI) + args +
        "out >/dev/null 2>err & pid=$!; sleep 0.1; kill -INT $pid; wait $pid; echo $? >status; }";
    // ASSERT: if the shell line itself fails, the checks below would read files that were never
    // written.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string status = readFile(dir_ / "status");
    // 130 is the usual status for an interrupt (128 plus SIGINT's number 2). 0 means the run had
    // already finished.
    EXPECT_TRUE(status == "130\n" || status == "0\n") << status << readFile(dir_ / "err");
    // Work cut short must leave no temporary file in "out".
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "out")) {
        EXPECT_EQ(e.path().filename().string().find(".vellumark-"), std::string::npos)
            << "left behind: " << e.path();
    }
    // --skip-existing keeps whatever the interrupted run saved. The comparison with "whole" below
    // therefore fails if any kept result is incomplete.
    Result again = run({"--skip-existing", "--keep-tree", "--base", "src", "--jobs", "2", "--find", "o",
                        "--replace", "0", "--files-from", "all.txt", "--out", "out"});
    EXPECT_EQ(again.exit, 0) << again.err;
    fs::create_directories(dir_ / "whole");
    EXPECT_EQ(run({"--keep-tree", "--base", "src", "--find", "o", "--replace", "0", "--files-from", "all.txt",
                   "--out", "whole"})
                  .exit,
              0);
    EXPECT_EQ(files(dir_ / "out"), files(dir_ / "whole"));
}

TEST_F(LargeBatchTest, VersionAndUsage) {
    Result r = run({"--version"});
    EXPECT_EQ(r.exit, 0);
    // The version line is the program name followed by the version the build passes in as
    // VELLUMARK_VERSION.
    EXPECT_EQ(r.out, std::string("vellumark-cli ") + VELLUMARK_VERSION + "\n");
    // Both flag-dependency errors are usage errors, exit 2, reported before any workbook is
    // touched.
    r = run({"--base", "src", "--find", "a", "--replace", "b", "--out", "out", kTree.string()});
    EXPECT_EQ(r.exit, 2) << "--base needs --keep-tree";
    r = run({"--null", "--find", "a", "--replace", "b", "--out", "out", kTree.string()});
    EXPECT_EQ(r.exit, 2) << "--null needs --files-from";
    EXPECT_NE(r.err.find("--null applies to --files-from only"), std::string::npos) << r.err;
}

}  // namespace
