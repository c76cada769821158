// vellumark-cli with the match options beyond letter case: the real binary over notes of each
// format (an .xlsx by openpyxl, its .xls by LibreOffice, an .xlsb by SheetJS), results read back
// by openpyxl, xlrd and SheetJS.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

// The fixture folder comes from the build; SheetJS is looked for two levels above it, once at
// start, and .xlsb results are compared only when it is there.
const fs::path kMatch = VELLUMARK_MATCH_FIXTURES;
// SheetJS reads the .xlsb results; without it they are written but not read back.
const bool kSheetJS = fs::exists(kMatch / "../../tools/node_modules/xlsx");

using testsupport::quote;
using testsupport::readFile;

class CliMatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep parallel test processes and separate tests out
        // of each other's folders; whatever a killed run left behind is removed first.
        dir_ = fs::temp_directory_path() / ("vellumark-cli-match-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "out");
    }
    void TearDown() override { fs::remove_all(dir_); }

    using Result = testsupport::RunResult;

    Result run(const std::vector<std::string>& args) {
        return testsupport::runProgram(VELLUMARK_CLI, args, dir_);
    }

    // Every note of the workbook as SHEET!REF=TEXT lines, read by an independent reader.
    std::string notes(const fs::path& workbook) {
        // The shell redirects the reader into one file in dir_, outside out, and overwrites it on
        // each call, so each call reads back this workbook's notes alone; a failing reader records
        // a failure without stopping the test.
        std::string cmd = "/usr/bin/python3 " + quote((kMatch / "read_notes.py").string()) + " " +
                          quote(workbook.string()) + " >" + quote((dir_ / "notes").string());
        EXPECT_EQ(std::system(cmd.c_str()), 0) << "cannot read " << workbook;
        return readFile(dir_ / "notes");
    }

    fs::path out() const { return dir_ / "out"; }
    fs::path dir_;
};

// Gives the reader's exact text for the four noted cells, in the order A1, B2, C3, D4, each line
// ending in a newline.
std::string expectedNotes(const std::string& a1, const std::string& b2, const std::string& c3,
                          const std::string& d4) {
    return "Notes!A1=" + a1 + "\nNotes!B2=" + b2 + "\nNotes!C3=" + c3 + "\nNotes!D4=" + d4 + "\n";
}

// Backslash-n is the reader's one-line form of a line break inside a note; these texts are also
// each cell's expected value wherever a case leaves the cell alone.
const std::string kA1 = "the cat's bowl\\nbobcat category";
const std::string kB2 = "Rev 12\\nrev 3\\nREV 4";
const std::string kC3 = "Total due; total paid; TOTAL";
// In the sets test, with --any-case οδος matches ΟΔΟΣ, and with --whole-word γάτα changes but
// γάταρος does not, so case and word bounds are checked beyond ASCII.
const std::string kD4 = "γάτα γάταρος ΟΔΟΣ";

TEST_F(CliMatchTest, EachOptionInNotesOfBothFormats) {
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    // Without --any-case only the lowercase total changes, and with it all three do; with
    // --whole-word, cat changes in cat's but not in bobcat or category; with --regex the anchors
    // match at each line of B2, so Rev 12 becomes R12 although two lines follow it, while
    // --match-case leaves rev 3 and REV 4 as they are.
    const Case cases[] = {
        {{"--find", "total", "--replace", "sum"}, expectedNotes(kA1, kB2, "Total due; sum paid; TOTAL", kD4)},
        {{"--any-case", "--find", "total", "--replace", "sum"},
         expectedNotes(kA1, kB2, "sum due; sum paid; sum", kD4)},
        {{"--whole-word", "--find", "cat", "--replace", "dog"},
         expectedNotes("the dog's bowl\\nbobcat category", kB2, kC3, kD4)},
        {{"--regex", "--match-case", "--find", "^Rev (\\d+)$", "--replace", "R$1"},
         expectedNotes(kA1, "R12\\nrev 3\\nREV 4", kC3, kD4)},
    };
    for (const Case& c : cases) {
        fs::remove_all(out());
        fs::create_directories(out());
        std::vector<std::string> args = c.args;
        args.push_back("--out");
        args.push_back(out().string());
        args.push_back((kMatch / "match.xlsx").string());
        args.push_back((kMatch / "match.xls").string());
        args.push_back((kMatch / "match.xlsb").string());
        Result r = run(args);
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(notes(out() / "match.xlsx"), c.expected) << c.args[0];
        EXPECT_EQ(notes(out() / "match.xls"), c.expected) << c.args[0];
        if (kSheetJS) {
            EXPECT_EQ(notes(out() / "match.xlsb"), c.expected) << c.args[0];
        }
    }
}

TEST_F(CliMatchTest, SetsFilesWorkWithEveryOption) {
    // Binary mode keeps the CRLF line ends, which the program must accept; each line is
    // FIND::REPLACE.
    std::ofstream(dir_ / "sets.txt", std::ios::binary)
        << "cat::dog\r\n^rev (\\d+)$::Revision $1\r\ntotal::sum\r\nγάτα::Χ\r\nοδος::δρόμος\r\n";
    // All three options apply to every set: ^rev (\\d+)$ turns each line of B2 into Revision N
    // whatever its case, and total changes in all three places of C3.
    Result r = run({"--whole-word", "--regex", "--any-case", "--sets", (dir_ / "sets.txt").string(), "--out",
                    out().string(), (kMatch / "match.xlsx").string(), (kMatch / "match.xls").string(),
                    (kMatch / "match.xlsb").string()});
    EXPECT_EQ(r.exit, 0) << r.err;
    const std::string expected =
        expectedNotes("the dog's bowl\\nbobcat category", "Revision 12\\nRevision 3\\nRevision 4",
                      "sum due; sum paid; sum", "Χ γάταρος δρόμος");
    EXPECT_EQ(notes(out() / "match.xlsx"), expected);
    EXPECT_EQ(notes(out() / "match.xls"), expected);
    if (kSheetJS) {
        EXPECT_EQ(notes(out() / "match.xlsb"), expected);
    }
}

// Rev[0-9 has no closing bracket; ICU places the error at character 7, the pattern's full length,
// and exit status 2 marks a refused command line.
TEST_F(CliMatchTest, AnInvalidPatternIsRefusedBeforeAnyWorkbook) {
    Result r = run({"--regex", "--find", "Rev[0-9", "--replace", "x", "--out", out().string(),
                    (kMatch / "match.xlsx").string()});
    EXPECT_EQ(r.exit, 2);
    EXPECT_NE(r.err.find("U_REGEX_MISSING_CLOSE_BRACKET) at character 7"), std::string::npos) << r.err;
    // The second set's replacement refers to group 2 of a pattern that has one group; sets are
    // counted from 1.
    std::ofstream(dir_ / "sets.txt", std::ios::binary) << "ok::fine\r\n(\\d+)::$2\r\n";
    r = run({"--regex", "--sets", (dir_ / "sets.txt").string(), "--out", out().string(),
             (kMatch / "match.xlsx").string()});
    EXPECT_EQ(r.exit, 2);
    EXPECT_NE(r.err.find("sets.txt: Set 2: The replacement \"$2\""), std::string::npos) << r.err;
    // Neither refusal left anything in out, because patterns are checked before any workbook is
    // opened.
    EXPECT_TRUE(fs::is_empty(out()));
}

// A pattern that backtracks without end on one long note is stopped by its time limit and
// reported for that workbook; the other workbooks are processed.
TEST_F(CliMatchTest, ARunawayPatternIsReportedForItsWorkbookAndTheRunGoesOn) {
    // (a+)+b backtracks exponentially on a long run of a's with no b; the Rev alternative still
    // changes match.xlsx, which shows that the second workbook was processed.
    Result r = run({"--regex", "--find", "(a+)+b|Rev", "--replace", "Revision", "--out", out().string(),
                    (kMatch / "runaway.xlsx").string(), (kMatch / "match.xlsx").string()});
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_NE(r.err.find("runaway.xlsx: sheet \"Notes\", comment in B2: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("U_REGEX_TIME_OUT"), std::string::npos) << r.err;
    // Only Rev 12 changes, because the search is case-sensitive by default.
    EXPECT_EQ(notes(out() / "match.xlsx"), expectedNotes(kA1, "Revision 12\\nrev 3\\nREV 4", kC3, kD4));
}

}  // namespace
