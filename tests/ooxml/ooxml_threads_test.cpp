// Threaded comments: found and rewritten in every text, mentions kept on their words, the
// placeholder note following its thread (or left alone and reported when it cannot), checked by
// an independent reader (check_threads.py).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "ooxml_test_util.h"
#include "spreadsheet/engine/application.h"

using namespace ooxmltest;

namespace {

std::string threadsFixture() {
    return std::string(VELLUMARK_FIXTURES) + "/threads/threads.xlsx";
}

std::string runCheck(const std::string& script, const std::vector<std::string>& args,
                     const std::string& out) {
    std::string command = std::string(VELLUMARK_PYTHON) + " " + script;
    for (const std::string& a : args) command += " '" + a + "'";
    command += " > '" + out + ".txt' 2>&1";
    const int rc = std::system(command.c_str());
    return rc == 0 ? std::string() : readFile(out + ".txt");
}

TEST(OoxmlThreads, ThreadTextsAreSearchedAndRewritten) {
    auto app = spreadsheet::Application::create();
    auto wb = app->workbooks().open(threadsFixture());
    auto talk = wb.sheets().item(1);
    spreadsheet::FindArgs args;
    args.after = app->activeCell();
    // Only in a reply of A1's thread; the placeholder's notice never matches.
    args.what = "IS FINE";
    auto found = talk.cells().find(args);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->row(), 1u);
    EXPECT_EQ(found->comment().texts(),
              (std::vector<std::string>{"Please check the total", "The total is fine", "ok"}));
    EXPECT_EQ(found->comment().text(), "Please check the total\nThe total is fine\nok");
    args.matchCase = true;
    EXPECT_FALSE(talk.cells().find(args));
    args.matchCase = false;
    args.what = "Your version of Excel";
    EXPECT_FALSE(talk.cells().find(args)) << "a placeholder is searched as a note";
    args.what = "plain total";
    EXPECT_TRUE(talk.cells().find(args));  // the ordinary note is still there
}

TEST(OoxmlThreads, ReplacementKeepsThreadsConsistent) {
    struct Case {
        std::string find, replacement;
        int changed;
    };
    // "e" touches the notice of every placeholder, a mention's words, the labels ("Reply:") and
    // the German notice; none of that may change outside the copies.
    const Case cases[] = {{"total", "sum", 8}, {"e", "x", 9}, {"total", "a\nlonger total", 8}};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.find + " -> " + c.replacement);
        auto app = spreadsheet::Application::create();
        auto wb = app->workbooks().open(threadsFixture());
        EXPECT_EQ(rewriteEverywhere(*app, wb, c.find, c.replacement), c.changed);
        const std::string out = dir.file("threads.xlsx");
        wb.saveAs(out);
        EXPECT_EQ(runCheck(THREADS_CHECK_SCRIPT, {threadsFixture(), out, c.find, c.replacement}, out), "");
        // Every other part byte for byte; the ordinary notes read back in openpyxl.
        EXPECT_EQ(checkWithOpenpyxl(threadsFixture(), out,
                                    {"xl/comments/comment1.xml", "xl/threadedComments/threadedComment1.xml",
                                     "xl/comments/comment2.xml"},
                                    {}),
                  "");
        // The hand-edited placeholder is reported once, naming the workbook, sheet and cell.
        const auto warnings = wb.warnings();
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("threads.xlsx: sheet \"Talk\", cell D4: the threaded comment was changed"),
                  std::string::npos)
            << warnings[0];
    }
}

// Placeholders as libraries write them, which never held the thread's texts: the workbook is
// never failed for them. The thread changes; a placeholder is left as it was, with a warning
// naming its cell; a thread without one gets none (nothing is left behind, so nothing is said).
TEST(OoxmlThreads, PlaceholdersThatNeverHeldTheThreadAreLeftAndReported) {
    const std::string kD4 =
        "sheet \"Talk\", cell D4: the threaded comment was changed, but its placeholder note for older "
        "programs was not (it does not hold the thread's texts)";
    const std::string kA1 =
        "sheet \"Talk\", cell A1: the threaded comment was changed, but its placeholder note for older "
        "programs was not (it does not hold the thread's texts)";
    struct Case {
        const char* file;                   // under realshapes/, made by its make_fixtures.py
        std::vector<std::string> warnings;  // after "<file name>: "
    } cases[] = {
        {"thread-placeholder-empty.xlsx", {kA1, kD4}},
        {"thread-placeholder-unrelated.xlsx", {kA1, kD4}},
        {"thread-placeholder-missing.xlsx", {kD4}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string source = std::string(VELLUMARK_FIXTURES) + "/realshapes/" + c.file;
        auto app = spreadsheet::Application::create();
        auto wb = app->workbooks().open(source);
        EXPECT_EQ(rewriteEverywhere(*app, wb, "e", "x"), 9);
        const std::string out = dir.file(c.file);
        wb.saveAs(out);
        std::vector<std::string> expected;
        for (const std::string& w : c.warnings) expected.push_back(std::string(c.file) + ": " + w);
        EXPECT_EQ(wb.warnings(), expected);
        EXPECT_EQ(runCheck(THREADS_CHECK_SCRIPT, {source, out, "e", "x", "A1"}, out), "");
    }
}

// A mention's indexes count UTF-16 code units: the emoji before it counts two.
TEST(OoxmlThreads, MentionIndexesCountUtf16Units) {
    TempDir dir;
    auto app = spreadsheet::Application::create();
    auto wb = app->workbooks().open(threadsFixture());
    rewriteEverywhere(*app, wb, "Привет", "Hi");
    const std::string out = dir.file("t.xlsx");
    wb.saveAs(out);
    const std::string xml = partOf(out, "xl/threadedComments/threadedComment1.xml");
    // "Привет 😀 " was 10 units before the mention; "Hi 😀 " is 6.
    EXPECT_NE(xml.find("startIndex=\"6\" length=\"10\""), std::string::npos) << xml;
    EXPECT_EQ(runCheck(THREADS_CHECK_SCRIPT, {threadsFixture(), out, "Привет", "Hi"}, out), "");
}

}  // namespace
