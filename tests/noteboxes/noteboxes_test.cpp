// Growing note boxes to fit their new text: which boxes grow and by how much, that only the
// changed numbers of the drawing are rewritten, and that LibreOffice shows the grown boxes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <regex>
#include <sstream>

#include "ooxml_test_util.h"
#include "spreadsheet/container/zip/zip.h"
#include "spreadsheet/notebox/notelayout.h"
#include "spreadsheet/notebox/sheetgrid.h"

namespace {

using namespace ooxmltest;
namespace nb = spreadsheet::notebox;

// anchor holds the eight numbers of the shape's Anchor element, in file order; the width and
// height come from the style, in points.
struct Shape {
    std::array<int, 8> anchor{};
    bool hasAnchor = false;
    double widthPt = 0, heightPt = 0;
};

// stod stops at the unit, and pixels are turned into points at 0.75, so "40px" gives 30. Any other
// unit's number is returned unchanged.
double toPt(const std::string& value) {
    const double v = std::stod(value);
    if (value.ends_with("px")) return v * 0.75;
    return v;
}

// Note shapes of a drawing by "row,column" (0-based), read with regular expressions: an
// independent reading of the few values that matter.
std::map<std::string, Shape> shapesOf(const std::string& vml) {
    std::map<std::string, Shape> shapes;
    // Matches a shape element with any namespace prefix that has a style attribute, up to its
    // nearest closing tag.
    const std::regex shapeRe(R"re(<(?:\w+:)?shape\b[^>]*style="([^"]*)"[\s\S]*?</(?:\w+:)?shape>)re");
    for (auto it = std::sregex_iterator(vml.begin(), vml.end(), shapeRe); it != std::sregex_iterator();
         ++it) {
        const std::string whole = (*it)[0], style = (*it)[1];
        std::smatch m;
        Shape s;
        if (std::regex_search(style, m, std::regex(R"(width:\s*([\d.]+(?:pt|px)))"))) s.widthPt = toPt(m[1]);
        if (std::regex_search(style, m, std::regex(R"(height:\s*([\d.]+(?:pt|px)))")))
            s.heightPt = toPt(m[1]);
        if (std::regex_search(whole, m, std::regex(R"(Anchor>\s*([\d,\s]+)</)"))) {
            std::stringstream in(m[1].str());
            // After each number, ignore skips up to two characters through the next comma; the
            // following >> then skips any blanks.
            for (int& v : s.anchor) {
                in >> v;
                in.ignore(2, ',');
            }
            s.hasAnchor = true;
        }
        std::smatch row, col;
        // Shapes without both Row and Column are skipped. The key uses the 0-based values as they
        // are written in the drawing.
        if (!std::regex_search(whole, row, std::regex(R"(Row>(\d+)</)")) ||
            !std::regex_search(whole, col, std::regex(R"(Column>(\d+)</)")))
            continue;
        shapes[row[1].str() + "," + col[1].str()] = s;
    }
    return shapes;
}

// Returns the text of the first entry whose name ends in ".vml", or an empty string when there is
// none.
std::string drawingOf(const std::string& file) {
    spreadsheet::zip::ZipArchive zip(file, readFile(file));
    for (std::size_t i = 0; i < zip.entries().size(); ++i) {
        if (zip.entries()[i].name.ends_with(".vml")) return zip.read(static_cast<int>(i));
    }
    return {};
}

// (cell, its 0-based key in the drawing, new text, grows taller, grows wider)
struct Case {
    const char* ref;
    const char* key;
    const char* text;
    bool taller;
    bool wider;
};

// Six of these texts grow their box; "Fit" is shorter and must leave its box unchanged. B2 maps to
// key "1,1" because the drawing counts from 0.
const Case kCases[] = {
    {"B2", "1,1",
     "Acme Limited Liability Company, registered office at 1 Long Road, Springfield, "
     "with branches in every county of the land",
     true, false},
    {"D4", "3,3", "Lines Ltd\nsecond line\nthird line\nfourth line\nfifth line", true, false},
    {"F6", "5,5", "Word Supercalifragilisticexpialidocious-Incorporated-Holdings-Worldwide", false, true},
    {"B9", "8,1",
     "Tall row: a note over a tall row, long enough to need three or four lines of text "
     "in its box",
     true, false},
    {"H1048574", "1048573,7",
     "Last: a note near the last row, long enough to need three or four lines of "
     "text in its box",
     true, false},
    {"B13", "12,1",
     "Hidden: a note in a hidden row, long enough to need three or four lines of text in its box", true,
     false},
    {"J2", "1,9", "Fit", false, false},  // shorter: a box never shrinks
};

// Runs once for each of two fixture files, which hold the same notes saved by different writers.
class NoteBoxes : public ::testing::TestWithParam<const char*> {};

TEST_P(NoteBoxes, ChangedNotesGrowToFitTheirText) {
    const std::string source = fixture(std::string("../noteboxes/") + GetParam());
    TempDir dir;
    auto doc = open(source);
    for (const Case& c : kCases) setTextAt(*doc, 0, c.ref, c.text);
    nb::NoteLayout layout;
    ASSERT_TRUE(layout.usable());
    const auto grown = doc->fitNoteBoxes(layout);
    doc->saveAs(dir.file("out.xlsx"));

    // Shapes are compared by key between the source file and the saved file, not between two
    // in-memory states.
    const auto before = shapesOf(drawingOf(source));
    const auto after = shapesOf(drawingOf(dir.file("out.xlsx")));
    ASSERT_EQ(before.size(), after.size());
    std::size_t expectedGrown = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.ref);
        const Shape& b = before.at(c.key);
        const Shape& a = after.at(c.key);
        EXPECT_EQ(a.heightPt > b.heightPt, c.taller);
        EXPECT_EQ(a.widthPt > b.widthPt, c.wider);
        EXPECT_GE(a.heightPt, b.heightPt);
        EXPECT_GE(a.widthPt, b.widthPt);
        if (c.taller || c.wider) ++expectedGrown;
        if (!a.hasAnchor) continue;
        // The anchor keeps its top left corner and agrees with the style's size.
        for (int k = 0; k < 4; ++k) EXPECT_EQ(a.anchor[k], b.anchor[k]);
        if (!c.taller && !c.wider) {
            EXPECT_EQ(a.anchor, b.anchor);
            continue;
        }
        // The bottom edge is compared as row × 10000 + offset. For example, row 5 offset 3 (50003)
        // counts as lower than row 4 offset 9000 (49000).
        EXPECT_GE(std::int64_t{a.anchor[6]} * 10000 + a.anchor[7],
                  std::int64_t{b.anchor[6]} * 10000 + b.anchor[7]);
    }
    // Six cases grow here: every case except J2.
    EXPECT_EQ(grown.size(), expectedGrown);

    // Only the comments part and the drawing differ from the source.
    spreadsheet::zip::ZipArchive in(source, readFile(source)),
        out(dir.file("out.xlsx"), readFile(dir.file("out.xlsx")));
    ASSERT_EQ(in.entries().size(), out.entries().size());
    // Every part other than the drawing and any part with "comment" in its name must be identical
    // byte for byte.
    for (std::size_t i = 0; i < in.entries().size(); ++i) {
        const std::string& name = in.entries()[i].name;
        if (name.ends_with(".vml") || name.find("comment") != std::string::npos) continue;
        EXPECT_EQ(in.read(static_cast<int>(i)), out.read(static_cast<int>(i))) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, NoteBoxes, ::testing::Values("lo-boxes.xlsx", "opx-boxes.xlsx"));

TEST(NoteBoxesDrawing, OnlyTheChangedNumbersAreRewritten) {
    const std::string source = fixture("../noteboxes/lo-boxes.xlsx");
    TempDir dir;
    auto doc = open(source);
    setTextAt(*doc, 0, "B2", kCases[0].text);
    nb::NoteLayout layout;
    doc->fitNoteBoxes(layout);
    doc->saveAs(dir.file("out.xlsx"));
    const std::string a = drawingOf(source), b = drawingOf(dir.file("out.xlsx"));
    // Everything that is not a digit or a decimal point stays byte for byte.
    auto skeleton = [](const std::string& s) {
        std::string out;
        for (char ch : s) out.push_back(std::isdigit(static_cast<unsigned char>(ch)) || ch == '.' ? '#' : ch);
        std::string squeezed;
        for (char ch : out) {
            if (ch == '#' && !squeezed.empty() && squeezed.back() == '#') continue;
            squeezed.push_back(ch);
        }
        return squeezed;
    };
    EXPECT_NE(a, b);
    EXPECT_EQ(skeleton(a), skeleton(b));
}

// Changing a note's text alone does not rewrite the drawing; only fitNoteBoxes does.
TEST(NoteBoxesDrawing, WithoutFittingTheDrawingStaysAsItWas) {
    const std::string source = fixture("../noteboxes/lo-boxes.xlsx");
    TempDir dir;
    auto doc = open(source);
    setTextAt(*doc, 0, "B2", kCases[0].text);
    doc->saveAs(dir.file("out.xlsx"));
    EXPECT_EQ(drawingOf(source), drawingOf(dir.file("out.xlsx")));
}

TEST(NoteLayout, WrapsAtBlanksAndCountsParagraphs) {
    nb::NoteLayout layout;
    ASSERT_TRUE(layout.usable());
    const nb::NoteFont font;
    // "\r\n" counts as one break and empty text as one line. The height is lines times
    // lineHeightPt, and a single word wider than the width is reported in widestWordPt.
    EXPECT_EQ(layout.measure("short", font, 100).lines, 1);
    EXPECT_EQ(layout.measure("one\ntwo\r\nthree", font, 100).lines, 3);
    EXPECT_EQ(layout.measure("", font, 100).lines, 1);
    const auto wrapped = layout.measure("many words that cannot all fit on one narrow line", font, 60);
    EXPECT_GE(wrapped.lines, 3);
    EXPECT_NEAR(wrapped.heightPt, wrapped.lines * layout.lineHeightPt(font), 1e-9);
    EXPECT_GT(layout.measure("Supercalifragilistic", font, 20).widestWordPt, 20);
}

// The default height of 15 pt becomes 20 px and the custom 30 pt becomes 40 px; row 3 is hidden.
// rowPx and columnPx count from 0, so columnPx(1) is column B.
TEST(SheetGrid, HiddenRowsTakeNoRoomAndTheWalkStopsAtTheLastRow) {
    nb::SheetGrid grid = nb::readWorksheetGrid(
        R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetFormatPr defaultRowHeight="15"/>)"
        R"(<cols><col min="2" max="3" width="20" customWidth="1"/></cols><sheetData>)"
        R"(<row r="2" ht="30" customHeight="1"/><row r="3" hidden="1"/></sheetData></worksheet>)");
    EXPECT_DOUBLE_EQ(grid.rowPx(0), 20);
    EXPECT_DOUBLE_EQ(grid.rowPx(1), 40);
    EXPECT_DOUBLE_EQ(grid.rowPx(2), 0);
    EXPECT_DOUBLE_EQ(grid.columnPx(1), 140);  // 20 characters of 7 px, as the program rounds them
    // From 10 px into row 0, 10 px finish that row, 40 px pass row 1, the hidden row 2 takes
    // nothing, and the last 10 px land 10 px into row 3.
    const nb::GridPoint p = nb::advance(grid, true, {0, 10}, 60);  // 10 px into row 1, 60 px on
    EXPECT_EQ(p.index, 3u);                                        // past row 2 (40 px) and hidden row 3
    EXPECT_DOUBLE_EQ(p.offsetPx, 10);
    // The walk stops at index 1048575, the last of the sheet's 1048576 rows, instead of going past
    // it.
    EXPECT_EQ(nb::advance(grid, true, {1048570, 0}, 1000).index, 1048575u);
}

// In a legacy binary workbook only the anchors' bottom-right corners change: the result with grown
// boxes differs from the one without in at most eight bytes a box.
TEST(NoteBoxesBinary, OnlyTheAnchorCornersChange) {
    const std::string source = fixture("../noteboxes/lo-boxes.xls");
    TempDir dir;
    std::vector<spreadsheet::detail::GrownBox> grown;
    // The same edits are saved twice, once without fitting and once with, so any byte that differs
    // comes from the fitting alone.
    for (bool fit : {false, true}) {
        auto doc = open(source);
        for (const Case& c : kCases) {
            if (std::string(c.ref) != "H1048574") setTextAt(*doc, 0, c.ref, c.text);
        }
        nb::NoteLayout layout;
        if (fit) grown = doc->fitNoteBoxes(layout);
        doc->saveAs(dir.file(fit ? "fitted.xls" : "plain.xls"));
    }
    const std::string plain = readFile(dir.file("plain.xls")), fitted = readFile(dir.file("fitted.xls"));
    // Fitting must not change the file's length, only bytes in place.
    ASSERT_EQ(plain.size(), fitted.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) differing += plain[i] != fitted[i];
    EXPECT_EQ(grown.size(), 5u);  // every changed note but the one that got shorter
    EXPECT_GT(differing, 0u);
    EXPECT_LE(differing, 8 * grown.size());
    for (const auto& box : grown) {
        EXPECT_GE(box.heightAfterPt, box.heightBeforePt);
        EXPECT_GE(box.widthAfterPt, box.widthBeforePt);
        EXPECT_TRUE(box.heightAfterPt > box.heightBeforePt || box.widthAfterPt > box.widthBeforePt);
    }
}

// LibreOffice, an independent reader, shows the grown boxes at least as tall as before and the
// new texts in them.
TEST(NoteBoxesLibreOffice, ShowsTheGrownBoxes) {
    // When soffice is missing, the test is skipped rather than failed.
    if (std::system("command -v soffice >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "LibreOffice is not installed";
    TempDir dir;
    std::map<std::string, std::vector<spreadsheet::detail::GrownBox>> grown;  // by extension
    std::string files;
    for (const std::string ext : {"xlsx", "xls"}) {
        const std::string source = fixture("../noteboxes/lo-boxes." + ext);
        auto doc = open(source);
        for (const Case& c : kCases) {
            // The binary format ends at row 65536: LibreOffice left that note out of it.
            if (ext == "xlsx" || std::string(c.ref) != "H1048574") setTextAt(*doc, 0, c.ref, c.text);
        }
        nb::NoteLayout layout;
        grown[ext] = doc->fitNoteBoxes(layout);
        doc->saveAs(dir.file("out." + ext));
        files += " " + source + " " + dir.file("out." + ext);
    }
    // An external check script gets both the source and the output of each format as arguments,
    // and its output is read line by line.
    const std::string cmd = std::string(VELLUMARK_PYTHON) + " " + NOTEBOXES_LO_CHECK + files + " 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::map<std::string, std::pair<int, int>> sizes;  // "file/cell" -> (height, width)
    std::map<std::string, std::string> texts;
    char line[4096];
    // Each line holds the file, a tab, the cell, a tab, the height, one separator, the width, one
    // separator and the note text.
    while (fgets(line, sizeof line, pipe)) {
        std::stringstream in(line);
        std::string file, cell, text;
        int h = 0, w = 0;
        std::getline(in, file, '\t');
        std::getline(in, cell, '\t');
        in >> h;
        in.ignore();
        in >> w;
        in.ignore();
        std::getline(in, text);
        sizes[file + "/" + cell] = {h, w};
        texts[file + "/" + cell] = text;
    }
    ASSERT_EQ(pclose(pipe), 0);
    for (const auto& [ext, boxes] : grown) {
        EXPECT_GE(boxes.size(), 5u) << ext;
        for (const auto& box : boxes) {
            // Turns the column number into letters by bijective base 26: column 28 gives (27 % 26)
            // = 1, which is "B", then (27 / 26) = 1, which is "A", so the result is "AB".
            const std::string cell = [&] {
                std::string letters;
                for (std::uint64_t c = box.pos.column; c > 0; c = (c - 1) / 26)
                    letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
                return letters + std::to_string(box.pos.row);
            }();
            SCOPED_TRACE(ext + " " + cell);
            ASSERT_TRUE(sizes.count("out." + ext + "/" + cell));
            const auto [h0, w0] = sizes.at("lo-boxes." + ext + "/" + cell);
            const auto [h1, w1] = sizes.at("out." + ext + "/" + cell);
            // 1/100 mm; a point is 35.28 of them. Rounding in the reader allows a point.
            EXPECT_GE(h1, static_cast<int>((box.heightAfterPt - 1) * 35.28));
            EXPECT_GE(w1, static_cast<int>((box.widthAfterPt - 1) * 35.28));
            EXPECT_GE(h1, h0);
            EXPECT_GE(w1, w0);
            EXPECT_TRUE(h1 > h0 || w1 > w0);
        }
        // The new B2 text must be read back unchanged in both formats.
        EXPECT_EQ(texts.at("out." + ext + "/B2"), kCases[0].text);
    }
}

}  // namespace

#ifdef VELLUMARK_CLI
namespace {

// The command line grows boxes only when asked, and its report gives the sizes.
TEST(NoteBoxesCommandLine, FitBoxesGrowsAndReportsOnlyWhenAsked) {
    using namespace ooxmltest;
    const std::string source = fixture("../noteboxes/lo-boxes.xlsx");
    TempDir dir;
    const std::string plain = dir.file("plain"), fitted = dir.file("fitted");
    const std::string common = std::string(VELLUMARK_CLI) +
                               " --find Ltd --replace 'Limited Liability Company of " +
                               "Springfield and of all the towns around it' " + source;
    ASSERT_EQ(std::system(("mkdir -p " + plain + " " + fitted).c_str()), 0);
    // The same search and replace runs twice, differing only in --fit-boxes and the output
    // folders.
    ASSERT_EQ(
        std::system(
            (common + " --out " + plain + " --report " + dir.file("plain.jsonl") + " 2>/dev/null").c_str()),
        0);
    ASSERT_EQ(std::system((common + " --fit-boxes --out " + fitted + " --report " + dir.file("fitted.jsonl") +
                           " 2>/dev/null")
                              .c_str()),
              0);
    // Without --fit-boxes, the drawing stays byte-identical to the source, and the report has no
    // "boxes" key.
    EXPECT_EQ(drawingOf(plain + "/lo-boxes.xlsx"), drawingOf(source));
    EXPECT_NE(drawingOf(fitted + "/lo-boxes.xlsx"), drawingOf(source));
    EXPECT_EQ(readFile(dir.file("plain.jsonl")).find("\"boxes\""), std::string::npos);
    const std::string report = readFile(dir.file("fitted.jsonl"));
    // With --fit-boxes, the report lists B2 with its sheet and its sizes before growing.
    EXPECT_NE(
        report.find(R"("boxes":[{"sheet":"Boxes","cell":"B2","width_before":113.35,"height_before":33.95,)"),
        std::string::npos)
        << report;
}

}  // namespace
#endif
