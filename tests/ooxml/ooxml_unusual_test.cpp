// Legal but unusual comments parts, one table row each: a replacement changes exactly the
// <t> contents it must and every other byte of the part stays; openpyxl reads the result.
#include <gtest/gtest.h>

#include <filesystem>

#include "ooxml_test_util.h"
#include "spreadsheet/engine/application.h"
#include "spreadsheet/formats/ooxml/comments.h"
#include "spreadsheet/formats/ooxml/threaded.h"

using namespace ooxmltest;

namespace {

std::string latin1(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b == 0xC3 && i + 1 < utf8.size())
            out.push_back(static_cast<char>(0xC0 | (static_cast<unsigned char>(utf8[++i]) & 0x3F)));
        else
            out.push_back(utf8[i]);
    }
    return out;
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(OoxmlUnusual, OnlyTheChangedTextBytes) {
    struct Case {
        const char* file;
        const char* part;
        std::string find, replacement;
        std::vector<std::pair<std::string, std::string>> rawChanges;  // in the part's own bytes
        std::vector<std::pair<std::string, std::string>> expected;    // read back by openpyxl
    };
    const Case cases[] = {
        // Indentation, prefixes, quoting, references kept; only <t> contents differ.
        {"pretty.xlsx",
         "xl/comments/comment1.xml",
         "total",
         "sum",
         {{"<x:t>the total &amp; more &#x263A; total</x:t>", "<x:t>the sum &amp; more &#x263A; sum</x:t>"},
          {"<x:t>plain total</x:t>", "<x:t>plain sum</x:t>"}},
         {{"S1!A1", "Anna: the sum & more \u263A sum"}, {"S1!B2", "plain sum"}}},
        // Namespaces declared on <r> stay in scope of the rewritten runs.
        {"nsrun.xlsx",
         "xl/comments/comment1.xml",
         "total",
         "sum",
         {{"<a:t>bold total</a:t>", "<a:t>bold sum</a:t>"}, {"<t>italic total</t>", "<t>italic sum</t>"}},
         {{"S1!A1", "bold sum and italic sum"}}},
        // Written back in the declared encoding; a character it lacks as a reference.
        {"latin1.xlsx",
         "xl/comments/comment1.xml",
         "total",
         "Ü€",
         {{latin1("<t>Größe total</t>"), latin1("<t>Größe Ü") + "&#8364;</t>"}},
         {{"S1!A1", "Größe Ü€"}, {"S2!A1", "€ Preis Ü€"}}},
        {"latin1.xlsx",
         "xl/comments/comment2.xml",
         "total",
         "Ü€",
         {{"<t>\x80 Preis total</t>", "<t>\x80 Preis \xDC\x80</t>"}},
         {}},
        // A part two sheets name is rewritten once.
        {"shared.xlsx",
         "xl/comments/comment1.xml",
         "ab",
         "abX",
         {{"<t>ab</t>", "<t>abX</t>"}},
         {{"S1!A1", "abX"}}},
        // A lone surrogate escape away from the match stays as written.
        {"surrogate.xlsx",
         "xl/comments/comment1.xml",
         "total",
         "sum",
         {{"emoji, total</t>", "emoji, sum</t>"}},
         {}},
        // Formatting of many changes in long runs, mapped from the edits: no bound.
        {"longrich.xlsx",
         "xl/comments/comment1.xml",
         "a",
         "bb",
         {{"preserve\">" + repeat("a ", 1500), "preserve\">" + repeat("bb ", 1500)},
          {"<i/></rPr><t>" + repeat("a ", 1499) + "a<", "<i/></rPr><t>" + repeat("bb ", 1499) + "bb<"}},
         {}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.part);
        auto app = spreadsheet::Application::create();
        auto wb = app->workbooks().open(fixture(c.file));
        rewriteEverywhere(*app, wb, c.find, c.replacement, true);
        const std::string out = dir.file(c.file);
        wb.saveAs(out);
        std::string want = partOf(fixture(c.file), c.part);
        for (const auto& [from, to] : c.rawChanges) {
            const std::size_t at = want.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            want.replace(at, from.size(), to);
        }
        EXPECT_EQ(partOf(out, c.part), want);
        std::vector<std::string> changed{"xl/comments/comment1.xml"};
        if (std::string(c.file) == "latin1.xlsx") changed.push_back("xl/comments/comment2.xml");
        EXPECT_EQ(checkWithOpenpyxl(fixture(c.file), out, changed, c.expected), "");
    }
}

// A part declared in an encoding the engine cannot read is refused with a clear message.
TEST(OoxmlUnusual, UnknownEncodingIsRefused) {
    const std::string xml = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><comments/>";
    try {
        spreadsheet::ooxml::CommentsPart part("Book.xlsx", "xl/comments1.xml", xml);
        FAIL() << "accepted";
    } catch (const spreadsheet::Error& e) {
        EXPECT_STREQ(e.what(),
                     "Book.xlsx: xl/comments1.xml: the text encoding \"shift_jis\" is not supported");
    }
}

// A part a reader would refuse is refused, with the line and column of the fault, before any
// splice could land in the wrong place.
TEST(OoxmlUnusual, MalformedPartsAreRefused) {
    const std::string head = "<comments><commentList><comment ref=\"A1\"><text>";  // 47 characters
    const std::string tail = "</text></comment></commentList></comments>";
    struct Case {
        std::string xml, message;
    };
    const Case cases[] = {
        {head + "<r><t>a</t></x></text></comment></commentList></comments>",
         "line 1, column 61: start and end tags do not match"},
        {head + "<t>a</text></t></comment></commentList></comments>",
         "line 1, column 54: start and end tags do not match"},
        {head + "<t>a</t>" + tail + "</comments>", "line 1, column 99: end tag without start tag"},
        {head + "<t>a</t>" + tail + "<comments/>", "line 1, column 98: more than one root element"},
        {head + "<t>a</t></text></comment></commentList>", "line 1, column 87: unexpected end of data"},
        {head + "<t a=\"b>a</t>" + tail,
         "line 1, column 57: bad attribute value ('<' in it, or a quote not closed)"},
        {"<?xml version=\"1.0\"?>\n<!-- nothing -->\n", "no root element"},
        {"just text", "the part holds no XML"},
        {"\xFF\xFE<\0c\0/\0>\0", "UTF-16 encoded XML is not supported"},
        {head + "<t a>x</t>" + tail, "line 1, column 52: bad attribute"},
        {head + "<t a=1>x</t>" + tail, "line 1, column 53: bad attribute"},
        {head + "<1t>x</1t>" + tail, "line 1, column 49: bad tag name"},
        // Quoted text where an attribute belongs, an attribute on an end tag, a missing '=', no
        // blank between attributes.
        {head + "<t \"x\">x</t>" + tail, "line 1, column 51: bad attribute"},
        {head + "<t>x</t a=\"1\">" + tail, "line 1, column 56: bad end tag (an end tag holds only its name)"},
        {head + "<t a\"1\">x</t>" + tail, "line 1, column 52: bad attribute"},
        {head + "<t a=\"1\"b=\"2\">x</t>" + tail, "line 1, column 56: bad attribute"},
        {head + "<t a=\"1\" a=\"2\">x</t>" + tail, "line 1, column 57: an attribute given twice"},
        {head + "<t>x &nbsp; y</t>" + tail, "line 1, column 53: undeclared entity \"&nbsp;\""},
        {head + "<t>x \x01 y</t>" + tail, "line 1, column 53: a character XML does not allow (U+0001)"},
        {head + "<t>x \xC3 y</t>" + tail,
         "line 1, column 53: a character XML does not allow, or bytes that are not UTF-8"},
        {head + "<t>x ]]> y</t>" + tail, "line 1, column 55: \"]]>\" in text"},
        // The column counts characters, and the line is the part's own.
        {"<comments>\n<commentList><comment ref=\"A1\"><text><t>\xC3\xA9\xC3\xA9</x>" + tail,
         "line 2, column 45: start and end tags do not match"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        try {
            spreadsheet::ooxml::CommentsPart part("Book.xlsx", "xl/comments1.xml", c.xml);
            ADD_FAILURE() << "accepted";
        } catch (const spreadsheet::Error& e) {
            EXPECT_EQ(std::string(e.what()), "Book.xlsx: xl/comments1.xml: " + c.message);
        }
    }
    // Threaded comments parts are read by the same parser.
    try {
        spreadsheet::ooxml::ThreadedCommentsPart part(
            "Book.xlsx", "xl/threadedComments/threadedComment1.xml",
            "<ThreadedComments><threadedComment ref=\"A1\" id=\"{1}\"><text>a</x></threadedComment>"
            "</ThreadedComments>");
        ADD_FAILURE() << "accepted";
    } catch (const spreadsheet::Error& e) {
        EXPECT_EQ(
            std::string(e.what()),
            "Book.xlsx: xl/threadedComments/threadedComment1.xml: line 1, column 63: start and end tags do "
            "not match");
    }
}

}  // namespace

namespace {

// Two comments for one cell: the search finds each, and the rewrite changes the one found.
TEST(OoxmlUnusual, TwoCommentsForOneCell) {
    struct Case {
        std::string find;
        std::string first, second;
    };
    const Case cases[] = {{"second", "first of two", "SECOND of two"},
                          {"of two", "first OF TWO", "second OF TWO"}};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.find);
        auto app = spreadsheet::Application::create();
        auto wb = app->workbooks().open(fixture("inject-rich.xlsx"));
        std::string upper = c.find;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        rewriteEverywhere(*app, wb, c.find, upper, true);
        const std::string out = dir.file("dup.xlsx");
        wb.saveAs(out);
        auto doc = open(out);
        const long first = findComment(*doc, 0, 7, 2);
        ASSERT_GE(first, 0);
        EXPECT_EQ(doc->commentText(0, static_cast<std::size_t>(first)), c.first);
        EXPECT_EQ(doc->commentText(0, static_cast<std::size_t>(first) + 1), c.second);
    }
}

}  // namespace

namespace {

// Markup that once came out wrong: each row a replacement over one fixture, the exact bytes of
// every part it changes, and the texts read back (by openpyxl where it reads them: it drops
// entities a document type declares, so those rows are read back by the engine).
TEST(OoxmlUnusual, MarkupThatOnceCameOutWrong) {
    const std::string comments = "xl/comments/comment1.xml";
    const std::string threads = "xl/threadedComments/threadedComment1.xml";
    struct Change {
        std::string part, from, to;
    };
    struct Case {
        const char* file;
        std::string find, replacement;
        std::vector<Change> changes;
        std::vector<std::pair<std::string, std::string>> expected;  // openpyxl's reading
        std::vector<std::pair<std::string, std::string>> engine;    // the engine's reading, cell: text
    };
    const std::string nbsp = "\xC2\xA0";
    const Case cases[] = {
        // A <t> whose xml:space says "default" gets "preserve", not a second xml:space.
        {"xmlfaults.xlsx",
         "sum",
         "",
         {{comments, "<t xml:space=\"default\">total sum</t>", "<t xml:space=\"preserve\">total </t>"}},
         {{"S1!A1", "total "}},
         {}},
        // Kept "]]" and a kept ">" never join into "]]>": that text is written escaped.
        {"xmlfaults.xlsx",
         "x",
         "",
         {{comments, "<t>ends]]x> here</t>", "<t>ends]]&gt; here</t>"}},
         {{"S1!B1", "ends]]> here"}},
         {}},
        {"thread-gt.xlsx",
         "x",
         "",
         {{threads, "<text>check the ]]x> total</text>", "<text>check the ]]&gt; total</text>"},
          {comments, "    check the ]]x> total</t>", "    check the ]]&gt; total</t>"}},
         {},
         {{"A1", "check the ]]> total"}}},
        // Character references with many leading zeros read as their character; a find of the
        // zeros finds nothing, and a match beside one leaves it as written.
        {"xmlfaults.xlsx", "000", "z", {}, {{"S1!C1", "ABC and A"}}, {}},
        {"xmlfaults.xlsx",
         "BC",
         "bc",
         {{comments, "<t>&#0000000000065;BC and &#x0000000041;</t>",
           "<t>&#0000000000065;bc and &#x0000000041;</t>"}},
         {{"S1!C1", "Abc and A"}},
         {}},
        // Entities of the part's document type are searched as their text; a match beside one
        // keeps the reference, a match inside one writes that <t> out whole.
        {"xmlentities.xlsx",
         "total",
         "sum",
         {{comments, "<t>&co; pays the total</t>", "<t>&co; pays the sum</t>"},
          {comments, "<t>total for &co;</t>", "<t>sum for &co;</t>"}},
         {},
         {{"A1", "Contoso Ltd pays the sum"}, {"B1", "sum for Contoso Ltd"}}},
        {"xmlentities.xlsx",
         "Ltd",
         "Inc",
         {{comments, "<t>&co; pays the total</t>", "<t>Contoso Inc pays the total</t>"},
          {comments, "<t>total for &co;</t>", "<t>total for Contoso Inc</t>"}},
         {},
         {{"A1", "Contoso Inc pays the total"}, {"B1", "total for Contoso Inc"}}},
        // A placeholder's copies are found whatever indents them; the notice stays.
        {"thread-tab.xlsx",
         "total",
         "sum",
         {{threads, "<text>check the total\nof", "<text>check the sum\nof"},
          {threads, "<text>the total is fine", "<text>the sum is fine"},
          {comments, "\tcheck the total\n\tof the old  sheet\nReply:\n\tthe total is fine",
           "\tcheck the sum\n\tof the old  sheet\nReply:\n\tthe sum is fine"}},
         {},
         {}},
        {"thread-tab.xlsx",
         "old ",
         "new\nline",
         {{threads, "of the old  sheet", "of the new\nline sheet"},
          {comments, "\tof the old  sheet", "\tof the new\n\tline sheet"}},
         {},
         {}},
        {"thread-flush.xlsx",
         "total",
         "sum",
         {{threads, "<text>check the total\nof", "<text>check the sum\nof"},
          {threads, "<text>the total is fine", "<text>the sum is fine"},
          {comments, "Comment:\ncheck the total\nof the old  sheet\nReply:\nthe total is fine",
           "Comment:\ncheck the sum\nof the old  sheet\nReply:\nthe sum is fine"}},
         {},
         {}},
        {"thread-nbsp.xlsx",
         "the total",
         "all",
         {{threads, "<text>check the total\nof", "<text>check all\nof"},
          {threads, "<text>the total is fine", "<text>all is fine"},
          {comments, "    check" + nbsp + "the" + nbsp + "total\n", "    check" + nbsp + "all\n"},
          {comments, "    the" + nbsp + "total" + nbsp + "is", "    all" + nbsp + "is"}},
         {},
         {}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.find);
        auto app = spreadsheet::Application::create();
        auto wb = app->workbooks().open(fixture(c.file));
        rewriteEverywhere(*app, wb, c.find, c.replacement, true);
        const std::string out = dir.file(c.file);
        wb.saveAs(out);
        std::vector<std::string> changed;
        for (const std::string& part : {comments, threads}) {
            std::string want;
            try {
                want = partOf(fixture(c.file), part);
            } catch (const std::exception&) {
                continue;  // no threads in this workbook
            }
            for (const Change& change : c.changes) {
                if (change.part != part) continue;
                const std::size_t at = want.find(change.from);
                ASSERT_NE(at, std::string::npos) << change.from;
                want.replace(at, change.from.size(), change.to);
                if (changed.empty() || changed.back() != part) changed.push_back(part);
            }
            EXPECT_EQ(partOf(out, part), want) << part;
        }
        EXPECT_EQ(checkWithOpenpyxl(fixture(c.file), out, changed, c.expected), "");
        auto doc = open(out);
        for (const auto& [cell, text] : c.engine) EXPECT_EQ(textAt(*doc, 0, cell), text) << cell;
    }
    // An empty <text/> declaring its own prefix keeps the declaration when it is filled.
    auto doc = open(fixture("xmlfaults.xlsx"));
    setTextAt(*doc, 0, "D1", "new");
    const std::string out = dir.file("filled.xlsx");
    doc->saveAs(out);
    std::string want = partOf(fixture("xmlfaults.xlsx"), comments);
    const std::string empty =
        "<y:text xmlns:y=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"/>";
    want.replace(
        want.find(empty), empty.size(),
        "<y:text "
        "xmlns:y=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><y:t>new</y:t></y:text>");
    EXPECT_EQ(partOf(out, comments), want);
    EXPECT_EQ(checkWithOpenpyxl(fixture("xmlfaults.xlsx"), out, {comments}, {{"S1!D1", "new"}}), "");
}

// A rewrite that would not read back as meant is refused, naming the cell, and nothing is
// written: here an element inside a <t>, after which readers disagree on the words.
TEST(OoxmlUnusual, ARewriteThatWouldReadOtherwiseIsRefused) {
    const std::string xml =
        "<comments xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><commentList>"
        "<comment ref=\"A1\"><text><t>one total</t></text></comment>"
        "<comment ref=\"B2\"><text><t>two<b>hidden</b> more</t></text></comment></commentList></comments>";
    spreadsheet::ooxml::CommentsPart part("Book.xlsx", "xl/comments1.xml", xml);
    ASSERT_TRUE(part.rewrite(0, spreadsheet::TextEdits{{4, 5, "sum"}}));
    try {
        part.render();
        ADD_FAILURE() << "rendered";
    } catch (const spreadsheet::Error& e) {
        EXPECT_STREQ(
            e.what(),
            "Book.xlsx: xl/comments1.xml: cell B2: the rewritten comment would read \"two more\" instead "
            "of \"two\"; the workbook is not saved");
    }
    // Saved as a workbook: the save fails and leaves nothing behind.
    TempDir dir;
    auto app = spreadsheet::Application::create();
    auto wb = app->workbooks().open(fixture("readsother.xlsx"));
    rewriteEverywhere(*app, wb, "total", "sum", true);
    const std::string out = dir.file("readsother.xlsx");
    try {
        wb.saveAs(out);
        ADD_FAILURE() << "saved";
    } catch (const spreadsheet::Error& e) {
        EXPECT_NE(
            std::string(e.what()).find("xl/comments/comment1.xml: cell B1: the rewritten comment would read "
                                       "\"two more\" instead of \"two\"; the workbook is not saved"),
            std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
