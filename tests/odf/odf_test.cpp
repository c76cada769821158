// OpenDocument spreadsheets (.ods and flat .fods) saved by LibreOffice and by python3-odf: notes
// found at their cells, texts changed exactly with styling kept, everything else byte for byte,
// results read by python3-odf and by LibreOffice, and damaged files refused with clear errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>

#include "../ooxml/ooxml_test_util.h"
#include "spreadsheet/container/zip/zip.h"
#include "spreadsheet/engine/application.h"
#include "spreadsheet/engine/registry.h"
#include "tests/support/samebytes.h"

using namespace ooxmltest;

namespace {

std::string ods(const std::string& name) {
    return std::string(VELLUMARK_FIXTURES) + "/ods/" + name;
}

using Notes = std::vector<std::array<std::string, 3>>;  // sheet name, cell, text

std::string cellName(const spreadsheet::detail::CommentPos& pos) {
    std::string letters;
    for (std::uint64_t c = pos.column; c > 0; c = (c - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    return letters + std::to_string(pos.row);
}

Notes notesOf(spreadsheet::detail::Document& doc) {
    Notes out;
    for (int s = 0; s < doc.sheetCount(); ++s) {
        const auto& positions = doc.comments(s);
        for (std::size_t i = 0; i < positions.size(); ++i)
            out.push_back({doc.sheet(s).name, cellName(positions[i]), doc.commentText(s, i)});
    }
    return out;
}

const Notes kLoNotes = {
    {"Budget", "B2", "Alpha review\nSecond line"},
    {"Budget", "D2", "Total: ACME Ltd"},
    {"Budget", "A5", "a   b\tc\nACME end"},
    {"Budget", "H40", "ACME"},
    {"Third", "C3", "ACME one\n\nACME three"},
    {"Third", "B7", "merged ACME"},
    {"Third", "E7", "after the merge"},
};
const Notes kOdfNotes = {
    {"Sheet A", "D1", "Note: ACME   wide\nnext ACME\ttabbed\nbroken"},
    {"Sheet A", "A6", "ACME & <co>"},
    {"Sheet A", "B6", "first ACME\n\nlast"},
};

// The notes as python3-odf reads them, by file.
std::map<std::string, Notes> readWithOdfpy(const std::vector<std::string>& files) {
    std::string command = std::string(VELLUMARK_PYTHON) + " " + READ_NOTES_SCRIPT;
    for (const std::string& f : files) command += " '" + f + "'";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
        ::pclose(pipe);
    }
    // {"file": [["sheet", "B2", "text"], ...], ...}: a small reader for that one shape.
    std::map<std::string, Notes> result;
    std::size_t at = 0;
    auto string = [&]() {
        std::string s;
        at = output.find('"', at) + 1;
        for (; at < output.size() && output[at] != '"'; ++at) {
            if (output[at] == '\\') {
                const char e = output[++at];
                s.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
            } else {
                s.push_back(output[at]);
            }
        }
        ++at;
        return s;
    };
    while (output.find('"', at) != std::string::npos) {
        const std::string file = string();
        Notes& notes = result[file];
        const std::size_t close = output.find("]]", at);
        while (output.find('[', at + 1) < close && close != std::string::npos) {
            at = output.find('[', at + 1);
            if (output[at + 1] == '[') ++at;
            std::string sheet = string(), cell = string(), text = string();
            notes.push_back({sheet, cell, text});
            if (output.find('[', at) > output.find("]]", at)) break;
        }
        at = output.find("]]", at) + 2;
        if (at >= output.size() || output.find('"', at) == std::string::npos) break;
    }
    EXPECT_FALSE(output.empty()) << command;
    return result;
}

// content.xml (or the flat file) without its annotations: what must not change.
std::string withoutAnnotations(const std::string& xml) {
    static const std::regex annotation("<office:annotation[ >][\\s\\S]*?</office:annotation>");
    return std::regex_replace(xml, annotation, "");
}

// Only the annotations of content.xml, for failure messages.
std::string annotationsOf(const std::string& xml) {
    static const std::regex annotation("<office:annotation[ >][\\s\\S]*?</office:annotation>");
    std::string out;
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), annotation); it != std::sregex_iterator();
         ++it)
        out += it->str().substr(it->str().find('>') + 1) + "\n";
    return out;
}

bool isFlat(const std::string& name) {
    return name.ends_with(".fods");
}

// Every zip entry but content.xml is the same, raw; the stored mimetype is still first.
void expectOtherEntriesRaw(const std::string& source, const std::string& result) {
    const spreadsheet::zip::ZipArchive a(source, readFile(source));
    const spreadsheet::zip::ZipArchive b(result, readFile(result));
    ASSERT_EQ(a.entries().size(), b.entries().size());
    EXPECT_EQ(b.entries()[0].name, "mimetype");
    EXPECT_EQ(b.entries()[0].method, 0);
    for (std::size_t i = 0; i < a.entries().size(); ++i) {
        const auto& ea = a.entries()[i];
        const auto& eb = b.entries()[i];
        EXPECT_EQ(ea.name, eb.name);
        if (ea.name == "content.xml") continue;
        EXPECT_EQ(a.data().substr(ea.localOffset, ea.recordEnd - ea.localOffset),
                  b.data().substr(eb.localOffset, eb.recordEnd - eb.localOffset))
            << ea.name;
    }
}

std::string contentOf(const std::string& path) {
    return isFlat(path) ? readFile(path) : partOf(path, "content.xml");
}

}  // namespace

TEST(OdfRead, NotesAtTheirCells) {
    const std::pair<const char*, const Notes*> cases[] = {
        {"lo-notes.ods", &kLoNotes}, {"lo-notes.fods", &kLoNotes}, {"odf-notes.ods", &kOdfNotes}};
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        auto doc = open(ods(name));
        EXPECT_EQ(notesOf(*doc), *expected);
    }
    auto doc = open(ods("lo-notes.ods"));
    ASSERT_EQ(doc->sheetCount(), 3);
    EXPECT_EQ(doc->sheet(1).name, "Empty");
    EXPECT_TRUE(doc->comments(1).empty());
}

// Opened and saved without changes, or with texts changed and set back, every file comes out
// byte for byte as it was.
TEST(OdfWrite, RoundTripIsByteIdentical) {
    TempDir dir;
    for (const char* name : {"lo-notes.ods", "lo-notes.fods", "odf-notes.ods"}) {
        SCOPED_TRACE(name);
        auto doc = open(ods(name));
        const std::string out = dir.file(name);
        doc->saveAs(out);
        EXPECT_TRUE(testsupport::sameBytes(readFile(out), readFile(ods(name))));
        for (int s = 0; s < doc->sheetCount(); ++s) {
            for (std::size_t i = 0; i < doc->comments(s).size(); ++i) {
                const std::string text = doc->commentText(s, i);
                doc->setCommentText(s, i, "x  " + text + "\n\t");
                doc->setCommentText(s, i, text);
            }
        }
        doc->saveAs(out);
        EXPECT_TRUE(testsupport::sameBytes(readFile(out), readFile(ods(name))));
    }
}

struct Replacement {
    const char* file;
    const char* find;
    const char* replacement;
    std::map<std::string, std::string> changed;  // cell (sheet/cell) to its new text
    std::vector<std::string> written;            // markup the new content.xml must hold
};

// Each row: one replacement over every note; the notes named change exactly, all others stay,
// the result reads the same in python3-odf, the markup shows the styling kept and the spaces,
// tabs and breaks written as OpenDocument writes them, and nothing outside the notes changes.
TEST(OdfWrite, ReplacementsChangeExactlyTheNotesAsked) {
    const Replacement rows[] = {
        {"lo-notes.ods",
         "ACME",
         "Widget Co",
         {{"Budget/D2", "Total: Widget Co Ltd"},
          {"Budget/A5", "a   b\tc\nWidget Co end"},
          {"Budget/H40", "Widget Co"},
          {"Third/C3", "Widget Co one\n\nWidget Co three"},
          {"Third/B7", "merged Widget Co"}},
         {R"(<text:span text:style-name="T2">Total: </text:span><text:span text:style-name="T3">Widget Co</text:span><text:span text:style-name="T1"> Ltd</text:span>)",
          R"(<text:span text:style-name="T1">a <text:s text:c="2"/>b</text:span>)"}},
        {"lo-notes.fods",
         "ACME",
         "Widget Co",
         {{"Budget/D2", "Total: Widget Co Ltd"},
          {"Budget/A5", "a   b\tc\nWidget Co end"},
          {"Budget/H40", "Widget Co"},
          {"Third/C3", "Widget Co one\n\nWidget Co three"},
          {"Third/B7", "merged Widget Co"}},
         {R"(<text:span text:style-name="T3">Widget Co</text:span>)"}},
        // Runs of spaces, a tab and a line break in new text; spaces at a paragraph's end.
        {"lo-notes.ods",
         "Alpha",
         "A  \tB\nC",
         {{"Budget/B2", "A  \tB\nC review\nSecond line"}},
         {R"(<text:span text:style-name="T1">A<text:s text:c="2"/><text:tab/>B<text:line-break/>C review</text:span>)"}},
        {"lo-notes.ods",
         "Ltd",
         "Ltd  ",
         {{"Budget/D2", "Total: ACME Ltd  "}},
         {R"( Ltd<text:s text:c="2"/>)"}},
        {"lo-notes.ods",
         " ",
         "",
         {{"Budget/B2", "Alphareview\nSecondline"},
          {"Budget/D2", "Total:ACMELtd"},
          {"Budget/A5", "ab\tc\nACMEend"},
          {"Third/C3", "ACMEone\n\nACMEthree"},
          {"Third/B7", "mergedACME"},
          {"Third/E7", "afterthemerge"}},
         {}},
        // Paragraphs joined: across an empty paragraph, in LibreOffice's spans and in <text:p/>.
        {"lo-notes.ods", "one\n\nACME", "1", {{"Third/C3", "ACME 1 three"}}, {}},
        {"odf-notes.ods",
         "\n\n",
         " | ",
         {{"Sheet A/B6", "first ACME | last"}},
         {"<text:p>first ACME | last</text:p>"}},
        {"odf-notes.ods", "\n\n", "\nfill\n", {{"Sheet A/B6", "first ACME\nfill\nlast"}}, {}},
        {"odf-notes.ods",
         "ACME",
         "<&>",
         {{"Sheet A/D1", "Note: <&>   wide\nnext <&>\ttabbed\nbroken"},
          {"Sheet A/A6", "<&> & <co>"},
          {"Sheet A/B6", "first <&>\n\nlast"}},
         {R"(<text:span text:style-name="T1">Note:</text:span> &lt;&amp;&gt;<text:s text:c="3"/>wide)"}},
        // Text put at the very start and into an empty paragraph.
        {"odf-notes.ods", "first", "", {{"Sheet A/B6", " ACME\n\nlast"}}, {"<text:p><text:s/>ACME</text:p>"}},
    };
    TempDir dir;
    std::vector<std::string> results;
    std::vector<Notes> expectations;
    int n = 0;
    for (const Replacement& row : rows) {
        SCOPED_TRACE(std::string(row.file) + ": " + row.find + " -> " + row.replacement);
        const std::string source = ods(row.file);
        auto doc = open(source);
        Notes expected = notesOf(*doc);
        for (auto& [sheet, cell, text] : expected) {
            if (auto it = row.changed.find(sheet + "/" + cell); it != row.changed.end()) text = it->second;
        }
        auto app = spreadsheet::Application::create();
        spreadsheet::Workbook wb(doc);
        EXPECT_EQ(rewriteEverywhere(*app, wb, row.find, row.replacement, true),
                  static_cast<int>(row.changed.size()));
        EXPECT_EQ(notesOf(*doc), expected);
        const std::string out = dir.file(std::to_string(++n) + "-" + row.file);
        doc->saveAs(out);

        auto back = open(out);
        EXPECT_EQ(notesOf(*back), expected);
        const std::string content = contentOf(out);
        for (const std::string& markup : row.written)
            EXPECT_NE(content.find(markup), std::string::npos) << markup << "\nin\n"
                                                               << annotationsOf(content);
        EXPECT_EQ(withoutAnnotations(content), withoutAnnotations(contentOf(source)));
        if (!isFlat(row.file)) {
            expectOtherEntriesRaw(source, out);
            results.push_back(out);
            expectations.push_back(expected);
        }
    }
    const auto read = readWithOdfpy(results);
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(results[i]);
        ASSERT_TRUE(read.count(results[i]));
        EXPECT_EQ(read.at(results[i]), expectations[i]);
    }
}

// Several passes over one note (as sets do) build on each other; a note that ends as it began
// is written as it was read.
TEST(OdfWrite, LaterPassesSeeEarlierOnes) {
    TempDir dir;
    auto doc = open(ods("lo-notes.ods"));
    auto app = spreadsheet::Application::create();
    spreadsheet::Workbook wb(doc);
    rewriteEverywhere(*app, wb, "ACME", "Widget  Co", true);
    rewriteEverywhere(*app, wb, "Co Ltd", "Company", true);
    rewriteEverywhere(*app, wb, "Widget  ", "ACME", true);
    rewriteEverywhere(*app, wb, "ACME", "Zed", true);
    rewriteEverywhere(*app, wb, "Zed", "ACME", true);
    const std::string out = dir.file("passes.ods");
    doc->saveAs(out);
    Notes expected = kLoNotes;
    expected[1][2] = "Total: ACMECompany";
    expected[2][2] = "a   b\tc\nACMECo end";
    expected[3][2] = "ACMECo";
    expected[4][2] = "ACMECo one\n\nACMECo three";
    expected[5][2] = "merged ACMECo";
    EXPECT_EQ(notesOf(*open(out)), expected);
    const std::string content = partOf(out, "content.xml");
    EXPECT_NE(content.find(R"(<text:span text:style-name="T1">after the merge</text:span>)"),
              std::string::npos);
}

// LibreOffice opens the results and shows the new texts: it saves them again as .ods, which
// python3-odf then reads.
TEST(OdfWrite, LibreOfficeShowsTheNewTexts) {
    if (std::system("command -v soffice >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    TempDir dir;
    std::map<std::string, Notes> expected;
    std::string inputs;
    for (const char* name : {"lo-notes.ods", "lo-notes.fods", "odf-notes.ods"}) {
        auto doc = open(ods(name));
        auto app = spreadsheet::Application::create();
        spreadsheet::Workbook wb(doc);
        rewriteEverywhere(*app, wb, "ACME", "New  text\twith\nbreaks", true);
        const std::string out = dir.file(std::string("result-") + name);
        doc->saveAs(out);
        std::string stem = std::filesystem::path(out).stem().string();
        expected[dir.file("again/" + stem + ".ods")] = notesOf(*doc);
        inputs += " '" + out + "'";
    }
    const std::string profile = dir.file("profile");
    const std::string command = "cd '" + dir.file("") +
                                "' && timeout 180 soffice -env:UserInstallation=file://" + profile +
                                " --headless --convert-to ods:calc8 --outdir '" + dir.file("again") + "'" +
                                inputs + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::vector<std::string> files;
    for (const auto& [file, notes] : expected) files.push_back(file);
    const auto read = readWithOdfpy(files);
    for (const auto& [file, notes] : expected) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(read.count(file));
        EXPECT_EQ(read.at(file), notes);
    }
}

// Damaged, encrypted and foreign files: one row each, with the message users see.
TEST(OdfErrors, DamagedFilesGiveClearErrors) {
    const std::pair<const char*, const char*> rows[] = {
        {"text.odt",
         "text.odt: not a workbook: the file is an OpenDocument file holding a text document, not a "
         "spreadsheet"},
        {"err-not-well-formed.ods",
         "err-not-well-formed.ods: content.xml: line 2, column 7832: start and end tags do not match"},
        {"err-no-content.ods", "err-no-content.ods: content.xml: the part is missing"},
        {"err-encrypted.ods",
         "err-encrypted.ods: the workbook is password-protected; remove the password and try again"},
        {"err-no-spreadsheet.ods",
         "err-no-spreadsheet.ods: content.xml: not a spreadsheet: the document holds no <office:spreadsheet> "
         "body"},
        {"err-cut.ods", "err-cut.ods: damaged zip: "},
        {"err-cut.fods", "err-cut.fods: line 171, column 4: unexpected end of data"},
        {"err-doctype.fods",
         "err-doctype.fods: line 2, column 27: a document type declaration, which OpenDocument parts do not "
         "have"},
    };
    for (const auto& [name, message] : rows) {
        SCOPED_TRACE(name);
        try {
            open(ods(name));
            ADD_FAILURE() << "opened";
        } catch (const spreadsheet::Error& e) {
            EXPECT_EQ(std::string(e.what()).substr(0, std::string(message).size()), message) << e.what();
        }
    }
}

namespace {

// A flat file whose one sheet "S" holds rows.
std::string flat(const std::string& rows) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
           R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
           R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:dc="http://purl.org/dc/elements/1.1/" )"
           R"(office:mimetype="application/vnd.oasis.opendocument.spreadsheet"><office:body><office:spreadsheet>)"
           R"(<table:table table:name="S">)" +
           rows + "</table:table></office:spreadsheet></office:body></office:document>";
}

std::string cellWith(const std::string& annotation) {
    return "<table:table-row><table:table-cell><office:annotation><dc:creator>Ann</dc:creator>" + annotation +
           "</office:annotation></table:table-cell></table:table-row>";
}

}  // namespace

// Rows in header rows and nested row groups, covered cells and repeats all count.
TEST(OdfRead, CellsAreCountedThroughGroupsRepeatsAndCoveredCells) {
    const std::string rows =
        "<table:table-header-rows><table:table-row><table:table-cell/><table:table-cell><office:annotation>"
        "<text:p>h</text:p></office:annotation></table:table-cell></table:table-row></"
        "table:table-header-rows>"
        "<table:table-row-group><table:table-row table:number-rows-repeated=\"3\"><table:table-cell "
        "table:number-columns-repeated=\"5\"/></table:table-row><table:table-row-group><table:table-row>"
        "<table:covered-table-cell table:number-columns-repeated=\"2\"/><table:covered-table-cell>"
        "<office:annotation><text:p>c</text:p></office:annotation></table:covered-table-cell></"
        "table:table-row>"
        "</table:table-row-group></table:table-row-group><table:table-row "
        "table:number-rows-repeated=\"1048570\">"
        "<table:table-cell table:number-columns-repeated=\"16384\"/></table:table-row><table:table-row>"
        "<table:table-cell table:number-columns-repeated=\"16383\"/><table:table-cell><office:annotation>"
        "<text:p>last</text:p></office:annotation></table:table-cell></table:table-row>";
    auto doc = spreadsheet::detail::openDocument("/t/groups.fods", flat(rows));
    EXPECT_EQ(notesOf(*doc), (Notes{{"S", "B1", "h"}, {"S", "C5", "c"}, {"S", "XFD1048576", "last"}}));
}

// How paragraph content reads (white space collapsed as OpenDocument says, references, CDATA,
// headings and lists, what is not text), and that a replacement in each reads back as made.
TEST(OdfWrite, UnusualParagraphContentReadsAndRewrites) {
    struct Case {
        const char* annotation;
        const char* text;
        const char* find;
        const char* replacement;
        const char* after;
    } cases[] = {
        {"<text:p>  lead \n and   trail  </text:p>", "lead and trail", "and", "&", "lead & trail"},
        {"<text:p>a<text:span> b</text:span> <text:span> c</text:span></text:p>", "a b c", "b", "B  ",
         "a B   c"},
        {"<text:p>&amp;&#x41;&#66;&lt;</text:p>", "&AB<", "B", "b", "&Ab<"},
        {"<text:p>x<![CDATA[  <y> ]]>z</text:p>", "x <y> z", "y", "Y", "x <Y> z"},
        {"<text:h>head</text:h><text:list><text:list-item><text:p>item</text:p></text:list-item></text:list>",
         "head\nitem", "item", "it\tem", "head\nit\tem"},
        {"<text:p>a<!-- remark "
         "-->b<text:note><text:note-body><text:p>foot</text:p></text:note-body></text:note>c</text:p>",
         "abc", "b", "", "ac"},
        {"<text:p>one</text:p><text:p/><text:p>three</text:p>", "one\n\nthree", "\n\n", "", "onethree"},
        {"<text:p>one</text:p><text:p/>", "one\n", "\n", "-", "one-"},
        {"<text:p/>", "", "", "", ""},
        {"<text:p>tail</text:p>", "tail", "tail", "tail\n\n end ", "tail\n\n end "},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.annotation);
        auto doc = spreadsheet::detail::openDocument(dir.file("in.fods"), flat(cellWith(c.annotation)));
        ASSERT_EQ(doc->comments(0).size(), 1u);
        EXPECT_EQ(doc->commentText(0, 0), c.text);
        if (!*c.find) continue;
        auto app = spreadsheet::Application::create();
        try {
            doc->rewriteComment(0, 0, [&](std::string_view text) {
                return app->substituteEdits(text, c.find, c.replacement);
            });
        } catch (const spreadsheet::Error& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        EXPECT_EQ(doc->commentText(0, 0), c.after);
        doc->saveAs(dir.file("out.fods"));
        EXPECT_EQ(open(dir.file("out.fods"))->commentText(0, 0), c.after)
            << annotationsOf(readFile(dir.file("out.fods")));
    }
}

// A change rewrites only what changed: the words and runs of white space around it keep their
// markup, however the writer put them; where that would not read back, more is written afresh.
TEST(OdfWrite, UnchangedWhiteSpaceKeepsItsMarkup) {
    struct Case {
        const char* annotation;
        const char* find;
        const char* replacement;
        const char* after;  // the annotation's paragraphs as saved
    } cases[] = {
        {"<text:p>See? <text:s/>x</text:p>", "e", "E", "<text:p>SEE? <text:s/>x</text:p>"},
        {"<text:p>a\n   b  c</text:p>", "b", "B", "<text:p>a\n   B  c</text:p>"},
        {"<text:p> <text:s text:c=\"2\"/>lead and trail <text:s/></text:p>", "and", "or",
         "<text:p> <text:s text:c=\"2\"/>lead or trail <text:s/></text:p>"},
        // A word gone between two runs of spaces: the runs stay, and still read as one space.
        {"<text:p>a  b  c</text:p>", "b ", "", "<text:p>a  c</text:p>"},
        // References stay in the words that did not change.
        {"<text:p>x &amp; y z</text:p>", "z", "Z", "<text:p>x &amp; y Z</text:p>"},
        // Space that comes to the end of the paragraph would be dropped: written as text:s.
        {"<text:p>a b</text:p>", "b", "", "<text:p>a<text:s/></text:p>"},
        // White space written as a character reference is written afresh with its piece.
        {"<text:p>a&#32;b c</text:p>", "c", "C", "<text:p>a b C</text:p>"},
    };
    TempDir dir;
    auto app = spreadsheet::Application::create();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.annotation);
        auto doc = spreadsheet::detail::openDocument(dir.file("in.fods"), flat(cellWith(c.annotation)));
        const std::string before = doc->commentText(0, 0);
        doc->rewriteComment(
            0, 0, [&](std::string_view text) { return app->substituteEdits(text, c.find, c.replacement); });
        doc->saveAs(dir.file("out.fods"));
        EXPECT_EQ(annotationsOf(readFile(dir.file("out.fods"))),
                  "<dc:creator>Ann</dc:creator>" + std::string(c.after) + "</office:annotation>\n");
        EXPECT_EQ(open(dir.file("out.fods"))->commentText(0, 0),
                  app->substitute(before, c.find, c.replacement));
    }
}

// Paragraphs that lie in different lists cannot be joined: the comment is refused with its cell,
// and nothing of it changes.
TEST(OdfErrors, ParagraphsInDifferentListsAreNotJoined) {
    auto doc = spreadsheet::detail::openDocument(
        "/t/lists.fods",
        flat(
            cellWith("<text:list><text:list-item><text:p>a</text:p></text:list-item><text:list-item><text:p>b"
                     "</text:p></text:list-item></text:list>")));
    auto app = spreadsheet::Application::create();
    try {
        doc->rewriteComment(0, 0,
                            [&](std::string_view text) { return app->substituteEdits(text, "a\nb", "ab"); });
        ADD_FAILURE() << "joined";
    } catch (const spreadsheet::Error& e) {
        EXPECT_EQ(
            std::string(e.what()),
            "lists.fods: sheet \"S\", cell A1: the comment's paragraphs lie in different lists and cannot be "
            "joined");
    }
    EXPECT_EQ(doc->commentText(0, 0), "a\nb");
}
