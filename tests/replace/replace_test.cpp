/*
 * Exercises the comment find-and-replace code, mostly against in-memory FakeDocument workbooks and
 * partly against real fixture workbooks. It covers the error report text and the Steps runner, the
 * single-pair ReplaceAllComments and the set-wise ReplaceAllCommentsCombo, the change records
 * passed to a RunObserver, match options, path helpers, the TargetGuard plan of result files, and
 * processWorkbook over one workbook. A typical test builds sheets of comments given as {row,
 * column, text}, runs a procedure through a fresh Application and reads the texts back with
 * text(sheet index, comment position). Failures are checked through the step numbers that
 * RecordingReporter collected, in the order they were reported.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include <unistd.h>

#include "fakedocument.h"
#include "replace/commentreplace.h"
#include "replace/errorreport.h"
#include "replace/paths.h"
#include "replace/tags.h"
#include "replace/targetguard.h"
#include "replace/workbookrun.h"
#include "tests/support/recordingreporter.h"

using spreadsheet::SheetKind;
using testing_support::FakeDocument;
using testing_support::FakeSheet;

namespace {

using testsupport::RecordingReporter;
using testsupport::Report;

// Keeps the pairs in the order given. The set-wise procedure applies them one after another, so
// swapping two pairs can change the result.
replace::SetList sets(std::vector<std::pair<std::string, std::string>> list) {
    return replace::SetList(std::move(list));
}

// The procedures ask for the match-case flag through a callable, not a plain bool. This helper
// freezes one value; a test can instead pass a lambda over a variable it controls.
replace::MatchCaseOption matchCase(bool on) {
    return [on] { return on; };
}

// ---- the report text and the step runner ----

TEST(ReplaceErrorReport, TextIsBuiltInTheDocumentedOrder) {
    // The report is the description, a line break, the tag, " at line " with the step number, then
    // "\r\r" and a fixed closing request.
    EXPECT_EQ(replace::errorReportText("Disk full", replace::tags::kForm1PushButton7, 104),
              "Disk full\r\nin Noterift2021/08/31.Form1.PushButton7_Click at line 104\r\r"
              "Please email screenshot of this message to support@vellumark.example");
    // Even an empty description yields the leading "\r\n", so the tag always starts the second
    // line.
    EXPECT_EQ(replace::errorReportText("", "in X ", 100).substr(0, 2), "\r\n");
}

// Steps runs each statement under a step number and catches what it throws. It reports the failure
// under that number and the constructor's tag, then lets the caller carry on with the next
// statement.
TEST(ReplaceErrorReport, StepsReportEachFailureAndGoOn) {
    RecordingReporter reporter;
    replace::Steps s(reporter, replace::tags::kForm1Load);
    std::vector<int> ran;
    s.at(100, [&] { throw std::runtime_error("first"); });
    // A condition that throws counts as true, so the guarded block still runs after the failure is
    // reported.
    bool entered = s.when(102, []() -> bool { throw std::runtime_error("condition"); });
    EXPECT_TRUE(entered) << "a failing condition enters its block";
    // The same step number runs three times. Passes 0 and 2 throw and give two reports at 104,
    // while pass 1 gives none, so the recorded steps are 100, 102, 104, 104, 106.
    for (int i = 0; i < 3; ++i) {
        s.at(104, [&] {
            ran.push_back(i);
            if (i != 1) throw std::runtime_error("loop " + std::to_string(i));
        });
    }
    // When the statement throws, value returns the fallback it was given, here 7, in place of a
    // result.
    int value = s.value<int>(
        106, []() -> int { throw std::runtime_error("value"); }, 7);
    EXPECT_EQ(value, 7) << "a failed statement leaves the value as it was";
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(reporter.steps(), (std::vector<int>{100, 102, 104, 104, 106}));
    EXPECT_EQ(reporter.reports[0].description, "first");
    // The fourth report is "loop 2": the reports come from step 100, the condition at 102, loop
    // pass 0 and then loop pass 2.
    EXPECT_EQ(reporter.reports[3].description, "loop 2");
    // The tag is recorded exactly as passed to the Steps constructor, trailing space included.
    EXPECT_EQ(reporter.reports[0].tag, "in Noterift2021/08/31.Form1.Form_Load ");
}

// ---- comment replacement ----

struct PairCase {
    const char* name;
    // The comment's text before the replacement runs.
    std::string comment;
    std::string find;
    std::string replacement;
    bool matchCase;
    // The comment's text after the replacement, compared whole.
    std::string expected;
};

// The search and the substitution differ. With match case off the search finds "Total" for
// "total", but the substitution matches exact case, so "Total due" is left as it was. The two
// non-Latin cases show the same split for "Ä" and "ä".
TEST(ReplaceAllComments, SinglePairCases) {
    const PairCase cases[] = {
        {"both occurrences in one rewrite", "red and red", "red", "blue", false, "blue and blue"},
        {"match case keeps other case unfound", "TOTAL", "total", "sum", true, "TOTAL"},
        {"found without case, exact-case substitute leaves it", "Total due", "total", "sum", false,
         "Total due"},
        {"empty replacement deletes", "a-b-c", "-", "", false, "abc"},
        {"replacement containing the find text", "ab", "a", "aa", false, "aab"},
        {"text only in cell values changes nothing", "note", "zzz", "y", false, "note"},
        {"blanks are text", "a  b", " ", "_", false, "a__b"},
        {"non-Latin case folding finds", "ÄRGER im Büro", "ärger", "Freude", false, "ÄRGER im Büro"},
        {"non-Latin exact", "ärger im Büro", "ärger", "Freude", false, "Freude im Büro"},
    };
    // Each case gets its own document with a single comment on one worksheet, so no case sees
    // another's edits.
    for (const auto& c : cases) {
        auto doc = std::make_shared<FakeDocument>(
            std::vector<FakeSheet>{{"S", SheetKind::Worksheet, {{1, 1, c.comment}}}});
        auto app = spreadsheet::Application::create();
        spreadsheet::Workbook book(doc);
        replace::ReplaceAllComments(*app, book, c.find, c.replacement, matchCase(c.matchCase));
        EXPECT_EQ(doc->text(0, 0), c.expected) << c.name;
    }
}

// Builds n comments in column B, each containing "x", and adds one non-matching comment in column
// A after them.
TEST(ReplaceAllComments, EachMatchingCommentIsRewrittenOnceAndTheWorkStaysLinear) {
    const int n = 2000;
    std::vector<testing_support::FakeComment> comments;
    for (int i = 0; i < n; ++i)
        comments.push_back({static_cast<std::uint32_t>(i + 1), 2, "x" + std::to_string(i)});
    comments.push_back({static_cast<std::uint32_t>(n + 1), 1, "nothing here"});
    auto doc = std::make_shared<FakeDocument>(std::vector<FakeSheet>{{"S", SheetKind::Worksheet, comments}});
    auto app = spreadsheet::Application::create();
    // "x" -> "xx" leaves every comment matching: the loop must still end.
    int changed = replace::ReplaceAllComments(*app, spreadsheet::Workbook(doc), "x", "xx", matchCase(false));
    // Replacing "x" with "xx" leaves every comment still matching. A search that simply restarted
    // after each rewrite would never finish, so each comment must be written exactly once.
    EXPECT_EQ(changed, n);
    EXPECT_EQ(doc->writes, n);
    EXPECT_EQ(doc->text(0, 0), "xx0");
    EXPECT_EQ(doc->text(0, n - 1), "xx" + std::to_string(n - 1));
    // The read bound allows fewer than four reads per comment. With 2001 comments that is under
    // 8004 reads, which rules out rescanning earlier comments after each rewrite.
    EXPECT_LT(doc->reads, 4 * (n + 1)) << "comments are read a bounded number of times each";
}

// Whatever order the search returns the two comments in, each is rewritten in its own place and
// neither is missed.
TEST(ReplaceAllComments, CommentInTheActiveCellIsFoundLast) {
    auto doc = std::make_shared<FakeDocument>(
        std::vector<FakeSheet>{{"S", SheetKind::Worksheet, {{1, 1, "a1 e"}, {3, 2, "c3 e"}}}});
    auto app = spreadsheet::Application::create();
    replace::ReplaceAllComments(*app, spreadsheet::Workbook(doc), "e", "x", matchCase(false));
    EXPECT_EQ(doc->text(0, 0), "a1 x");
    EXPECT_EQ(doc->text(0, 1), "c3 x");
}

// Chart and dialog sheets hold no notes: both operations pass over them without a report and go
// on with the sheets after them.
TEST(ReplaceAllComments, SheetsWithoutCellsArePassedOver) {
    // Runs the same checks once with a chart sheet and once with a dialog sheet between the two
    // worksheets.
    for (SheetKind kind : {SheetKind::ChartSheet, SheetKind::DialogSheet}) {
        // Builds a fresh document on each call, so the single-pair run and the set run each start
        // from "ab".
        auto makeDoc = [&] {
            return std::make_shared<FakeDocument>(
                std::vector<FakeSheet>{{"One", SheetKind::Worksheet, {{1, 1, "ab"}}},
                                       {"NoCells", kind, {}},
                                       {"Three", SheetKind::Worksheet, {{1, 1, "ab"}}}});
        };
        auto app = spreadsheet::Application::create();
        auto single = makeDoc();
        EXPECT_EQ(
            replace::ReplaceAllComments(*app, spreadsheet::Workbook(single), "a", "1", matchCase(false)), 2);
        EXPECT_EQ(single->text(0, 0), "1b");
        EXPECT_EQ(single->text(2, 0), "1b");

        auto combo = makeDoc();
        RecordingReporter reporter;
        bool ticked = false;
        // "a"->"1" and then "b"->"2" turn "ab" into "12". The match-case callable reads ticked,
        // which stays false.
        replace::ReplaceAllCommentsCombo(
            *app, spreadsheet::Workbook(combo), sets({{"a", "1"}, {"b", "2"}}), [&] { return ticked; },
            reporter);
        // Passing over a sheet without cells is not a failure, so nothing is reported.
        EXPECT_TRUE(reporter.reports.empty());
        EXPECT_EQ(combo->text(0, 0), "12");
        EXPECT_EQ(combo->text(2, 0), "12");
    }
}

TEST(ReplaceAllCommentsCombo, SetsApplyInOrderOnEachSheet) {
    struct SetsCase {
        std::vector<std::pair<std::string, std::string>> sets;
        std::string comment;
        std::string expected;
    };
    // Sets chain on the text the earlier set left. "a" with a->b then b->c ends as "c"; in the
    // other order b->c finds nothing first, so the result is "b". A lone a->aa runs once and does
    // not repeat on its own output.
    const SetsCase cases[] = {
        {{{"a", "b"}, {"b", "c"}}, "a", "c"},
        {{{"b", "c"}, {"a", "b"}}, "a", "b"},
        {{{"zzz", "y"}, {"a", "q"}}, "a", "q"},  // a set without a match does not stop the next
        {{{"a", "aa"}}, "a", "aa"},
    };
    for (const auto& c : cases) {
        auto doc = std::make_shared<FakeDocument>(
            std::vector<FakeSheet>{{"S", SheetKind::Worksheet, {{2, 2, c.comment}}}});
        auto app = spreadsheet::Application::create();
        RecordingReporter reporter;
        replace::ReplaceAllCommentsCombo(*app, spreadsheet::Workbook(doc), sets(c.sets), matchCase(false),
                                         reporter);
        EXPECT_EQ(doc->text(0, 0), c.expected);
        EXPECT_TRUE(reporter.reports.empty());
    }
}

// ---- records of the changes ----

struct Changes : replace::RunObserver {
    // Flattens each record to "workbook sheet!cell before -> after" so whole sequences can be
    // compared as strings.
    void commentChanged(const replace::CommentChange& c) override {
        lines.push_back(c.workbook + " " + c.sheet + "!" + c.cell + " " + c.before + " -> " + c.after);
    }
    void workbookFinished(const replace::WorkbookRecord&) override {}
    std::vector<std::string> lines;
};

// Records come per sheet in row order (though the search finds the active cell's comment last),
// one per comment however many sets changed it; a comment found but left as it was gives none.
TEST(ReplaceRecords, OneRecordPerChangedCommentInRowOrder) {
    // A2 holds "a2 E". With match case off the search finds it, but the exact-case substitution
    // leaves it unchanged, so A2 gets no record. AB3 shows how column 28 is named.
    auto makeDoc = [] {
        return std::make_shared<FakeDocument>(std::vector<FakeSheet>{
            {"S", SheetKind::Worksheet, {{1, 1, "a1 e"}, {2, 1, "a2 E"}, {3, 28, "ab3 e"}}},
            {"T", SheetKind::Worksheet, {{5, 2, "b5 e"}}}});
    };
    auto app = spreadsheet::Application::create();
    const std::vector<std::string> single = {"fake.xlsx S!A1 a1 e -> a1 x", "fake.xlsx S!AB3 ab3 e -> ab3 x",
                                             "fake.xlsx T!B5 b5 e -> b5 x"};
    const std::vector<std::string> twoSets = {"fake.xlsx S!A1 a1 e -> a1 y", "fake.xlsx S!AB3 ab3 e -> ab3 y",
                                              "fake.xlsx T!B5 b5 e -> b5 y"};
    Changes changes;
    // ChangeRecorder passes each change to the observer and counts changes in its changed field.
    replace::ChangeRecorder recorder{&changes};
    EXPECT_EQ(replace::ReplaceAllComments(*app, spreadsheet::Workbook(makeDoc()), "e", "x", matchCase(false),
                                          &recorder),
              3);
    EXPECT_EQ(recorder.changed, 3);
    EXPECT_EQ(changes.lines, single);

    RecordingReporter reporter;
    Changes combo;
    replace::ChangeRecorder comboRecorder{&combo};
    // e->x and then x->y both touch each comment, yet each comment gives one record. That record
    // pairs the original text with the final one, e.g. "a1 e -> a1 y".
    EXPECT_EQ(replace::ReplaceAllCommentsCombo(*app, spreadsheet::Workbook(makeDoc()),
                                               sets({{"e", "x"}, {"x", "y"}}), matchCase(false), reporter,
                                               &comboRecorder),
              3);
    EXPECT_EQ(combo.lines, twoSets);
    EXPECT_EQ(replace::ReplaceAllCommentsCombo(*app, spreadsheet::Workbook(makeDoc()),
                                               sets({{"e", "x"}, {"x", "y"}}), matchCase(false), reporter),
              3)
        << "counted the same without an observer";
    EXPECT_TRUE(reporter.reports.empty());
}

// Sets that give a comment back the text it had change nothing: the comment is neither counted
// nor recorded, and a comment that ends elsewhere still is.
TEST(ReplaceAllCommentsCombo, ACommentBackAtItsTextIsNoChange) {
    // Only A2 can end up different; every set list is built so that A1 comes back to its starting
    // text.
    struct Case {
        std::vector<std::pair<std::string, std::string>> sets;
        std::vector<std::string> lines;
    };
    // First case: Inc->Inc. makes A1 "Acme Inc.. x" and A2 "Beta Inc.". Then Inc..->Inc. restores
    // A1 but finds nothing in A2, so only A2 counts. Third case: A1 goes to "A Inc. x" and back,
    // while Beta->B changes A2.
    const Case cases[] = {
        {{{"Inc", "Inc."}, {"Inc..", "Inc."}}, {"fake.xlsx S!A2 Beta Inc -> Beta Inc."}},
        {{{"x", "q"}, {"q", "x"}}, {}},
        {{{"Acme", "A"}, {"A", "Acme"}, {"Beta", "B"}}, {"fake.xlsx S!A2 Beta Inc -> B Inc"}},
    };
    for (const Case& c : cases) {
        auto doc = std::make_shared<FakeDocument>(
            std::vector<FakeSheet>{{"S", SheetKind::Worksheet, {{1, 1, "Acme Inc. x"}, {2, 1, "Beta Inc"}}}});
        auto app = spreadsheet::Application::create();
        RecordingReporter reporter;
        Changes changes;
        replace::ChangeRecorder recorder{&changes};
        const int changed = replace::ReplaceAllCommentsCombo(*app, spreadsheet::Workbook(doc), sets(c.sets),
                                                             matchCase(true), reporter, &recorder);
        EXPECT_EQ(changed, static_cast<int>(c.lines.size()));
        EXPECT_EQ(recorder.changed, changed);
        EXPECT_EQ(changes.lines, c.lines);
        // The comment that returned to its own text is also stored unchanged.
        EXPECT_EQ(doc->text(0, 0), "Acme Inc. x");
    }
}

// The same through a real run of each format, notes and threads: the workbook counts as
// unchanged and its result is the source byte for byte.
TEST(ReplaceWorkbookRun, SetsThatGiveTextsBackLeaveTheWorkbookAsItWas) {
    namespace fs = std::filesystem;
    // The folder name includes the process id, so test runs in separate processes use separate
    // folders.
    const fs::path folder = fs::temp_directory_path() / ("vellumark-back-" + std::to_string(::getpid()));
    for (const char* file :
         {"replace/kinds-middle.xlsx", "replace/kinds-middle.xls", "threads/threads.xlsx"}) {
        SCOPED_TRACE(file);
        fs::remove_all(folder);
        fs::create_directories(folder);
        RecordingReporter reporter;
        replace::Steps steps(reporter, replace::tags::kForm1PushButton7);
        replace::RunSettings settings;
        settings.tab = replace::RunTab::Sets;
        // "total"->"qq" and then "qq"->"total" give back every original text.
        const replace::SetList list = sets({{"total", "qq"}, {"qq", "total"}});
        settings.sets = &list;
        settings.resultsFolder = folder.string() + "/";
        // No sources are listed in advance, so only the target claim is checked.
        replace::TargetGuard guard({});
        Changes changes;
        const std::string source = std::string(VELLUMARK_FIXTURES) + "/" + file;
        auto outcome = replace::processWorkbook(steps, reporter, source, settings, guard, &changes);
        // The workbook is still saved, but with no changed comment and no records. The byte
        // comparison below shows the saved file equals the source.
        EXPECT_TRUE(outcome.saved);
        EXPECT_EQ(outcome.commentsChanged, 0);
        EXPECT_EQ(changes.lines, std::vector<std::string>{});
        EXPECT_EQ(reporter.steps(), std::vector<int>{});
        // Both files are read in binary mode, so line endings and every byte are compared as they
        // are.
        std::ifstream a(source, std::ios::binary), b(outcome.target, std::ios::binary);
        const std::string before{std::istreambuf_iterator<char>(a), {}},
            after{std::istreambuf_iterator<char>(b), {}};
        EXPECT_TRUE(before == after) << "the result differs from the source";
    }
    fs::remove_all(folder);
}

// Column letters count in base 26 with no zero digit: 26 is Z, 27 is AA, 52 is AZ, 53 is BA, and
// 16384 is XFD.
TEST(ReplaceRecords, CellReferencesAndStatus) {
    const std::tuple<std::uint32_t, std::uint32_t, std::string> cells[] = {
        {1, 1, "A1"},   {7, 26, "Z7"},  {2, 27, "AA2"},
        {3, 52, "AZ3"}, {4, 53, "BA4"}, {1048576, 16384, "XFD1048576"}};
    for (const auto& [row, column, ref] : cells) EXPECT_EQ(replace::cellReference(row, column), ref);
    using replace::WorkbookStatus;
    // Reading the cases: a set failure (the last argument) gives Failed whether or not the
    // workbook was saved. Saved with a count of 0 is SavedUnchanged, and not saved without a
    // failure is PassedOver.
    EXPECT_EQ(replace::workbookStatus(true, 2, false), WorkbookStatus::Saved);
    EXPECT_EQ(replace::workbookStatus(true, 0, false), WorkbookStatus::SavedUnchanged);
    EXPECT_EQ(replace::workbookStatus(true, 2, true), WorkbookStatus::Failed) << "saved, but a set failed";
    EXPECT_EQ(replace::workbookStatus(false, 0, true), WorkbookStatus::Failed);
    EXPECT_EQ(replace::workbookStatus(false, 0, false), WorkbookStatus::PassedOver);
}

// A preview goes through every step but writes nothing, and still claims its target.
TEST(ReplaceWorkbookRun, DryRunWritesNothing) {
    namespace fs = std::filesystem;
    // Creates the results folder first so that is_empty can later confirm nothing was written into
    // it.
    const fs::path out = fs::temp_directory_path() / ("vellumark-dry-" + std::to_string(::getpid()));
    fs::create_directories(out);
    RecordingReporter reporter;
    replace::Steps steps(reporter, replace::tags::kForm1PushButton7);
    replace::RunSettings settings;
    settings.findText = "old";
    settings.replaceText = "new";
    settings.resultsFolder = out.string();
    settings.dryRun = true;
    const std::string source = std::string(VELLUMARK_FIXTURES_ROOT) + "/app/first.xlsx";
    // The guard lists the source first, as a run would, before processWorkbook claims the target.
    replace::TargetGuard guard({source});
    Changes changes;
    auto outcome = replace::processWorkbook(steps, reporter, source, settings, guard, &changes);
    EXPECT_TRUE(outcome.saved);
    // The two changes are counted and recorded even though the preview writes no file.
    EXPECT_EQ(outcome.commentsChanged, 2);
    EXPECT_EQ(changes.lines.size(), 2u);
    EXPECT_TRUE(reporter.reports.empty());
    EXPECT_TRUE(fs::is_empty(out));
    // The preview claimed its target, so claiming the same target for another source is refused by
    // a throw.
    EXPECT_THROW(guard.claim("/elsewhere/first.xlsx", outcome.target), std::runtime_error);
    fs::remove_all(out);
}

// ---- match options beyond letter case ----

replace::MatchOptionsSource optionsOf(spreadsheet::MatchOptions options) {
    // Freezes one MatchOptions value; every search and rewrite that asks for options gets the same
    // copy.
    return [options] { return options; };
}

// The options reach both the search and the rewrite: only whole words are found and replaced,
// and a comment the search passes over is not rewritten.
TEST(ReplaceAllComments, MatchOptionsReachTheSearchAndTheRewrite) {
    // "bobcat" contains "cat" only inside a word. With whole words on, the search passes over it
    // and it is not rewritten.
    auto doc = std::make_shared<FakeDocument>(std::vector<FakeSheet>{
        {"S", SheetKind::Worksheet, {{1, 1, "a cat"}, {2, 1, "bobcat"}, {3, 1, "Cat and CAT"}}}});
    auto app = spreadsheet::Application::create();
    spreadsheet::MatchOptions options;
    options.wholeWords = true;
    options.anyCase = true;
    EXPECT_EQ(replace::ReplaceAllComments(*app, spreadsheet::Workbook(doc), "cat", "dog", optionsOf(options)),
              2);
    // Any case lets "Cat" and "CAT" both match, and the replacement text is put in as given, lower
    // case.
    EXPECT_EQ(doc->text(0, 0), "a dog");
    EXPECT_EQ(doc->text(0, 1), "bobcat");
    EXPECT_EQ(doc->text(0, 2), "dog and dog");
    // Two writes, one per changed comment: B-cat is neither rewritten nor written back.
    EXPECT_EQ(doc->writes, 2);
}

TEST(ReplaceAllCommentsCombo, SetsUseRegularExpressionsAndTheirGroups) {
    // The first comment has two lines. The result shows ^ and $ anchoring at each line, and "$1"
    // inserting the digits captured by the group.
    auto doc = std::make_shared<FakeDocument>(std::vector<FakeSheet>{
        {"S", SheetKind::Worksheet, {{1, 1, "Rev 12\nRev 3"}, {2, 2, "no revision"}}}});
    auto app = spreadsheet::Application::create();
    RecordingReporter reporter;
    spreadsheet::MatchOptions options;
    options.regex = true;
    options.matchCase = true;
    // "x*" matches the empty string, and replacing empty matches with nothing leaves every text as
    // it was, without any report.
    replace::ReplaceAllCommentsCombo(*app, spreadsheet::Workbook(doc),
                                     sets({{"^Rev (\\d+)$", "Revision $1"}, {"x*", ""}}), optionsOf(options),
                                     reporter);
    EXPECT_TRUE(reporter.reports.empty());
    EXPECT_EQ(doc->text(0, 0), "Revision 12\nRevision 3");
    EXPECT_EQ(doc->text(0, 1), "no revision");
}

TEST(ReplaceAllComments, InvalidPatternsAreFoundBeforeAnyWorkbook) {
    spreadsheet::MatchOptions regex;
    regex.regex = true;
    // Without the regex option "a(b" is plain text, so it is no problem and the result is empty.
    EXPECT_EQ(replace::PatternProblem("a(b", "x", spreadsheet::MatchOptions{}), "");
    // With the regex option the message carries the regular-expression engine's error name for the
    // unbalanced parenthesis.
    EXPECT_NE(replace::PatternProblem("a(b", "x", regex).find("U_REGEX_MISMATCHED_PAREN"), std::string::npos);
    // "$1" refers to the one group in "(\\d)", so the sets pass.
    EXPECT_EQ(replace::PatternProblem(sets({{"ok", "x"}, {"(\\d)", "$1"}}), regex), "");
    // "$2" refers to a group the pattern does not have. The message starts with the set's
    // position, counted from 1.
    const std::string problem = replace::PatternProblem(sets({{"ok", "x"}, {"(\\d)", "$2"}}), regex);
    EXPECT_EQ(problem.rfind("Set 2: The replacement \"$2\"", 0), 0u) << problem;
}

// A thread: its first comment and each reply are texts of their own, so ^ anchors at the start of
// each, and a reply that matches makes the thread found.
class FakeThread : public FakeDocument {
  public:
    // One sheet with one comment at A1. The thread's texts replace that comment's single text for
    // reading and rewriting.
    FakeThread(std::vector<std::string> texts)
        : FakeDocument({{"S", SheetKind::Worksheet, {{1, 1, ""}}}}), texts_(std::move(texts)) {}
    std::vector<std::string> commentTexts(int, std::size_t) override { return texts_; }
    // Applies the rewrite to each text separately and stores every result; returns whether any
    // text changed.
    bool rewriteComment(int, std::size_t, const spreadsheet::TextRewrite& rewrite) override {
        bool changed = false;
        for (std::string& t : texts_) {
            std::string after = spreadsheet::applyEdits(t, rewrite(t));
            // Using |= means a change in any one reply marks the whole thread as changed.
            changed |= after != t;
            t = after;
        }
        return changed;
    }
    std::vector<std::string> texts_;
};

// "Please check" does not match. "rev 2 done" matches at its own start and "REV 3" matches through
// any case. The count is 1 because the thread is one comment.
TEST(ReplaceAllComments, OptionsApplyToEachTextOfAThread) {
    auto thread =
        std::make_shared<FakeThread>(std::vector<std::string>{"Please check", "rev 2 done", "REV 3"});
    auto app = spreadsheet::Application::create();
    spreadsheet::MatchOptions options;
    options.regex = true;
    options.wholeWords = true;
    options.anyCase = true;
    EXPECT_EQ(replace::ReplaceAllComments(*app, spreadsheet::Workbook(thread), "^rev (\\d)", "Revision $1",
                                          optionsOf(options)),
              1);
    EXPECT_EQ(thread->texts_, (std::vector<std::string>{"Please check", "Revision 2 done", "Revision 3"}));
}

// A pattern that runs away on one long note is stopped: the single pair fails for the workbook
// (the run reports it), the sets report it and go on with the next set.
TEST(ReplaceAllComments, ARunawayPatternIsStoppedAndReported) {
    // Forty 'a's with no 'b' make "(a+)+b" backtrack through a very large number of splits. The
    // smallest time limit stops the match before it ends.
    auto makeDoc = [] {
        return std::make_shared<FakeDocument>(std::vector<FakeSheet>{
            {"Notes", SheetKind::Worksheet, {{2, 2, std::string(40, 'a')}, {3, 1, "keep b"}}}});
    };
    spreadsheet::MatchOptions options;
    options.regex = true;
    options.regexTimeLimit = 1;
    auto app = spreadsheet::Application::create();
    // The single pair gives up on the whole workbook: the error names the workbook, the sheet, the
    // cell B2 and the engine's time-out error.
    try {
        replace::ReplaceAllComments(*app, spreadsheet::Workbook(makeDoc()), "(a+)+b", "x",
                                    optionsOf(options));
        FAIL() << "not stopped";
    } catch (const spreadsheet::Error& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.rfind("fake.xlsx: sheet \"Notes\", comment in B2: ", 0), 0u) << what;
        EXPECT_NE(what.find("U_REGEX_TIME_OUT"), std::string::npos) << what;
    }
    auto doc = makeDoc();
    RecordingReporter reporter;
    // In the set-wise run the runaway set is reported at step 110 and the run carries on. The next
    // set, "b$"->"c", still turns "keep b" into "keep c".
    replace::ReplaceAllCommentsCombo(*app, spreadsheet::Workbook(doc), sets({{"(a+)+b", "x"}, {"b$", "c"}}),
                                     optionsOf(options), reporter);
    EXPECT_EQ(reporter.steps(), std::vector<int>{110});
    EXPECT_EQ(doc->text(0, 1), "keep c");
}

// ---- paths ----

TEST(ReplacePaths, FixPathBackslashes) {
    // From these cases: a leading double slash, as in a network share path, is kept, "///server"
    // is trimmed to two slashes, and an empty path stays empty.
    const std::pair<std::string, std::string> cases[] = {
        {"/results//Book.xlsx", "/results/Book.xlsx"},
        {"//server/share//Book.xlsx", "//server/share/Book.xlsx"},
        {"///server/share", "//server/share"},
        {"/results/Book.xlsx", "/results/Book.xlsx"},
        {"a///b", "a//b"},
        {"a////b", "a//b"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(replace::FixPathBackslashes(in), out) << in;
    EXPECT_EQ(replace::FileNameFromPath("/a/b/c.xls"), "c.xls");
    EXPECT_EQ(replace::FileNameFromPath("c.xls"), "c.xls");
    // The target is the results folder joined with the source's file name.
    EXPECT_EQ(replace::TargetPath("/out/", "/in/Book.xlsx"), "/out/Book.xlsx");
    // An empty path never counts as an existing folder.
    EXPECT_FALSE(replace::FolderExists(""));
    EXPECT_TRUE(replace::FolderExists("/"));
}

// The plan of a run over real files: rows listed again under any name are repeats, results may
// replace only their own originals, and names compare by file identity, not by text.
TEST(ReplaceTargetGuard, PlansByFileIdentity) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / "vellumark-guard-test";
    fs::remove_all(dir);
    for (const char* d : {"a", "b", "c", "out"}) fs::create_directories(dir / d);
    // Each file holds its own relative path as content, so no two files have the same bytes.
    auto file = [&](const char* rel) {
        std::ofstream(dir / rel) << rel;
        return (dir / rel).string();
    };
    const std::string book = file("a/Book.xlsx"), bBook = file("b/Book.xlsx"), other = file("a/Other.xlsx"),
                      cOther = file("c/Other.xlsx");
    // The relative link target resolves inside folder a, so Link.xlsx names a/Other.xlsx.
    // Hard.xlsx is a second name for a/Book.xlsx.
    fs::create_symlink("Other.xlsx", dir / "a/Link.xlsx");
    fs::create_hard_link(book, dir / "a/Hard.xlsx");
    const std::string link = (dir / "a/Link.xlsx").string(), hard = (dir / "a/Hard.xlsx").string();
    const std::string a = (dir / "a").string(), out = (dir / "out").string();

    // Ok is a result written elsewhere, Repeat is a source already listed, InPlace is a result
    // that is the source itself, and Refused is a target whose claim throws.
    enum Row { Ok, Repeat, InPlace, Refused };
    struct Case {
        const char* what;
        std::vector<std::string> sources;
        std::string results;
        bool allowInPlace;
        std::vector<Row> rows;
        std::string refusal;  // part of the first refusal's text
    };
    // For example, "results in the sources' folder": Book's result is itself (InPlace). b/Book's
    // result is then a/Book.xlsx, which is already Book's result, so it is refused. Other's result
    // is itself again.
    const Case cases[] = {
        {"two workbooks of one name",
         {book, bBook},
         out,
         true,
         {Ok, Refused},
         "is already the result of " + book},
        {"results in the sources' folder",
         {book, bBook, other},
         a,
         true,
         {InPlace, Refused, InPlace},
         "is already the result of " + book},
        {"a listed workbook not processed yet",
         {bBook, book},
         a,
         true,
         {Refused, InPlace},
         "is another workbook in the list"},
        {"the folder spelled otherwise",
         {cOther, other},
         a + "/./",
         true,
         {Refused, InPlace},
         "is another workbook in the list"},
        {"a file listed twice", {book, other, book}, out, true, {Ok, Ok, Repeat}, ""},
        {"a symbolic link beside its target",
         {link, other, (dir / "a/../a/Other.xlsx").string()},
         a,
         true,
         {InPlace, Repeat, Repeat},
         ""},
        {"a hard link beside its target", {hard, book}, a, true, {InPlace, Repeat}, ""},
        {"originals not to be replaced", {book, cOther}, a, false, {Refused, Ok}, "is the workbook itself"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // As a run does it: every row is listed first, then the rows are claimed in order.
        replace::TargetGuard guard({}, c.allowInPlace);
        std::vector<bool> repeat;
        // addSource returns false when the file is already listed under any name: by symbolic
        // link, hard link or a path with "..".
        for (const auto& source : c.sources) repeat.push_back(!guard.addSource(source));
        std::string firstRefusal;
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(repeat[i], c.rows[i] == Repeat);
            if (repeat[i]) continue;
            const std::string target = replace::TargetPath(c.results, c.sources[i]);
            // The target is the source itself for every in-place row, and for refused rows in the
            // case where in-place results are not allowed.
            EXPECT_EQ(replace::SameFile(c.sources[i], target),
                      c.rows[i] == InPlace || (c.rows[i] == Refused && !c.allowInPlace));
            std::string refusal;
            try {
                guard.claim(c.sources[i], target);
            } catch (const std::runtime_error& e) {
                refusal = e.what();
            }
            // Keeps the first non-empty refusal, since rows that are not refused leave the text
            // empty. Cases with no refusal expect "", which find always locates.
            if (firstRefusal.empty()) firstRefusal = refusal;
            EXPECT_EQ(!refusal.empty(), c.rows[i] == Refused) << refusal;
        }
        EXPECT_NE(firstRefusal.find(c.refusal), std::string::npos) << firstRefusal;
    }
    fs::remove_all(dir);
}

// ---- one workbook of a run ----

TEST(ReplaceWorkbookRun, AMissingWorkbookReportsEachStepThatNeedsIt) {
    // Only the find text and the results folder are set; every other setting stays at its default.
    RecordingReporter reporter;
    replace::Steps steps(reporter, replace::tags::kForm1PushButton7);
    replace::RunSettings settings;
    settings.findText = "e";
    settings.resultsFolder = std::filesystem::temp_directory_path().string();
    const std::string missing = "/nonexistent/Missing.xlsx";
    // The missing path is listed, so processWorkbook gets as far as the open before failing.
    replace::TargetGuard guard({missing});
    auto outcome = replace::processWorkbook(steps, reporter, missing, settings, guard);
    EXPECT_FALSE(outcome.saved);
    // Each later step that needs the open workbook fails in turn and is reported, and the run
    // still reaches its last step.
    EXPECT_EQ(reporter.steps(), (std::vector<int>{118, 120, 124, 130, 132, 134}));
    EXPECT_EQ(reporter.reports[0].description, "Missing.xlsx: file not found");
    // The follow-on reports name the workbook too.
    for (const auto& r : reporter.reports) EXPECT_NE(r.description.find("Missing.xlsx"), std::string::npos);

    // With sets, the set-wise procedure is called all the same and reports under its own tag.
    RecordingReporter combo;
    replace::Steps comboSteps(combo, replace::tags::kForm1PushButton7);
    const auto two = sets({{"a", "b"}, {"c", "d"}});
    settings.tab = replace::RunTab::Sets;
    settings.sets = &two;
    // With sets, the set-wise procedure runs in place of step 124. It reports its own steps, 102
    // and then 104 and 110 once per set, before the run's closing steps 130, 132 and 134.
    replace::processWorkbook(comboSteps, combo, missing, settings, guard);
    std::vector<std::pair<std::string, int>> seen;
    for (const auto& r : combo.reports) {
        seen.emplace_back(r.tag, r.step);
        EXPECT_NE(r.description.find("Missing.xlsx"), std::string::npos) << r.description;
    }
    const std::string run = replace::tags::kForm1PushButton7, own = replace::tags::kReplaceAllCommentsCombo;
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{run, 118},
                                                              {run, 120},
                                                              {own, 102},
                                                              {own, 104},
                                                              {own, 104},
                                                              {own, 110},
                                                              {own, 104},
                                                              {own, 110},
                                                              {run, 130},
                                                              {run, 132},
                                                              {run, 134}}));
    // Back to the single pair, so the quiet run below follows the same steps as the first.
    settings.tab = replace::RunTab::SinglePair;

    RecordingReporter quiet;
    replace::Steps quietSteps(quiet, replace::tags::kForm1PushButton7);
    // With this setting only the failed open is reported, and the steps that depend on it are
    // skipped.
    settings.skipStepsAfterFailedOpen = true;
    replace::processWorkbook(quietSteps, quiet, missing, settings, guard);
    EXPECT_EQ(quiet.steps(), (std::vector<int>{118}));
}

// Real workbooks of both formats with a chart sheet and a dialog sheet between two worksheets:
// both tabs replace every note on the sheets after them, without a report; the result keeps the
// sheet kinds. The threads workbook is also run: each thread counts as one comment, and its
// hand-edited placeholder is reported at the save step, after the result was written.
TEST(ReplaceWorkbookRun, RealWorkbooksWithSheetsWithoutCells) {
    struct Case {
        const char* file;
        std::vector<SheetKind> kinds;
        // Texts are collected in search order, and an empty list skips that check.
        std::vector<std::string> texts;  // every comment text of the result, sheet by sheet
        int changed;
        std::vector<int> reportSteps;
    };
    const std::vector<SheetKind> middle{SheetKind::Worksheet, SheetKind::ChartSheet, SheetKind::DialogSheet,
                                        SheetKind::Worksheet};
    // The threads workbook changes 8 comments, each thread counting once. Its only report is at
    // step 130, and its texts are not compared.
    const Case cases[] = {
        {"replace/kinds-middle.xlsx", middle, {"one sum", "four sum", "another sum"}, 3, {}},
        {"replace/kinds-middle.xls", middle, {"one sum", "four sum", "another sum"}, 3, {}},
        {"threads/threads.xlsx",
         {SheetKind::Worksheet, SheetKind::ChartSheet, SheetKind::Worksheet},
         {},
         8,
         {130}},
    };
    const auto folder = std::filesystem::temp_directory_path() / "vellumark-kinds-test";
    for (const Case& c : cases) {
        // Both tabs are given the same single total->sum replacement, so they must give the same
        // result.
        for (int tab : {0, 1}) {
            SCOPED_TRACE(std::string(c.file) + " tab " + std::to_string(tab));
            std::filesystem::remove_all(folder);
            std::filesystem::create_directories(folder);
            RecordingReporter reporter;
            replace::Steps steps(reporter, replace::tags::kForm1PushButton7);
            replace::RunSettings settings;
            settings.tab = tab == 1 ? replace::RunTab::Sets : replace::RunTab::SinglePair;
            settings.findText = "total";
            settings.replaceText = "sum";
            const replace::SetList list = sets({{"total", "sum"}});
            settings.sets = &list;
            settings.resultsFolder = folder.string() + "/";
            replace::TargetGuard guard({});
            const std::string source = std::string(VELLUMARK_FIXTURES) + "/" + c.file;
            auto outcome = replace::processWorkbook(steps, reporter, source, settings, guard);
            EXPECT_TRUE(outcome.saved);
            EXPECT_EQ(outcome.commentsChanged, c.changed);
            EXPECT_EQ(reporter.steps(), c.reportSteps);
            if (!c.reportSteps.empty()) {
                EXPECT_NE(reporter.reports[0].description.find("cell D4: the threaded comment was changed"),
                          std::string::npos)
                    << reporter.reports[0].description;
            }

            // Reopens the saved result to check sheet kinds and comment texts from the file
            // itself.
            auto app = spreadsheet::Application::create();
            auto wb = app->workbooks().open(outcome.target);
            std::vector<SheetKind> kinds;
            std::vector<std::string> texts;
            for (int i = 1; i <= wb.sheets().count(); ++i) {
                auto sheet = wb.sheets().item(i);
                kinds.push_back(sheet.kind());
                if (!sheet.hasCells()) continue;
                spreadsheet::FindArgs args;
                args.what = "sum";
                args.after = spreadsheet::Cell();
                std::optional<spreadsheet::Cell> first;
                // The search wraps around to the first hit, so the loop stops when that cell comes
                // back.
                for (auto cell = sheet.cells().find(args); cell; cell = sheet.cells().find(args)) {
                    if (first && *cell == *first) break;  // wrapped around
                    if (!first) first = cell;
                    texts.push_back(cell->comment().text());
                    args.after = *cell;
                }
                // No "total" may be left on any sheet that has cells.
                args.what = "total";
                EXPECT_FALSE(sheet.cells().find(args)) << sheet.name();
            }
            EXPECT_EQ(kinds, c.kinds);
            if (!c.texts.empty()) {
                EXPECT_EQ(texts, c.texts);
            }
        }
    }
    std::filesystem::remove_all(folder);
}

// Kept apart, the hand-edited placeholder of threads.xlsx is a notice: the workbook is saved,
// also by the command line's rule, nothing is reported, and its record stays saved.
TEST(ReplaceWorkbookRun, NoticesKeptApartNeitherBlockNorFail) {
    const auto folder = std::filesystem::temp_directory_path() / "vellumark-notices-run-test";
    // Runs once in each save mode. The notice must not block saving even when only clean workbooks
    // are to be saved.
    for (const bool onlyWhenClean : {false, true}) {
        SCOPED_TRACE(onlyWhenClean ? "save only when clean" : "save what it could");
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        RecordingReporter reporter;
        replace::Steps steps(reporter, replace::tags::kForm1PushButton7);
        replace::RunSettings settings;
        settings.findText = "total";
        settings.replaceText = "sum";
        settings.resultsFolder = folder.string() + "/";
        settings.saveOnlyWhenClean = onlyWhenClean;
        // Keeps the placeholder notice in outcome.notices instead of reporting it, so the reporter
        // stays empty.
        settings.noticesApart = true;
        replace::TargetGuard guard({});
        const std::string source = std::string(VELLUMARK_FIXTURES) + "/threads/threads.xlsx";
        const auto outcome = replace::processWorkbook(steps, reporter, source, settings, guard);
        EXPECT_TRUE(outcome.saved);
        EXPECT_TRUE(std::filesystem::exists(outcome.target));
        EXPECT_EQ(reporter.steps(), std::vector<int>{});
        ASSERT_EQ(outcome.notices.size(), 1u);
        EXPECT_EQ(outcome.notices[0].step, 130);
        EXPECT_NE(
            outcome.notices[0].description.find("threads.xlsx: sheet \"Talk\", cell D4: the threaded comment "
                                                "was changed"),
            std::string::npos)
            << outcome.notices[0].description;
        // The record made from the outcome stays Saved and carries the notice along.
        const replace::WorkbookRecord record = replace::workbookRecord(source, outcome, {}, false);
        EXPECT_EQ(record.status, replace::WorkbookStatus::Saved);
        EXPECT_EQ(record.notices.size(), 1u);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
