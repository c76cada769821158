// vellumark-cli end to end: the real binary over workbooks made by openpyxl, results read back
// with openpyxl.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <algorithm>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/support/files.h"
#include "tests/support/samebytes.h"

namespace fs = std::filesystem;

namespace {

// Folder of workbook fixtures, given by the build as VELLUMARK_CLI_FIXTURES. Tests name their
// sources below it, and go to its parent for the biff and ooxml fixtures.
const fs::path kFixtures = VELLUMARK_CLI_FIXTURES;

using Result = testsupport::RunResult;

using testsupport::quote;
using testsupport::readFile;

// Each test gets its own scratch folder with an empty "out" inside. The program runs there with it
// as working folder, and TearDown removes the whole folder.
class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder name joins the process id and the test name, so concurrent test processes and
        // the tests of one process do not write into each other's folders.
        dir_ = fs::temp_directory_path() / ("vellumark-cli-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clearing first drops whatever a crashed earlier run with the same id and name left.
        // Checks on "out" then see only what this test wrote.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "out");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the built binary with dir_ as its working folder. The result gives the exit status and
    // the captured standard output and standard error as r.exit, r.out and r.err.
    Result run(const std::vector<std::string>& args) {
        return testsupport::runProgram(VELLUMARK_CLI, args, dir_);
    }

    // Reads a workbook's comments back through the external checker script, one "Sheet!Cell=text"
    // line each, by way of a file in dir_. A failing checker is recorded as a failure, but the
    // test goes on with whatever the file holds.
    std::string comments(const fs::path& workbook) {
        std::string cmd = "/usr/bin/python3 " + quote(VELLUMARK_CLI_CHECK) + " " + quote(workbook.string()) +
                          " >" + quote((dir_ / "comments").string());
        EXPECT_EQ(std::system(cmd.c_str()), 0) << "openpyxl could not read " << workbook;
        return readFile(dir_ / "comments");
    }

    fs::path out() const { return dir_ / "out"; }
    fs::path dir_;
};

TEST_F(CliTest, ReplacesInEveryWorkbookOfAFolderTree) {
    // The tree is walked whole. The summary shows it yields three workbooks: Alpha.xlsx,
    // other/Alpha.xlsx and sub/Beta.xlsx, processed in that order here.
    Result r = run({"--verbose", "--find", "old", "--replace", "new", "--out", out().string(),
                    (kFixtures / "tree").string()});
    // The two Alpha.xlsx share a name: the second is refused rather than overwriting the first.
    EXPECT_EQ(r.exit, 1) << r.err;
    // The refusal is reported under the second file's own path, prefixed by the program name, so a
    // batch of many files shows which one was not saved.
    EXPECT_NE(r.err.find("vellumark-cli: " + (kFixtures / "tree" / "other" / "Alpha.xlsx").string() +
                         ": Not saved: "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("is already the result of " + (kFixtures / "tree" / "Alpha.xlsx").string()),
              std::string::npos)
        << r.err;
    // The failure message for this workbook carries a location in the form "in … at line N". It is
    // matched verbatim.
    EXPECT_NE(r.err.find("in Noterift2021/08/31.Form1.PushButton7_Click at line 130"), std::string::npos)
        << r.err;
    // Worked count: Alpha is saved, Beta has no exact "old" and is unchanged, and other/Alpha is
    // refused, so 3 = 1 + 1 + 1. Only Alpha's B3 changes, hence "1 comment changed". The trailing
    // "; " leaves out the timing that follows.
    EXPECT_NE(r.err.find("3 workbooks: 1 saved, 1 unchanged, 1 failed; 1 comment changed; "),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "") << "standard output only carries a report asked for";
    // The search ignores case; the substitution does not, so "Old" and "OLD" stay.
    EXPECT_EQ(comments(out() / "Alpha.xlsx"), "Prices!A1=Old price: 10 EUR\nPrices!B3=new code A-17\n");
    EXPECT_EQ(comments(out() / "Beta.xlsx"), "Prices!B2=OLD name\nPrices!A5=nothing to change\n");
    // The out folder gets workbooks only: no plain text file and no "~$" file appears next to the
    // results.
    EXPECT_FALSE(fs::exists(out() / "notes.txt"));
    EXPECT_FALSE(fs::exists(out() / "~$Alpha.xlsx"));
}

TEST_F(CliTest, MatchCaseAndSetsFile) {
    // Binary mode keeps the CRLF ends. Exit 0 below shows that neither CRLF nor the line without
    // "::" stops the run.
    std::ofstream(dir_ / "sets.txt", std::ios::binary) << "Old::Older\r\nOlder::Oldest\r\nno separator\r\n";
    Result r = run({"--match-case", "--sets", (dir_ / "sets.txt").string(), "--out", out().string(),
                    (kFixtures / "tree" / "Alpha.xlsx").string(),
                    (kFixtures / "tree" / "sub" / "Beta.xlsx").string()});
    EXPECT_EQ(r.exit, 0) << r.err;
    // The sets apply in order, each to the text the one before left. In A1, "Old" becomes "Older"
    // and then "Older" becomes "Oldest". With --match-case, B3's lower-case "old" matches neither
    // set.
    EXPECT_EQ(comments(out() / "Alpha.xlsx"), "Prices!A1=Oldest price: 10 EUR\nPrices!B3=old code A-17\n");
    EXPECT_EQ(comments(out() / "Beta.xlsx"), "Prices!B2=OLD name\nPrices!A5=nothing to change\n");
}

// "zzz" occurs nowhere, so the result must equal the source byte for byte, not merely hold the
// same comments.
TEST_F(CliTest, AWorkbookWithoutChangesComesOutByteIdentical) {
    fs::path source = kFixtures / "tree" / "sub" / "Beta.xlsx";
    Result r = run({"--find", "zzz", "--replace", "y", "--out", out().string(), source.string()});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(testsupport::sameBytes(readFile(out() / "Beta.xlsx"), readFile(source)));
}

TEST_F(CliTest, DamagedWorkbookIsReportedAndTheBatchGoesOn) {
    // The damaged workbook comes first and two jobs run. Its failure must not keep Alpha from
    // being processed, and exit 1 reports that something failed.
    Result r = run({"--verbose", "--find", "Old", "--replace", "New", "--jobs", "2", "--out", out().string(),
                    (kFixtures / "damaged.xlsx").string(), (kFixtures / "tree" / "Alpha.xlsx").string()});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("damaged.xlsx: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("at line 118"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out() / "damaged.xlsx"));
    // Only the exact "Old" of A1 is replaced; B3's "old" stays.
    EXPECT_EQ(comments(out() / "Alpha.xlsx"), "Prices!A1=New price: 10 EUR\nPrices!B3=old code A-17\n");
    // Names starting ".vellumark-" are the program's temporary files. None may remain in "out"
    // after a failed workbook.
    for (const auto& entry : fs::directory_iterator(out())) {
        EXPECT_EQ(entry.path().filename().string().find(".vellumark-"), std::string::npos)
            << "temporary file left";
    }
}

// One job or two, results flushed each on its own, in groups or not at all: the same files, and
// the same summary (a workbook counts as saved only once its result is there).
TEST_F(CliTest, JobsAndDurabilityGiveTheSameFiles) {
    std::vector<std::string> files = {(kFixtures / "tree" / "Alpha.xlsx").string(),
                                      (kFixtures / "tree" / "sub" / "Beta.xlsx").string()};
    const std::vector<std::vector<std::string>> variants = {
        {"--jobs", "1"},  // the default: group
        {"--jobs", "2"},
        {"--jobs", "1", "--durable=each"},
        {"--jobs", "2", "--durable=group"},
        {"--jobs", "1", "--durable=none"},
    };
    std::string firstSummary;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        // Each variant writes to its own folder, run0 to run4, so every result can be compared
        // with run0's.
        const fs::path to = dir_ / ("run" + std::to_string(i));
        std::vector<std::string> a = {"--find", "o", "--replace", "0", "--out", to.string()};
        a.insert(a.end(), variants[i].begin(), variants[i].end());
        a.insert(a.end(), files.begin(), files.end());
        const Result r = run(a);
        EXPECT_EQ(r.exit, 0) << r.err;
        // Without --verbose, standard error holds the summary. Cutting at its last ';' drops the
        // elapsed time, which differs from run to run. For example, "2 workbooks: …; 2 comments
        // changed; <time>" keeps everything up to "changed".
        const std::string summary = r.err.substr(0, r.err.rfind(';'));  // without the time
        if (i == 0) firstSummary = summary;
        // The last flag of the variant, such as "--durable=none", labels a mismatch.
        EXPECT_EQ(summary, firstSummary) << variants[i].back();
        // On the first pass, run0 is compared with itself; each later pass must match it byte for
        // byte.
        for (const char* name : {"Alpha.xlsx", "Beta.xlsx"}) {
            EXPECT_TRUE(testsupport::sameBytes(readFile(to / name), readFile(dir_ / "run0" / name)))
                << variants[i].back() << " " << name;
        }
    }
}

// Every file under a folder with its size, modification time and content.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    // Keys are full paths, and values are the modification time followed by the content, or
    // "folder" for a directory. A file that appears, disappears, changes or is touched therefore
    // changes the map.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // The raw count is only compared between snapshots, never read as a date.
        const auto time = fs::last_write_time(entry.path()).time_since_epoch().count();
        files[entry.path().string()] =
            std::to_string(time) + " " +
            (entry.is_regular_file() ? readFile(entry.path()) : std::string("folder"));
    }
    // The iterator does not list the root itself, so its time is added here. Creating or removing
    // an entry directly in it changes that time.
    files[folder.string()] = std::to_string(fs::last_write_time(folder).time_since_epoch().count());
    return files;
}

// The lines of a report, with what a dry run alone says taken out.
std::vector<std::string> reportLines(const std::string& report) {
    std::vector<std::string> lines;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        // Summary lines carry timings and counts worded for a dry run, so they are dropped rather
        // than compared.
        if (line.find("\"type\":\"summary\"") != std::string::npos) continue;  // times differ
        // Removing the dry_run field from each record leaves what the preview and the real run
        // must agree on.
        for (const std::string flag : {",\"dry_run\":true", ",\"dry_run\":false"}) {
            if (auto at = line.find(flag); at != std::string::npos) line.erase(at, flag.size());
        }
        lines.push_back(line);
    }
    return lines;
}

// A preview leaves the results folder as it was, byte for byte, also where an earlier result of
// the same name lies there, and its report is the one the real run then gives.
TEST_F(CliTest, DryRunWritesNothingAndForetellsTheRun) {
    // A result of the same name already lies in "out". The preview must leave it, and the real run
    // replaces it (checked at the end).
    std::ofstream(out() / "Alpha.xlsx", std::ios::binary) << "an earlier result";
    std::ofstream(out() / "keep.txt", std::ios::binary) << "something else";
    const auto before = snapshot(out());
    // The tree gives three workbooks, and with the damaged one and the .xls fixture that makes the
    // five counted in the preview's summary.
    const std::vector<std::string> args = {"--find",
                                           "old",
                                           "--replace",
                                           "new",
                                           "--out",
                                           out().string(),
                                           (kFixtures / "tree").string(),
                                           (kFixtures / "damaged.xlsx").string(),
                                           (kFixtures.parent_path() / "biff" / "lo-notes.xls").string()};
    std::vector<std::string> dry = {"--dry-run", "--report", (dir_ / "dry.jsonl").string()};
    dry.insert(dry.end(), args.begin(), args.end());
    Result preview = run(dry);
    // The preview exits 1 as the real run does, because workbooks fail in it even though nothing
    // is written.
    EXPECT_EQ(preview.exit, 1) << "the preview fails where the run would";
    EXPECT_EQ(snapshot(out()), before) << "the results folder changed";
    EXPECT_NE(
        preview.err.find("Dry run, nothing written. 5 workbooks: 1 would be saved, 2 unchanged, 2 failed; "
                         "1 comment would change; "),
        std::string::npos)
        << preview.err;

    // The real run uses two jobs while the preview used one. Equal report lines thus also show
    // that the record order does not follow which job finishes first.
    std::vector<std::string> real = {"--jobs", "2", "--report", (dir_ / "real.jsonl").string()};
    real.insert(real.end(), args.begin(), args.end());
    Result done = run(real);
    EXPECT_EQ(done.exit, 1);
    EXPECT_EQ(reportLines(readFile(dir_ / "dry.jsonl")), reportLines(readFile(dir_ / "real.jsonl")));
    // A name left in "out" by an earlier run is overwritten. The refusal of other/Alpha.xlsx comes
    // from a clash within one run.
    EXPECT_NE(readFile(out() / "Alpha.xlsx"), "an earlier result");
}

// The report read back with Python's json module agrees with what openpyxl and xlrd find in the
// sources and the results.
TEST_F(CliTest, ReportAgreesWithAnIndependentReadingOfTheResults) {
    std::ofstream(dir_ / "sets.txt", std::ios::binary) << "old::new\r\nnote::memo\r\ntotal::sum\r\n";
    // "--report -" sends the report to standard output; the summary line still goes to standard
    // error.
    Result r = run({"--sets", (dir_ / "sets.txt").string(), "--jobs", "2", "--report", "-", "--out",
                    out().string(), (kFixtures / "tree").string(), (kFixtures / "damaged.xlsx").string(),
                    (kFixtures.parent_path() / "biff" / "gnumeric-notes.xls").string(),
                    (kFixtures.parent_path() / "ooxml" / "lo-rich.xlsx").string()});
    EXPECT_EQ(r.exit, 1) << r.err;
    // The report is saved so the Python checker can read it as a file.
    std::ofstream(dir_ / "report.jsonl", std::ios::binary) << r.out;
    // The checker's output and errors go to "check". It passes only if it exits 0 and prints
    // exactly "ok".
    std::string cmd = "/usr/bin/python3 " + quote(VELLUMARK_CLI_CHECK_REPORT) + " " +
                      quote((dir_ / "report.jsonl").string()) + " >" + quote((dir_ / "check").string()) +
                      " 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << readFile(dir_ / "check") << r.out;
    EXPECT_EQ(readFile(dir_ / "check"), "ok\n");
    // This guards against a vacuous pass: at least one comment record must be present.
    EXPECT_NE(r.out.find("\"type\":\"comment\""), std::string::npos) << "something changed";
}

TEST_F(CliTest, ChecksAndUsageErrors) {
    const std::string tree = (kFixtures / "tree").string();
    // "fresh" is never created. Cases that name it show that each check fails before the results
    // folder is made.
    const std::string fresh = (dir_ / "fresh").string();
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string message;
    };
    // Every case expects exit status 2, the exact text on standard error and nothing on standard
    // output.
    const Case cases[] = {
        {{"--find", "a", "--replace", "b", "--out", out().string()},
         2,
         "vellumark-cli: no workbook named: give files or folders, or --files-from FILE\n"},
        {{"--find", "a", "--replace", "b", "--out", (dir_ / "afile" / "results").string(), tree},
         2,
         "vellumark-cli: " + (dir_ / "afile" / "results").string() +
             ": cannot create the results folder: Not a directory\n"},
        {{"--find", "", "--replace", "b", "--out", fresh, tree},
         2,
         "vellumark-cli: --find is empty: give the text to find\n"},
        {{"--sets", (dir_ / "nosets.txt").string(), "--out", fresh, tree},
         2,
         "vellumark-cli: " + (dir_ / "nosets.txt").string() +
             ": cannot read the sets file: No such file or directory\n"},
        {{"--find", "a", "--out", out().string(), tree},
         2,
         "vellumark-cli: --find requires --replace (see --help)\n"},
        {{"--out", out().string(), tree},
         2,
         "vellumark-cli: give either --find and --replace, or --sets (see --help)\n"},
        // What was typed is named, not a later check it happens to fail.
        {{"--bogus", "--find", "a", "--replace", "b", tree},
         2,
         "vellumark-cli: The following argument was not expected: --bogus (see --help)\n"},
        {{"--find", "a", "--replace", "b", tree},
         2,
         "vellumark-cli: --out DIR is required: the folder the results are saved to\n"},
        {{"--durable=sometimes", "--find", "a", "--replace", "b", "-o", out().string(), tree},
         2,
         "vellumark-cli: --durable: sometimes not in {each,group,none} (see --help)\n"},
        {{"--in-place", "--skip-existing", "--find", "a", "--replace", "b", "-o", out().string(), tree},
         2,
         "vellumark-cli: --skip-existing excludes --in-place (see --help)\n"},
        {{"--regex", "--find", "[a-", "--replace", "b", "-o", fresh, tree},
         2,
         "vellumark-cli: The regular expression \"[a-\" is not valid: an unfinished range: the expression "
         "ends "
         "inside [ ] (U_REGEX_INVALID_RANGE) at character 3.\n"},
        {{"--regex", "--find", "a", "--replace", "b\\", "-o", out().string(), tree},
         2,
         "vellumark-cli: The replacement \"b\\\" ends in a \\ that escapes nothing. Write \\\\ for a "
         "backslash.\n"},
    };
    // It must exist before the loop. The case list above only needs the path.
    std::ofstream(dir_ / "afile") << "a file in the way";
    for (const auto& c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.exit, c.exit) << c.message;
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(fresh)) << "a usage error made the results folder";
}

// The originals: a workbook whose results folder is its own folder is refused (exit 1) unless
// --in-place; a file named twice, or under two names (a link beside its target), is processed
// once, with the same result for one job and for two; a folder walk passes over the results
// folder, so earlier results are never sources again.
TEST_F(CliTest, OriginalsAreProtectedAndEachFileIsProcessedOnce) {
    const fs::path alpha = kFixtures / "tree" / "Alpha.xlsx";
    const std::string before = readFile(alpha);
    // Makes a folder holding a copy of Alpha.xlsx and a relative link Link.xlsx to it. This gives
    // one file under two names.
    auto fresh = [&](const std::string& name) {
        fs::path d = dir_ / name;
        fs::create_directories(d);
        fs::copy_file(alpha, d / "Alpha.xlsx");
        fs::create_symlink("Alpha.xlsx", d / "Link.xlsx");
        return d;
    };
    // "old" becomes "old+old": a second pass over the same file would show "old+old+old+old".
    const std::vector<std::string> replace = {"--find", "old", "--replace", "old+old"};
    auto args = [&](std::vector<std::string> more) {
        std::vector<std::string> a = replace;
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    // Expected after exactly one pass: B3's "old" doubles once, and A1's "Old" is not an exact
    // match.
    const std::string once = "Prices!A1=Old price: 10 EUR\nPrices!B3=old+old code A-17\n";

    fs::path refused = fresh("refused");
    // The results folder is the workbook's own folder and there is no --in-place, so the run
    // refuses. The copy must keep its bytes.
    Result r = run(args({"--out", refused.string(), (refused / "Alpha.xlsx").string()}));
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("is the workbook itself"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(refused / "Alpha.xlsx"), before);

    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        fs::path d = fresh(std::string("jobs") + jobs);
        const std::string a = (d / "Alpha.xlsx").string(), link = (d / "Link.xlsx").string();
        // Four names for one file: the link, the plain path twice, and a path with "/./". Only the
        // first, the link, is processed.
        r = run(args({"--in-place", "--jobs", jobs, "--out", d.string(), link, a, a,
                      (d / "." / "Alpha.xlsx").string()}));
        EXPECT_EQ(r.exit, 0) << r.err;
        // Every later name of the file gets its line, and the summary counts it.
        const std::string same = ": passed over: same file as " + link + "\n";
        // rfind at position 0 is a prefix test. Standard error must begin with the three "passed
        // over" lines in argument order, even with two jobs, followed by the summary counting all
        // four names.
        EXPECT_EQ(r.err.rfind("vellumark-cli: " + a + same + "vellumark-cli: " + a + same +
                                  "vellumark-cli: " + (d / "." / "Alpha.xlsx").string() + same +
                                  "4 workbooks: 1 saved, 0 unchanged, 0 failed, 3 passed over;",
                              0),
                  0u)
            << r.err;
        // One "old+old" rather than "old+old+old+old" proves the file was rewritten once in place.
        EXPECT_EQ(comments(d / "Alpha.xlsx"), once);
        // Writing in place through the link must leave the link itself a link, not replace it with
        // a regular file.
        EXPECT_TRUE(fs::is_symlink(link)) << "the link stays a link";
    }

    // Results inside the walked folder: a second run takes the sources only.
    fs::path tree = dir_ / "walked";
    fs::create_directories(tree / "results");
    fs::copy_file(alpha, tree / "Alpha.xlsx");
    // On the second pass, results/Alpha.xlsx already exists inside the walked folder. Counting one
    // workbook again shows the walk skipped the results folder.
    for (int pass = 0; pass < 2; ++pass) {
        r = run(args({"--out", (tree / "results").string(), tree.string()}));
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_NE(r.err.find("1 workbook: 1 saved, 0 unchanged, 0 failed;"), std::string::npos) << r.err;
    }
    EXPECT_EQ(comments(tree / "results" / "Alpha.xlsx"), once);
    // The source beside the results is never modified, since --out differs from its folder.
    EXPECT_EQ(readFile(tree / "Alpha.xlsx"), before);
}

}  // namespace
