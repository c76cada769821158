// Writing zip-and-XML workbooks: untouched workbooks come out byte for byte, rewritten ones
// change only the comments parts asked for, keep run formatting, and read back in openpyxl.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ooxml_test_util.h"
#include "spreadsheet/container/zip/zip.h"
#include "spreadsheet/engine/application.h"
#include "tests/support/samebytes.h"

using namespace ooxmltest;

namespace {

const char* const kReadable[] = {
    "opx-basic.xlsx", "opx-chart.xlsx", "opx-template.xltx", "lo-rich.xlsx",       "inject-rich.xlsx",
    "odd-names.xlsx", "strict.xlsx",    "macro.xlsm",        "zip64-comment.xlsx", "descriptors.xlsx",
};

// Every fixture, opened with all its comments loaded and saved without changes (or with texts
// set to what they already were), is written byte for byte as it was.
TEST(OoxmlWrite, RoundTripIsByteIdentical) {
    TempDir dir;
    for (const char* name : kReadable) {
        SCOPED_TRACE(name);
        auto doc = open(fixture(name));
        for (int s = 0; s < doc->sheetCount(); ++s) {
            const auto& list = doc->comments(s);
            for (std::size_t i = 0; i < list.size(); ++i) doc->setCommentText(s, i, doc->commentText(s, i));
        }
        const std::string out = dir.file(name);
        doc->saveAs(out);
        EXPECT_TRUE(testsupport::sameBytes(readFile(out), readFile(fixture(name))));
        // A text changed and then set back to what it was leaves the file as it was too.
        for (int s = 0; s < doc->sheetCount(); ++s) {
            const auto& list = doc->comments(s);
            for (std::size_t i = 0; i < list.size(); ++i) {
                const std::string text = doc->commentText(s, i);
                doc->setCommentText(s, i, "x" + text + "\r");
                doc->setCommentText(s, i, text);
            }
        }
        doc->saveAs(out);
        EXPECT_TRUE(testsupport::sameBytes(readFile(out), readFile(fixture(name))));
    }
}

// The replacement loop the run uses, over every worksheet of a workbook.
void replaceEverywhere(spreadsheet::Application& app, spreadsheet::Workbook& wb, const std::string& find,
                       const std::string& replacement) {
    for (int i = 1; i <= wb.sheets().count(); ++i) {
        auto sheet = wb.sheets().item(i);
        if (sheet.kind() == spreadsheet::SheetKind::ChartSheet) continue;
        spreadsheet::FindArgs args;
        args.what = find;
        args.after = app.activeCell();
        args.matchCase = true;
        while (auto cell = sheet.cells().find(args)) {
            auto comment = cell->comment();
            comment.setText(app.substitute(comment.text(), find, replacement));
        }
    }
}

// Replacements checked by independent readers: openpyxl reads the new texts, and every zip entry
// other than the changed comments parts has the source's raw bytes.
TEST(OoxmlWrite, ReplacementReadsBackInOpenpyxl) {
    struct Case {
        const char* file;
        std::vector<std::string> changed;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    const Case cases[] = {
        {"opx-basic.xlsx",
         {"xl/comments/comment1.xml", "xl/comments/comment2.xml", "xl/comments/comment3.xml"},
         {{"Notes!A1", "sum and sum again"},
          {"Notes!B2", "Total due"},
          {"Hidden!A1", "hidden sum"},
          {"Other!C3", "other sum"},
          {"Other!A2", "second row"}}},
        {"lo-rich.xlsx",
         {"xl/comments1.xml"},
         {{"Budget!A2", "Check the bold sum again"}, {"Budget!B1", "Anna Berg:\nTotal due by Friday"}}},
        {"opx-chart.xlsx",
         {"xl/comments/comment1.xml", "xl/comments/comment2.xml"},
         {{"Last!A1", "last sum"}}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto app = spreadsheet::Application::create();
        auto wb = app->workbooks().open(fixture(c.file));
        replaceEverywhere(*app, wb, "total", "sum");
        const std::string out = dir.file(c.file);
        wb.saveAs(out);
        EXPECT_EQ(checkWithOpenpyxl(fixture(c.file), out, c.changed, c.expected), "");
    }
}

// A threaded comment and its placeholder note change together; the notice stays as it was.
TEST(OoxmlWrite, ThreadedCommentAndPlaceholderChangeTogether) {
    TempDir dir;
    auto app = spreadsheet::Application::create();
    auto wb = app->workbooks().open(fixture("threaded.xlsx"));
    const std::string legacy = partOf(fixture("threaded.xlsx"), "xl/comments/comment1.xml");
    spreadsheet::FindArgs args;
    args.what = "check the total";
    EXPECT_EQ(wb.sheets().item(1).cells().find(args)->comment().texts(),
              std::vector<std::string>{"check the total"});
    replaceEverywhere(*app, wb, "total", "sum");
    const std::string out = dir.file("threaded.xlsx");
    wb.saveAs(out);
    EXPECT_EQ(textAt(*open(out), 0, "A1"), "check the sum");
    const std::size_t copy = legacy.rfind("check the total");
    EXPECT_EQ(partOf(out, "xl/comments/comment1.xml"),
              legacy.substr(0, copy) + "check the sum" + legacy.substr(copy + 15));
    EXPECT_EQ(checkWithOpenpyxl(fixture("threaded.xlsx"), out,
                                {"xl/comments/comment1.xml", "xl/threadedComments/threadedComment1.xml"}, {}),
              "");
}

// The whole package rewritten when a part changes: descriptors dropped for the new entry, the
// archive comment and every other entry kept, ZIP64 records only where needed.
TEST(OoxmlWrite, RewrittenZipVariants) {
    TempDir dir;
    for (const char* name : {"zip64-comment.xlsx", "descriptors.xlsx", "odd-names.xlsx"}) {
        SCOPED_TRACE(name);
        auto doc = open(fixture(name));
        const auto& list = doc->comments(0);
        ASSERT_FALSE(list.empty());
        doc->setCommentText(0, 0, "changed text");
        const std::string out = dir.file(name);
        doc->saveAs(out);
        auto again = open(out);
        EXPECT_EQ(again->commentText(0, 0), "changed text");
        const std::string part =
            std::string(name) == "odd-names.xlsx" ? "xl\\Comments\\COMMENT1.xml" : "xl/comments/comment1.xml";
        EXPECT_EQ(checkWithOpenpyxl(fixture(name), out, {part}, {}), "");
        const std::string bytes = readFile(out);
        EXPECT_EQ(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos) << "needless ZIP64 end record";
        if (std::string(name) == "zip64-comment.xlsx") {
            EXPECT_EQ(bytes.substr(bytes.size() - 20), "archive comment kept");
        }
    }
}

// A part stored uncompressed with "version needed to extract" 1.0 is written back deflated: both
// its headers must then ask for 2.0, while every other entry stays as it was.
TEST(OoxmlWrite, StoredPartRewrittenDeflatedNeedsVersion20) {
    TempDir dir;
    const std::string source = dir.file("stored.xlsx");
    const std::string result = dir.file("result.xlsx");
    ASSERT_EQ(std::system((std::string(VELLUMARK_PYTHON) + " " + OOXML_TEST_DIR "/make_stored_v10.py " +
                           fixture("opx-basic.xlsx") + " " + source)
                              .c_str()),
              0);
    auto doc = open(source);
    setTextAt(*doc, 0, "B2", "changed text");
    doc->saveAs(result);
    EXPECT_EQ(textAt(*open(result), 0, "B2"), "changed text");
    EXPECT_EQ(std::system(
                  (std::string(VELLUMARK_PYTHON) + " " + OOXML_TEST_DIR "/check_versions_needed.py " + result)
                      .c_str()),
              0);
}

// Formatting of the characters that stay is kept; new characters take their neighbours' run.
TEST(OoxmlWrite, RunFormattingKept) {
    TempDir dir;
    const std::string out = dir.file("lo.xlsx");
    {
        auto doc = open(fixture("lo-rich.xlsx"));
        setTextAt(*doc, 0, "B1", "Anna Berg:\nTotal due by Monday");
        setTextAt(*doc, 0, "A2", "Check the bold sum again, twice");
        doc->saveAs(out);
    }
    const std::string xml = partOf(out, "xl/comments1.xml");
    const std::string bold =
        "<rPr><b val=\"true\"/><sz val=\"12\"/><rFont val=\"Times New Roman\"/><family val=\"1\"/></rPr>";
    const std::string plain =
        "<rPr><sz val=\"12\"/><rFont val=\"Times New Roman\"/><family val=\"1\"/></rPr>";
    // The bold author run is untouched, byte for byte; the body run keeps its own formatting.
    EXPECT_NE(xml.find("<r>" + bold + "<t xml:space=\"preserve\">Anna Berg:&#10;</t></r><r>" + plain +
                       "<t xml:space=\"preserve\">Total due by Monday</t></r>"),
              std::string::npos)
        << xml;
    // A replacement inside a bold run stays bold; the appended text takes the last run.
    EXPECT_NE(xml.find("<r>" + bold + "<t xml:space=\"preserve\">bold sum</t></r><r>" + plain +
                       "<t xml:space=\"preserve\"> again, twice</t></r>"),
              std::string::npos)
        << xml;

    const std::string out2 = dir.file("inject.xlsx");
    {
        auto doc = open(fixture("inject-rich.xlsx"));
        setTextAt(*doc, 0, "B8", "bold sum here");
        setTextAt(*doc, 0, "B2", ">> Anna:\nTotal due");  // insertion at the very start
        setTextAt(*doc, 0, "B5", "東京都");
        setTextAt(*doc, 0, "B10", "was empty");
        doc->saveAs(out2);
    }
    const std::string xml2 = partOf(out2, "xl/comments/comment1.xml");
    const std::string b =
        "<rPr><b/><sz val=\"9\"/><color indexed=\"81\"/><rFont val=\"Tahoma\"/><family val=\"2\"/></rPr>";
    EXPECT_NE(xml2.find("<text><r>" + b + "<t>bold sum here</t></r></text>"), std::string::npos) << xml2;
    EXPECT_NE(xml2.find("<text><r>" + b + "<t>&gt;&gt; Anna:</t></r><r>"), std::string::npos) << xml2;
    // Phonetic runs after the text runs stay as they were.
    EXPECT_NE(
        xml2.find(
            "<r><t>東京都</t></r><rPh sb=\"0\" eb=\"2\"><t>トウキョウ</t></rPh><phoneticPr fontId=\"1\"/>"),
        std::string::npos)
        << xml2;
    EXPECT_NE(xml2.find("<text><t>was empty</t></text>"), std::string::npos) << xml2;
    auto again = open(out2);
    EXPECT_EQ(textAt(*again, 0, "B2"), ">> Anna:\nTotal due");
    EXPECT_EQ(textAt(*again, 0, "B5"), "東京都");
    EXPECT_EQ(textAt(*again, 0, "C1"), "R&D <total> A");  // untouched neighbours read as before
}

// New texts with characters that need escaping survive a save and a fresh read.
TEST(OoxmlWrite, EscapedTextsRoundTrip) {
    const std::string texts[] = {
        "a\rb\r\nc", "_x000D_ literal",        "x_x005F_y",   "ctrl \x01\x02 end",
        "tab\tlf\n", " leading and trailing ", "<&>\"' kept", "emoji \xF0\x9F\x98\x80",
        "",
        "_x0041\r_",  // a literal "_x0041" before an escaped character: found by fuzzing
    };
    TempDir dir;
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const std::string out = dir.file("esc.xlsx");
        {
            auto doc = open(fixture("inject-rich.xlsx"));
            setTextAt(*doc, 0, "B3", text);  // plain form
            setTextAt(*doc, 0, "B2", text);  // runs
            doc->saveAs(out);
        }
        auto doc = open(out);
        EXPECT_EQ(textAt(*doc, 0, "B3"), text);
        EXPECT_EQ(textAt(*doc, 0, "B2"), text);
    }
    auto doc = open(fixture("inject-rich.xlsx"));
    setTextAt(*doc, 0, "B3", " a\rb _x000D_ ");
    const std::string out = dir.file("raw.xlsx");
    doc->saveAs(out);
    EXPECT_NE(partOf(out, "xl/comments/comment1.xml")
                  .find("<t xml:space=\"preserve\"> a_x000D_b _x005F_x000D_ </t>"),
              std::string::npos);
}

// Texts far apart exceed the diff's edit bound; the result is still exactly the new text.
TEST(OoxmlWrite, LongTextsBeyondTheEditBound) {
    std::string oldText, newText;
    for (int i = 0; i < 6000; ++i) {
        oldText += static_cast<char>('a' + i % 7);
        newText += static_cast<char>('a' + i % 5);
    }
    TempDir dir;
    const std::string out = dir.file("long.xlsx");
    {
        auto doc = open(fixture("lo-rich.xlsx"));
        setTextAt(*doc, 0, "B1", oldText);
        setTextAt(*doc, 0, "B1", "Anna Berg:\n" + newText);
        doc->saveAs(out);
    }
    auto doc = open(out);
    EXPECT_EQ(textAt(*doc, 0, "B1"), "Anna Berg:\n" + newText);
}

TEST(OoxmlWrite, DuplicatedCellKeepsBothComments) {
    TempDir dir;
    const std::string out = dir.file("dup.xlsx");
    {
        auto doc = open(fixture("inject-rich.xlsx"));
        long first = findComment(*doc, 0, 7, 2);
        ASSERT_GE(first, 0);
        doc->setCommentText(0, static_cast<std::size_t>(first) + 1, "second changed");
        doc->saveAs(out);
    }
    auto doc = open(out);
    long first = findComment(*doc, 0, 7, 2);
    EXPECT_EQ(doc->commentText(0, static_cast<std::size_t>(first)), "first of two");
    EXPECT_EQ(doc->commentText(0, static_cast<std::size_t>(first) + 1), "second changed");
}

TEST(OoxmlWrite, SaveIntoMissingFolderFails) {
    auto doc = open(fixture("opx-basic.xlsx"));
    setTextAt(*doc, 0, "B2", "changed");
    EXPECT_THROW(doc->saveAs("/nonexistent-folder-vellumark/out.xlsx"), spreadsheet::Error);
}

// Saving over the file the workbook was read from works: the source is held in memory.
TEST(OoxmlWrite, SaveOverTheSource) {
    TempDir dir;
    const std::string path = dir.file("same.xlsx");
    std::filesystem::copy_file(fixture("lo-rich.xlsx"), path);
    auto doc = open(path);
    setTextAt(*doc, 1, "A1", "ÄRGER mit der Gasse");
    doc->saveAs(path);
    EXPECT_EQ(textAt(*open(path), 1, "A1"), "ÄRGER mit der Gasse");
}

}  // namespace

namespace {

// More entries than the classic end record can count: the rewritten archive needs ZIP64 end
// records, and Python's zipfile must read every entry back.
TEST(OoxmlWrite, ManyEntriesGetZip64EndRecords) {
    TempDir dir;
    const std::string source = dir.file("many.zip");
    ASSERT_EQ(
        std::system(
            (std::string(VELLUMARK_PYTHON) + " " + OOXML_TEST_DIR "/make_many_entries.py " + source).c_str()),
        0);

    spreadsheet::zip::ZipArchive zip(source, readFile(source));
    ASSERT_EQ(zip.entries().size(), 70000u);
    const int entry = zip.find("e/69999.txt");
    ASSERT_GE(entry, 0);
    EXPECT_EQ(zip.read(entry), "69999");
    const std::string result = dir.file("result.zip");
    {
        std::ofstream out(result, std::ios::binary);
        zip.write(
            [&](std::string_view bytes) {
                out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            },
            {{entry, "changed"}});
    }
    EXPECT_EQ(
        std::system((std::string(VELLUMARK_PYTHON) + " " + OOXML_TEST_DIR "/check_many_entries.py " + result)
                        .c_str()),
        0);
    const std::string bytes = readFile(result);
    EXPECT_NE(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos);
    spreadsheet::zip::ZipArchive again(result, bytes);
    EXPECT_EQ(again.entries().size(), 70000u);
}

}  // namespace
