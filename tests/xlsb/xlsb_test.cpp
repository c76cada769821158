// Binary workbooks (.xlsb): sheets and notes read from SheetJS files and from files shaped as the
// spreadsheet program saves them; unchanged workbooks come out byte for byte; replacements
// change only the notes' text records, keep their formatting runs, and read back in SheetJS and
// LibreOffice; damaged record streams give errors with part and position.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ooxml_test_util.h"
#include "spreadsheet/engine/application.h"
#include "spreadsheet/formats/xlsb/records.h"
#include "spreadsheet/io/bytes.h"
#include "spreadsheet/text/textruns.h"
#include "tests/support/samebytes.h"

using namespace ooxmltest;
namespace fs = std::filesystem;

namespace {

std::string xlsb(const std::string& name) {
    return std::string(VELLUMARK_FIXTURES) + "/xlsb/" + name;
}

const char* const kReadable[] = {"sjs-basic.xlsb", "sjs-plain.xlsb", "shapes.xlsb", "chart.xlsb"};

int sheetNamed(spreadsheet::detail::Document& doc, const std::string& name) {
    for (int s = 0; s < doc.sheetCount(); ++s) {
        if (doc.sheet(s).name == name) return s;
    }
    throw std::runtime_error("no sheet " + name);
}

// "Sheet!A1" split in two.
std::pair<std::string, std::string> splitRef(const std::string& key) {
    const std::size_t bang = key.find('!');
    return {key.substr(0, bang), key.substr(bang + 1)};
}

TEST(XlsbRead, SheetsAndNotesOfEachWriter) {
    struct Case {
        const char* file;
        const char* at;
        const char* text;
    };
    const Case cases[] = {
        {"sjs-basic.xlsb", "Notes!A1", "Check the total"},
        {"sjs-basic.xlsb", "Notes!B2", "total line one\ntotal line two"},
        {"sjs-basic.xlsb", "Notes!A3", "Crème brûlée total, 合計 total"},
        {"sjs-basic.xlsb", "Notes!B3", "emoji 😀 before total"},
        {"sjs-basic.xlsb", "Notes!D40", "far away total"},
        {"sjs-basic.xlsb", "More!B1", "TOTAL in capitals"},
        {"shapes.xlsb", "Notes!A1", "Ann Author:\nCheck the total now"},
        {"shapes.xlsb", "Notes!B2", "red total blue"},
        {"shapes.xlsb", "Notes!A3", "plain total"},
        {"shapes.xlsb", "Notes!B3", "total kanji"},
        {"shapes.xlsb", "Notes!C1", "unknown record before total"},
        {"shapes.xlsb", "Notes!D4", "Is the total right?\nyes, total"},
        {"shapes.xlsb", "More!B1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.at);
        auto doc = open(xlsb(c.file));
        const auto [sheet, ref] = splitRef(c.at);
        EXPECT_EQ(textAt(*doc, sheetNamed(*doc, sheet), ref), c.text);
    }

    auto basic = open(xlsb("sjs-basic.xlsb"));
    ASSERT_EQ(basic->sheetCount(), 3);
    EXPECT_EQ(basic->sheet(1).name, "Empty");
    EXPECT_EQ(basic->comments(0).size(), 6u);
    EXPECT_TRUE(basic->comments(1).empty());
    // The thread is one comment; its placeholder note is not a second one.
    auto shapes = open(xlsb("shapes.xlsb"));
    EXPECT_EQ(shapes->comments(0).size(), 6u);
    EXPECT_EQ(shapes->commentTexts(0, findComment(*shapes, 0, 4, 4)),
              (std::vector<std::string>{"Is the total right?", "yes, total"}));

    // Chart and dialog sheets are passed over, even with a comments relationship.
    auto appPtr = spreadsheet::Application::create();
    spreadsheet::Application& app = *appPtr;
    spreadsheet::Workbook wb = app.workbooks().open(xlsb("chart.xlsb"));
    ASSERT_EQ(wb.sheets().count(), 3);
    EXPECT_EQ(wb.sheets().item(1).kind(), spreadsheet::SheetKind::ChartSheet);
    EXPECT_EQ(wb.sheets().item(2).kind(), spreadsheet::SheetKind::DialogSheet);
    EXPECT_EQ(wb.sheets().item(3).name(), "Only");
    EXPECT_EQ(rewriteEverywhere(app, wb, "total", "sum"), 1);
}

// Opened with every note read and set to its own text (or changed and set back), each fixture
// is saved byte for byte as it was.
TEST(XlsbWrite, RoundTripIsByteIdentical) {
    TempDir dir;
    for (const char* name : kReadable) {
        SCOPED_TRACE(name);
        auto doc = open(xlsb(name));
        for (int s = 0; s < doc->sheetCount(); ++s) {
            if (doc->sheet(s).kind == spreadsheet::SheetKind::ChartSheet) continue;
            for (std::size_t i = 0; i < doc->comments(s).size(); ++i) {
                const std::string text = doc->commentText(s, i);
                doc->setCommentText(s, i, text);
                if (doc->commentTexts(s, i).size() > 1) continue;  // a thread is changed one text at a time
                doc->setCommentText(s, i, "x" + text + "\n");
                doc->setCommentText(s, i, text);
            }
        }
        doc->saveAs(dir.file(name));
        EXPECT_TRUE(testsupport::sameBytes(readFile(dir.file(name)), readFile(xlsb(name))));
    }
}

// The notes of a comments part as the records store them: text and formatting runs, in part order.
struct StoredNote {
    std::u16string text;
    std::vector<std::pair<int, int>> runs;  // (first character, font)
    std::string tail;                       // the bytes after the runs
};
std::vector<StoredNote> storedNotes(const std::string& part) {
    spreadsheet::xlsb::RecordReader reader("test", "part", part);
    spreadsheet::xlsb::Record rec;
    std::vector<StoredNote> notes;
    while (reader.next(rec)) {
        if (rec.type != spreadsheet::xlsb::kCommentText) continue;
        const std::string_view d = rec.in(part);
        StoredNote n;
        const std::uint32_t count = spreadsheet::detail::u32(d, 1);
        for (std::uint32_t k = 0; k < count; ++k)
            n.text.push_back(static_cast<char16_t>(spreadsheet::detail::u16(d, 5 + 2 * k)));
        std::size_t at = 5 + 2 * count;
        if (d[0] & 1) {
            const std::uint32_t runs = spreadsheet::detail::u32(d, at);
            at += 4;
            for (std::uint32_t k = 0; k < runs; ++k, at += 4)
                n.runs.emplace_back(spreadsheet::detail::u16(d, at), spreadsheet::detail::u16(d, at + 2));
        }
        n.tail = std::string(d.substr(at));
        notes.push_back(std::move(n));
    }
    return notes;
}

// Replacing through the run's own loop changes exactly the notes asked for: the formatting runs
// move with the text, phonetic data and unknown records stay, a long record's size is written
// shorter when the text shrinks, a thread and its placeholder change together.
TEST(XlsbWrite, ReplacementKeepsRunsAndEverythingElse) {
    TempDir dir;
    auto appPtr = spreadsheet::Application::create();
    spreadsheet::Application& app = *appPtr;
    const std::string out = dir.file("shapes.xlsb");
    {
        spreadsheet::Workbook wb = app.workbooks().open(xlsb("shapes.xlsb"));
        EXPECT_EQ(rewriteEverywhere(app, wb, "total", "sum"), 7);
        wb.saveAs(out);
    }
    const std::string before = partOf(xlsb("shapes.xlsb"), "xl/comments/noteA.bin");
    const std::string after = partOf(out, "xl/comments/noteA.bin");
    const std::vector<StoredNote> was = storedNotes(before), now = storedNotes(after);
    ASSERT_EQ(now.size(), 6u);
    EXPECT_EQ(now[0].text, u"Ann Author:\nCheck the sum now");
    EXPECT_EQ(now[0].runs, (std::vector<std::pair<int, int>>{{0, 1}, {12, 2}}));
    EXPECT_EQ(now[1].text, u"red sum blue");
    EXPECT_EQ(now[1].runs, (std::vector<std::pair<int, int>>{{0, 3}, {4, 0}, {7, 4}}));
    EXPECT_EQ(now[2].text, u"plain sum");
    EXPECT_TRUE(now[2].runs.empty());
    EXPECT_EQ(now[3].text, u"sum kanji");
    EXPECT_EQ(now[3].tail, was[3].tail);  // phonetic data kept as stored
    // The unknown record before the fifth note's text is still there.
    EXPECT_NE(after.find("\xB4\x24\x03\x01\x02\x03"), std::string::npos);
    EXPECT_NE(now[5].text.find(u"    Is the sum right?\nReply:\n    yes, sum"), std::u16string::npos);
    EXPECT_NE(partOf(out, "xl/threadedComments/threadedComment1.xml").find("<text>yes, sum</text>"),
              std::string::npos);

    // 299 characters less 100: the record is 200 bytes shorter.
    const std::string more = partOf(out, "xl/comments3.bin");
    EXPECT_EQ(storedNotes(more)[0].text.size(), 199u);
    EXPECT_EQ(more.size(), partOf(xlsb("shapes.xlsb"), "xl/comments3.bin").size() - 200);
}

// A note stored without a text record gets one when it is given a text; a record size is written
// in as few bytes as it needs.
TEST(XlsbWrite, NoteWithoutTextGetsATextRecord) {
    TempDir dir;
    auto doc = open(xlsb("shapes.xlsb"));
    const int more = sheetNamed(*doc, "More");
    setTextAt(*doc, more, "B1", "now with text");
    doc->saveAs(dir.file("out.xlsb"));
    auto back = open(dir.file("out.xlsb"));
    EXPECT_EQ(textAt(*back, more, "B1"), "now with text");
    EXPECT_EQ(storedNotes(partOf(dir.file("out.xlsb"), "xl/comments3.bin")).size(), 2u);

    // A record whose size took two bytes takes one when its text gets short enough: 611 bytes of
    // data (flags, count, 299 characters, one run) become 23.
    auto again = open(xlsb("shapes.xlsb"));
    setTextAt(*again, more, "A1", "short");
    again->saveAs(dir.file("short.xlsb"));
    const std::string before = partOf(xlsb("shapes.xlsb"), "xl/comments3.bin");
    const std::string after = partOf(dir.file("short.xlsb"), "xl/comments3.bin");
    EXPECT_EQ(after.size(), before.size() - (2 + 2 + 611) + (2 + 1 + 23));
    EXPECT_EQ(storedNotes(after)[0].text, u"short");
}

// Results read by independent readers: SheetJS for every case (and the raw bytes of every
// other zip entry), LibreOffice, where installed, for all results in one start.
TEST(XlsbWrite, ResultsReadBackInSheetJSAndLibreOffice) {
    if (!fs::exists(VELLUMARK_NODE_MODULES "/xlsx"))
        GTEST_SKIP() << "npm xlsx is not installed (npm ci --prefix tests/tools)";
    struct Case {
        const char* file;
        const char* find;
        const char* replacement;
        std::vector<std::string> changed;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    // The placeholder note of the thread, as programs without threads show it.
    const std::string kNotice =
        "[Threaded comment]\n\nYour version of Excel allows you to read this threaded comment; however, any "
        "edits to it will get removed if the file is opened in a newer version of Excel. Learn more: "
        "https://go.microsoft.com/fwlink/?linkid=870924\n\n";
    std::string longSums = "sum";
    for (int k = 1; k < 50; ++k) longSums += " sum";
    const Case cases[] = {
        {"sjs-basic.xlsb",
         "total",
         "sum",
         {"xl/comments1.bin", "xl/comments3.bin"},
         {{"Notes!A1", "Check the sum"},
          {"Notes!B2", "sum line one\nsum line two"},
          {"Notes!A3", "Crème brûlée sum, 合計 sum"},
          {"Notes!B3", "emoji 😀 before sum"},
          {"Notes!D40", "far away sum"},
          {"More!A1", "More sum here"}}},
        {"sjs-basic.xlsb",
         "😀",
         "🎉 and more",
         {"xl/comments1.bin"},
         {{"Notes!B3", "emoji 🎉 and more before total"}}},
        {"sjs-plain.xlsb", "a total", "", {"xl/comments1.bin"}, {{"Only!A1", ""}}},
        {"shapes.xlsb",
         "total",
         "sum",
         {"xl/comments/noteA.bin", "xl/comments3.bin", "xl/threadedComments/threadedComment1.xml"},
         {{"Notes!A1", "Ann Author:\nCheck the sum now"},
          {"Notes!B2", "red sum blue"},
          {"Notes!A3", "plain sum"},
          {"Notes!B3", "sum kanji"},
          {"Notes!C1", "unknown record before sum"},
          {"More!A1", longSums},
          {"Notes!D4", kNotice + "Comment:\n    Is the sum right?\nReply:\n    yes, sum"}}},
    };
    TempDir dir;
    auto appPtr = spreadsheet::Application::create();
    spreadsheet::Application& app = *appPtr;
    std::string json = "[";
    int k = 0;
    for (const Case& c : cases) {
        const std::string out = dir.file(std::to_string(k++) + "-" + c.file);
        spreadsheet::Workbook wb = app.workbooks().open(xlsb(c.file));
        rewriteEverywhere(app, wb, c.find, c.replacement);
        wb.saveAs(out);
        wb.close();
        auto quoted = [](const std::string& s) {
            std::string q = "\"";
            for (char ch : s) {
                if (ch == '"' || ch == '\\') q.push_back('\\');
                if (ch == '\n') {
                    q += "\\n";
                    continue;
                }
                q.push_back(ch);
            }
            return q + "\"";
        };
        json += std::string(k > 1 ? ", " : "") + "{\"source\": " + quoted(xlsb(c.file)) +
                ", \"output\": " + quoted(out) + ", \"changed\": [";
        for (std::size_t i = 0; i < c.changed.size(); ++i) json += (i ? ", " : "") + quoted(c.changed[i]);
        json += "], \"expected\": {";
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            json += (i ? ", " : "") + quoted(c.expected[i].first) + ": " + quoted(c.expected[i].second);
        json += "}}";
    }
    json += "]";
    std::ofstream(dir.file("cases.json")) << json;
    const bool soffice = std::system("command -v soffice >/dev/null 2>&1") == 0;
    const std::string cmd = std::string(VELLUMARK_PYTHON) + " " + XLSB_CHECK_SCRIPT + " '" +
                            dir.file("cases.json") + "' '" + VELLUMARK_NODE_MODULES + "'" +
                            (soffice ? " --soffice" : "") + " > '" + dir.file("check.txt") + "' 2>&1";
    const int rc = std::system(cmd.c_str());
    EXPECT_EQ(rc, 0) << readFile(dir.file("check.txt"));
    if (!soffice) GTEST_SKIP() << "LibreOffice is not installed: checked with SheetJS only";
}

TEST(XlsbErrors, DamagedFilesNamePartAndPosition) {
    struct Case {
        const char* file;
        const char* error;
    };
    const Case cases[] = {
        {"err-size.xlsb", "err-size.xlsb: xl/comments1.bin, record at 0x0064: size beyond the part"},
        {"err-text.xlsb",
         "err-text.xlsb: xl/comments1.bin, record at 0x0040: the comment text runs beyond the record"},
        {"err-sheet.xlsb",
         "err-sheet.xlsb: xl/workbook.bin, record at 0x007E: a sheet's name runs beyond the record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        try {
            auto doc = open(xlsb(c.file));
            for (int s = 0; s < doc->sheetCount(); ++s) doc->comments(s);
            ADD_FAILURE() << "no error";
        } catch (const spreadsheet::Error& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }

    // Record headers cut short, read directly.
    const std::pair<std::string, std::string> headers[] = {
        {std::string("\x9C", 1), "record at 0x0000: the record type is cut short by the end of the part"},
        {std::string("\x9C\x81\x01", 3), "record at 0x0000: the record type is longer than two bytes"},
        {std::string("\x01\x00\x01\x80", 4),
         "record at 0x0002: the record size is cut short by the end of the part"},
        {std::string("\x01\xFF\xFF\xFF\xFF\x01", 6),
         "record at 0x0000: the record size is longer than four bytes"},
    };
    for (const auto& [bytes, error] : headers) {
        spreadsheet::xlsb::RecordReader reader("B.xlsb", "xl/p.bin", bytes);
        spreadsheet::xlsb::Record rec;
        try {
            while (reader.next(rec)) {
            }
            ADD_FAILURE() << "no error for " << error;
        } catch (const spreadsheet::Error& e) {
            EXPECT_EQ(std::string(e.what()), "B.xlsb: xl/p.bin, " + error);
        }
    }
}

// A whole new text is held to what a note holds, as a rewrite is: refused when it grows past
// 32,767 characters, naming the cell; kept at the limit. A note a file already holds past it
// may change without growing.
TEST(XlsbWrite, NewTextIsHeldToTheNoteLimit) {
    TempDir dir;
    const std::string longer = dir.file("longer.xlsb");
    {
        auto doc = open(xlsb("sjs-plain.xlsb"));
        doc->setCommentText(0, 0, std::string(40000, 'x'));
        doc->saveAs(longer);
    }
    auto appPtr = spreadsheet::Application::create();
    struct Case {
        std::string file, text;
        const char* message;  // what the refusal says after the file's name, or none
    } cases[] = {
        // An emoji is two UTF-16 units.
        {xlsb("sjs-plain.xlsb"), std::string(32766, 'x') + "\xF0\x9F\x98\x80",
         "sheet \"Only\", comment in A1: the changed text is 32768 characters long; a note holds at most "
         "32767"},
        {xlsb("sjs-plain.xlsb"), std::string(32767, 'x'), nullptr},
        {longer, std::string(40001, 'y'),
         "sheet \"Only\", comment in A1: the changed text is 40001 characters long; a note holds at most "
         "32767"},
        {longer, std::string(40000, 'y'), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        spreadsheet::Workbook wb = appPtr->workbooks().open(c.file);
        spreadsheet::FindArgs args;
        args.what = c.file == longer ? "x" : "total";
        const auto cell = wb.sheets().item(1).cells().find(args);
        ASSERT_TRUE(cell);
        spreadsheet::Comment note = cell->comment();
        const std::string before = note.text();
        try {
            note.setText(c.text);
            EXPECT_FALSE(c.message) << "no error";
            EXPECT_EQ(note.text(), c.text);
        } catch (const spreadsheet::Error& e) {
            ASSERT_TRUE(c.message) << e.what();
            EXPECT_EQ(std::string(e.what()), fs::path(c.file).filename().string() + ": " + c.message);
            EXPECT_EQ(note.text(), before);
        }
    }
}

}  // namespace
