// The records of a run and how the command line writes them: the batch over fixture workbooks
// made by other applications, and the text and JSON Lines formatters.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli/batch.h"
#include "cli/formatter.h"

namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = VELLUMARK_FIXTURES_ROOT;

// Every record as one line of text, in the order it arrived.
class RecordLines : public cli::Formatter {
  public:
    // Problems are recorded too, so any unexpected problem makes the comparison of lines fail.
    void problem(const std::string& where, const std::string& text) override {
        lines.push_back("problem " + where + ": " + text);
    }
    // The summary is left out; only records are compared here.
    void finished(const cli::RunSummary&) override {}
    void commentChanged(const replace::CommentChange& c) override {
        // Only the workbook's file name is kept, so the expected lines do not depend on where the
        // fixtures lie.
        lines.push_back("comment " + fs::path(c.workbook).filename().string() + " " + c.sheet + "!" + c.cell +
                        ": " + c.before + " -> " + c.after);
    }
    void workbookFinished(const replace::WorkbookRecord& r) override {
        std::string line = "workbook " + fs::path(r.path).filename().string() + " " +
                           replace::statusName(r.status) + " " + std::to_string(r.commentsChanged);
        for (const auto& f : r.failures) line += " [" + std::to_string(f.step) + " " + f.description + "]";
        if (!r.reason.empty()) line += " (" + r.reason + ")";
        // For a real run of a workbook that neither failed nor was passed over with a reason, the
        // line also tells whether the result exists, so a saved status with no file shows as
        // MISSING; a dry run adds nothing here.
        if (!r.dryRun && r.status != replace::WorkbookStatus::Failed && r.reason.empty()) {
            line += fs::exists(r.target) ? " written" : " MISSING";
        }
        lines.push_back(line);
    }
    std::vector<std::string> lines;
};

class RunRecordsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        out_ = fs::temp_directory_path() / ("vellumark-records-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(out_);
        fs::create_directories(out_);
    }
    void TearDown() override { fs::remove_all(out_); }
    fs::path out_;
};

// Notes in both formats, a chart sheet before and after note sheets, a damaged file and a row
// listed twice; sets that change one comment twice give one record with the first text before
// and the last after.
TEST_F(RunRecordsTest, ARunRecordsEveryChangedCommentAndEveryWorkbook) {
    // first.xlsx is listed twice; the repeat is third in the list, so its passed-over line comes
    // after chart.xlsx.
    const std::vector<std::string> workbooks = {
        (kFixtures / "app" / "first.xlsx").string(),  (kFixtures / "app" / "chart.xlsx").string(),
        (kFixtures / "app" / "first.xlsx").string(),  (kFixtures / "app" / "damaged.xlsx").string(),
        (kFixtures / "app" / "second.xlsx").string(), (kFixtures / "biff" / "gnumeric-notes.xls").string(),
    };
    // The sets apply in order, so old becomes new and then fresh within one comment; row 20 note
    // keeps its word note, because the set asks for sheet note; the same lines must come with
    // three jobs, so records follow the list's order, not the order in which workbooks finish.
    const std::vector<std::string> expected = {
        "comment first.xlsx Data!A1: old note one -> fresh note one",
        "comment first.xlsx Data!C5: old and old again -> fresh and fresh again",
        "workbook first.xlsx saved 2 written",
        "comment chart.xlsx Numbers!B2: old value -> fresh value",
        "workbook chart.xlsx saved 1 written",
        // The row listed twice: processed once, the repeat passed over with the reason.
        "workbook first.xlsx passed-over 0 (same file as " + (kFixtures / "app" / "first.xlsx").string() +
            ")",
        "workbook damaged.xlsx failed 0 [118 damaged.xlsx: damaged zip: no end of central directory record]",
        // "OLD" is found (the search ignores case) but the substitution is exact: one change.
        "comment second.xlsx Two!D4: an old one and an OLD one -> an fresh one and an OLD one",
        "workbook second.xlsx saved 1 written",
        "comment gnumeric-notes.xls Notes!C20: Vellumark Tester:\nrow 20 note with total -> Vellumark "
        "Tester:\nrow 20 note with sum",
        "comment gnumeric-notes.xls Second!A1: Vellumark Tester:\nSecond sheet note one -> Vellumark "
        "Tester:\nSecond sheet memo one",
        "comment gnumeric-notes.xls Third!D7: Vellumark Tester:\nThird sheet note after the chart sheet -> "
        "Vellumark Tester:\nThird sheet memo after the chart sheet",
        "workbook gnumeric-notes.xls saved 3 written",
    };
    // Real and dry runs, with one job and with three, must all give these records; only the
    // written marks differ.
    for (bool dryRun : {false, true}) {
        for (unsigned jobs : {1u, 3u}) {
            fs::remove_all(out_);
            fs::create_directories(out_);
            cli::BatchOptions options;
            options.useSets = true;
            options.sets = replace::SetList(
                {{"old", "new"}, {"new", "fresh"}, {"sheet note", "sheet memo"}, {"total", "sum"}});
            options.resultsFolder = out_.string();
            options.jobs = jobs;
            options.dryRun = dryRun;
            RecordLines records;
            cli::ArgumentSource source(workbooks);
            cli::runBatch(source, options, records);
            std::vector<std::string> want = expected;
            if (dryRun) {
                for (auto& line : want) {
                    // " written" is 8 characters, and it is dropped from each line that ends with
                    // it, because a dry run writes no result.
                    if (line.ends_with(" written")) line.erase(line.size() - 8);
                }
                EXPECT_TRUE(fs::is_empty(out_)) << "a dry run writes nothing";
            }
            EXPECT_EQ(records.lines, want) << "dry run " << dryRun << ", jobs " << jobs;
        }
    }
}

// ---- formatters ----

replace::WorkbookRecord failedRecord() {
    replace::WorkbookRecord r;
    r.path = "/data/in/Book.xlsx";
    r.status = replace::WorkbookStatus::Failed;
    // As a run records them: the description and its parts.
    r.failures = {{"in Noterift2021/08/31.Form1.PushButton7_Click ",
                   118,
                   "Book.xlsx: damaged zip",
                   {"Book.xlsx", "damaged zip"}},
                  {"in Noterift2021/08/31.Form1.PushButton7_Click ",
                   130,
                   "Book.xlsx: Disk full\r\nwhile writing",
                   {"Book.xlsx", "Disk full\r\nwhile writing"}}};
    // The target stays empty, which the JSON Lines output shows as "target":"".
    return r;
}

TEST(CliFormatter, FailuresAreOneLineEachWithTheStepOnlyWhenVerbose) {
    std::ostringstream plain, verbose;
    cli::TextFormatter(plain, false).workbookFinished(failedRecord());
    cli::TextFormatter(verbose, true).workbookFinished(failedRecord());
    EXPECT_EQ(plain.str(),
              "vellumark-cli: /data/in/Book.xlsx: damaged zip\n"
              "vellumark-cli: /data/in/Book.xlsx: Disk full while writing\n");
    EXPECT_EQ(verbose.str(),
              "vellumark-cli: /data/in/Book.xlsx: damaged zip (in Noterift2021/08/31.Form1.PushButton7_Click "
              "at line 118)\n"
              "vellumark-cli: /data/in/Book.xlsx: Disk full while writing (in "
              "Noterift2021/08/31.Form1.PushButton7_Click at line 130)\n");
}

TEST(CliFormatter, Summary) {
    cli::RunSummary summary;
    summary.workbooks.workbooks = 4;
    summary.workbooks.saved = 2;
    summary.workbooks.unchanged = 1;
    summary.workbooks.failed = 1;
    summary.workbooks.commentsChanged = 1;
    // Seconds are printed with two decimals: 1.234 gives 1.23 and 0.5 gives 0.50; a dry run
    // rewords the counts as would be saved and would change.
    summary.seconds = 1.234;
    std::ostringstream real, dry;
    cli::TextFormatter(real, false).finished(summary);
    summary.dryRun = true;
    summary.seconds = 0.5;
    cli::TextFormatter(dry, false).finished(summary);
    EXPECT_EQ(real.str(), "4 workbooks: 2 saved, 1 unchanged, 1 failed; 1 comment changed; 1.23 s\n");
    EXPECT_EQ(dry.str(),
              "Dry run, nothing written. 4 workbooks: 2 would be saved, 1 unchanged, 1 failed; 1 comment "
              "would change; 0.50 s\n");
    summary.dryRun = false;
    // Passed-over workbooks and problems appear only when they are nonzero: the two outputs above
    // lack them, and this one shows both.
    summary.workbooks.passedOver = 1;
    summary.problems = 2;
    std::ostringstream passed;
    cli::TextFormatter(passed, false).finished(summary);
    EXPECT_NE(passed.str().find("1 failed, 1 passed over; 2 paths not read; 1 comment changed"),
              std::string::npos)
        << passed.str();
}

TEST(CliFormatter, JsonLinesAreOneObjectALineAndAlwaysValidUtf8) {
    std::ostringstream out;
    cli::JsonLinesFormatter json(out);
    // The fields are workbook, sheet, cell, before and after; the path holds the byte 0xff, which
    // is not valid UTF-8.
    json.commentChanged({"/in/bad\xff name.xlsx", "Sheet \"1\"", "B2", "line one\nline two", "tab\there"});
    json.workbookFinished(failedRecord());
    // The byte 0xff becomes U+FFFD, written as EF BF BD; quotes, newlines and tabs are escaped;
    // errors hold only each failure's problem, without the file name, with CRLF folded to a space.
    EXPECT_EQ(out.str(),
              "{\"type\":\"comment\",\"workbook\":\"/in/bad\xEF\xBF\xBD name.xlsx\",\"sheet\":\"Sheet "
              "\\\"1\\\"\",\"cell\":\"B2\",\"before\":\"line one\\nline two\",\"after\":\"tab\\there\"}\n"
              "{\"type\":\"workbook\",\"path\":\"/data/in/Book.xlsx\",\"target\":\"\",\"status\":\"failed\","
              "\"written\":false,\"changed\":0,\"errors\":[\"damaged zip\",\"Disk full while "
              "writing\"],\"dry_run\":false}\n");
}

TEST(CliFormatter, ProblemText) {
    // From the failure's parts only: a description is never taken apart.
    struct Case {
        const char* name;
        replace::Failure failure;
        std::string expected;
    };
    // A problem in the workbook's own file drops the file name, but an empty problem keeps it as
    // "Book.xlsx: "; another file's name is kept; the flag marks a problem that already names the
    // file, shown as it is; with no parts the description is used whole, with each CR, LF or CRLF
    // made one space; with nothing at all the text is unknown failure.
    const Case cases[] = {
        {"own file",
         {"", 0, "", {"Book.xlsx", "xl/comments1.xml: line 3: bad"}},
         "xl/comments1.xml: line 3: bad"},
        {"another file", {"", 0, "", {"Other.xlsx", "bad"}}, "Other.xlsx: bad"},
        {"sentence naming the file",
         {"", 0, "", {"Book.xlsx", "Not saved: out/Book.xlsx is read-only", true}},
         "Not saved: out/Book.xlsx is read-only"},
        {"own file, no problem", {"", 0, "", {"Book.xlsx", ""}}, "Book.xlsx: "},
        {"description only, line breaks", {"", 0, "one\r\ntwo\rthree\nfour", {}}, "one two three four"},
        {"description only, kept whole", {"", 0, "Book.xlsx: bad", {}}, "Book.xlsx: bad"},
        {"nothing", {"", 0, "", {}}, "unknown failure"},
    };
    for (const Case& c : cases) {
        // The parts' file is compared with the file name of /a/Book.xlsx, which is Book.xlsx.
        EXPECT_EQ(cli::problemText("/a/Book.xlsx", c.failure), c.expected) << c.name;
    }
}

}  // namespace
