// Reading zip-and-XML workbooks: sheets, comment texts and escapes, search, and the errors
// broken packages give.
#include <gtest/gtest.h>

#include "ooxml_test_util.h"
#include "spreadsheet/engine/application.h"
#include "spreadsheet/xml/xstring.h"

using namespace ooxmltest;
using spreadsheet::SheetKind;

namespace {

// The fixture lists Notes, Hidden and Other in tab order; the hidden sheet keeps its slot and its
// comment is still read. In opx-chart the chart sheet takes index 1, so the last worksheet's
// comment is found at index 2.
TEST(OoxmlRead, SheetsInTabOrderWithHiddenAndChartSheets) {
    auto basic = open(fixture("opx-basic.xlsx"));
    ASSERT_EQ(basic->sheetCount(), 3);
    EXPECT_EQ(basic->sheet(0).name, "Notes");
    EXPECT_EQ(basic->sheet(1).name, "Hidden");
    EXPECT_EQ(basic->sheet(2).name, "Other");
    EXPECT_EQ(textAt(*basic, 1, "A1"), "hidden total");

    auto chart = open(fixture("opx-chart.xlsx"));
    ASSERT_EQ(chart->sheetCount(), 3);
    EXPECT_EQ(chart->sheet(0).kind, SheetKind::Worksheet);
    EXPECT_EQ(chart->sheet(1).kind, SheetKind::ChartSheet);
    EXPECT_EQ(chart->sheet(1).name, "Chart");
    EXPECT_EQ(textAt(*chart, 2, "A1"), "last total");
}

// Each sheet's kind is checked by position: a worksheet, a macro sheet, then a dialog sheet. The
// macro sheet's comment at B2 is read like any worksheet comment.
TEST(OoxmlRead, MacroAndDialogSheetsByRelationshipType) {
    auto doc = open(fixture("macro.xlsm"));
    ASSERT_EQ(doc->sheetCount(), 3);
    EXPECT_EQ(doc->sheet(0).kind, SheetKind::Worksheet);
    EXPECT_EQ(doc->sheet(1).kind, SheetKind::MacroSheet);
    EXPECT_EQ(doc->sheet(2).kind, SheetKind::DialogSheet);
    EXPECT_EQ(textAt(*doc, 1, "B2"), "macro total");
}

// Sheets here are numbered from 1, so item(2) is the chart sheet at index 1 in the document above.
// Items 1 and 3 give cells without throwing.
TEST(OoxmlRead, ChartSheetHasNoCells) {
    auto app = spreadsheet::Application::create();
    auto wb = app->workbooks().open(fixture("opx-chart.xlsx"));
    EXPECT_NO_THROW(wb.sheets().item(1).cells());
    try {
        wb.sheets().item(2).cells();
        FAIL() << "a chart sheet gave cells";
    } catch (const spreadsheet::Error& e) {
        EXPECT_STREQ(e.what(), "opx-chart.xlsx: sheet \"Chart\" has no cells (a chart sheet)");
    }
    EXPECT_NO_THROW(wb.sheets().item(3).cells());
}

// Comment texts as stored by several writers, with the escapes of the format decoded.
TEST(OoxmlRead, CommentTexts) {
    // sheet is a 0-based document index; ref is an A1-style cell; text is the decoded comment
    // text.
    struct Case {
        const char* file;
        int sheet;
        const char* ref;
        std::string text;
    };
    // Rows cover rich-text runs joined into one string, escaped CR, a literal "_x000D_" that must
    // stay, non-ASCII text, a 4-byte character, control characters, an absolute reference ($C$1
    // read as C1), and an empty comment.
    const Case cases[] = {
        {"opx-basic.xlsx", 0, "B2", "Total due"},
        {"opx-basic.xlsx", 2, "C3", "other total"},
        {"opx-template.xltx", 0, "A1", "template total"},
        {"lo-rich.xlsx", 0, "B1", "Anna Berg:\nTotal due by Friday"},
        {"lo-rich.xlsx", 0, "A2", "Check the bold total again"},
        {"lo-rich.xlsx", 1, "A1", "ÄRGER mit der Straße"},
        {"inject-rich.xlsx", 0, "B2", "Anna:\nTotal due by Friday"},
        {"inject-rich.xlsx", 0, "B3", "line one\r\nline two"},
        {"inject-rich.xlsx", 0, "B4", "literal _x000D_ stays"},
        {"inject-rich.xlsx", 0, "B5", "東京"},  // the phonetic reading is not part of the text
        {"inject-rich.xlsx", 0, "B6", "smile \xF0\x9F\x98\x80 and tab\tx \x01"},
        {"inject-rich.xlsx", 0, "C1", "R&D <total> A"},  // written as ref="$C$1"
        {"inject-rich.xlsx", 0, "B10", ""},
        {"odd-names.xlsx", 0, "A1", "odd total"},
        {"strict.xlsx", 0, "A1", "Strict: total here"},
        {"zip64-comment.xlsx", 0, "A1", "placeholder"},
        {"descriptors.xlsx", 0, "A1", "placeholder"},
    };
    // Each case opens its fixture again, so no case depends on another's state.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.ref);
        auto doc = open(fixture(c.file));
        EXPECT_EQ(textAt(*doc, c.sheet, c.ref), c.text);
    }
}

// In lo-rich.xlsx A2 is stored before B1, but B1 (row 1, column 2) must come first after sorting.
TEST(OoxmlRead, CommentsSortedByRowThenColumnKeepingDuplicates) {
    auto lo = open(fixture("lo-rich.xlsx"));  // stored as A2, B1
    const auto& list = lo->comments(0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].row, 1u);
    EXPECT_EQ(list[0].column, 2u);
    EXPECT_EQ(list[1].row, 2u);

    auto rich = open(fixture("inject-rich.xlsx"));
    const auto& notes = rich->comments(0);
    ASSERT_EQ(notes.size(), 10u);
    // $C$1 is in row 1, so it sorts ahead of every comment in later rows.
    EXPECT_EQ(notes[0].row, 1u);  // $C$1 first
    // Two comments share one cell. The first index found for it must hold "first of two", and the
    // very next entry must hold "second of two".
    long first = findComment(*rich, 0, 7, 2);
    ASSERT_GE(first, 0);
    EXPECT_EQ(rich->commentText(0, static_cast<std::size_t>(first)), "first of two");
    EXPECT_EQ(rich->commentText(0, static_cast<std::size_t>(first) + 1), "second of two");
}

// _xHHHH_ stands for a UTF-16 code unit. _x005F_ escapes the underscore, so "_x005F_x000D_" gives
// a literal "_x000D_". Hex may be lowercase. A surrogate pair joins into one 4-byte UTF-8
// character. A lone surrogate becomes U+FFFD, and the "x" after it is kept. A short, non-hex or
// unclosed form stays as written.
TEST(OoxmlRead, XstringEscapes) {
    namespace xml = spreadsheet::xml;
    struct Case {
        const char* stored;
        std::string text;
    };
    const Case decode[] = {
        {"a_x000D_b", "a\rb"},
        {"_x005F_x000D_", "_x000D_"},
        {"_x005f_", "_"},
        {"_x00e4_", "\xC3\xA4"},
        {"_xD83D__xDE00_", "\xF0\x9F\x98\x80"},
        {"_xD83D_x", "\xEF\xBF\xBDx"},  // a lone surrogate
        {"_x12_ _xZZZZ_ _x0041", "_x12_ _xZZZZ_ _x0041"},
    };
    for (const Case& c : decode) EXPECT_EQ(xml::decodeXstring(c.stored), c.text) << c.stored;

    // These run in the other direction: CR and the control characters 0x01 and 0x1F are written as
    // _xHHHH_, while tab and LF stay raw. A text "_x000D_" gets its underscore escaped so that it
    // decodes back unchanged. &, < and > become entities but quotes do not. U+FFFE is escaped, and
    // the invalid byte 0xFF becomes U+FFFD.
    const Case encode[] = {
        {"a_x000D_b", "a\rb"},
        {"_x005F_x000D_", "_x000D_"},
        {"x_y", "x_y"},
        {"tab\tlf\n", "tab\tlf\n"},
        {"_x0001__x001F_", "\x01\x1F"},
        {"&amp;&lt;&gt;\"'", "&<>\"'"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"_xFFFE_", "\xEF\xBF\xBE"},
        {"\xEF\xBF\xBD", "\xFF"},  // invalid UTF-8
    };
    for (const Case& c : encode) {
        // appendEscapedText appends, so each case starts from an empty string.
        std::string out;
        xml::appendEscapedText(out, c.text);
        EXPECT_EQ(out, c.stored) << c.stored;
    }
}

// Find on a sheet through the public interface: wrapping, match case, Unicode folding.
TEST(OoxmlRead, FindInComments) {
    auto app = spreadsheet::Application::create();
    auto wb = app->workbooks().open(fixture("opx-basic.xlsx"));
    auto cells = wb.sheets().item(1).cells();
    // after is the cell the search starts past; matching begins at the next cell with a comment
    // and wraps around.
    auto find = [&](const std::string& what, bool matchCase, spreadsheet::Cell after) {
        spreadsheet::FindArgs args;
        args.what = what;
        args.after = after;
        args.matchCase = matchCase;
        return cells.find(args);
    };
    // Formats the found cell as "row,column", or "none" when nothing matched.
    auto at = [](std::optional<spreadsheet::Cell> c) {
        return c ? std::to_string(c->row()) + "," + std::to_string(c->column()) : std::string("none");
    };
    const spreadsheet::Cell a1 = app->activeCell();
    EXPECT_EQ(at(find("total", false, a1)), "2,2");  // "Total due" after A1
    // With match case, "Total due" no longer matches, and the search wraps back to A1's own
    // comment, which is checked last.
    EXPECT_EQ(at(find("total", true, a1)), "1,1");   // wraps to A1 itself
    EXPECT_EQ(at(find("TOTAL", true, a1)), "5,3");
    EXPECT_EQ(at(find("ärger", false, a1)), "3,4");
    EXPECT_EQ(at(find("ärger", true, a1)), "none");
    EXPECT_EQ(at(find("STRASSE", false, a1)), "none");  // simple folding keeps ß apart from ss
    EXPECT_EQ(at(find("STRA\xE1\xBA\x9E"
                      "E",
                      false, a1)),
              "7,5");                                 // capital sharp s folds to ß
    EXPECT_EQ(at(find("value", false, a1)), "none");  // cell values are not searched
    // Default FindArgs have an empty what and find nothing.
    EXPECT_EQ(wb.sheets().item(1).cells().find({}).has_value(), false);
}

// Broken packages and what each must say.
TEST(OoxmlRead, Errors) {
    struct Case {
        const char* file;
        std::string message;
    };
    // Messages are compared whole: file name, then the part, then a line and column where there is
    // one.
    const Case cases[] = {
        {"err-not-well-formed.xlsx",
         "err-not-well-formed.xlsx: xl/comments/comment1.xml: line 3, column 61: unexpected end of data"},
        {"err-missing-comments.xlsx",
         "err-missing-comments.xlsx: xl/comments/comment1.xml: the part is missing (named by "
         "xl/worksheets/_rels/sheet1.xml.rels)"},
        {"err-bad-ref.xlsx",
         "err-bad-ref.xlsx: xl/comments/comment1.xml: line 2, column 130: bad cell reference \"1B\" in a "
         "comment"},
        {"err-truncated.xlsx", "err-truncated.xlsx: damaged zip: no end of central directory record"},
        {"err-cd-offset.xlsx",
         "err-cd-offset.xlsx: damaged zip: the central directory lies outside the file"},
        {"err-inflate-bomb.xlsx",
         "err-inflate-bomb.xlsx: damaged zip: xl/comments/comment1.xml: the part inflates beyond its "
         "recorded size"},
        {"err-too-large.xlsx",
         "err-too-large.xlsx: xl/comments/comment1.xml: the part is too large to read (1024 MiB; at most 256 "
         "MiB)"},
        {"err-loop.xlsx",
         "err-loop.xlsx: xl/_rels/workbook.xml.rels: relationship loop: sheet \"Budget\" points "
         "back at the workbook"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        try {
            auto doc = open(fixture(c.file));
            // Every sheet's comments are asked for, so a fault raised when a sheet's comments are
            // first read fails into the catch just like one raised at open.
            for (int s = 0; s < doc->sheetCount(); ++s) doc->comments(s);
            ADD_FAILURE() << "no error";
        } catch (const spreadsheet::Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

}  // namespace
