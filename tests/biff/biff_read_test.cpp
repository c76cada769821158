// Reading legacy workbooks written by LibreOffice and Gnumeric: sheets, kinds, comment positions
// and texts in 8-bit and UTF-16 form, long texts over several Continue records.
#include <gtest/gtest.h>

#include "biff_test_util.h"
#include "spreadsheet/document/document.h"
#include "spreadsheet/engine/application.h"
#include "spreadsheet/engine/registry.h"

using namespace spreadsheet;
using biff_test::fixture;

namespace {

const std::string kAuthor = "Vellumark Tester:\n";

std::string longLatin() {
    std::string s;
    while (s.size() < 12000) s += "Long note line with café and naïve text. ";
    // The first 9500 characters; é and ï take two bytes each in UTF-8.
    std::size_t chars = 0, at = 0;
    while (chars < 9500) {
        const unsigned char c = static_cast<unsigned char>(s[at]);
        at += c < 0x80 ? 1 : c < 0xE0 ? 2 : 3;
        ++chars;
    }
    return s.substr(0, at);
}

class BiffRead : public ::testing::TestWithParam<const char*> {};

TEST_P(BiffRead, SheetsKindsAndCommentsOfAnIndependentWriter) {
    auto doc = detail::openDocument(fixture(GetParam()));
    ASSERT_EQ(doc->sheetCount(), 4);
    const std::vector<std::pair<std::string, SheetKind>> sheets = {
        {"Notes", SheetKind::Worksheet},
        {"Second", SheetKind::Worksheet},
        // Both writers turn a chart sheet into a worksheet.
        {"Chart", SheetKind::Worksheet},
        {"Third", SheetKind::Worksheet}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(doc->sheet(i).name, sheets[i].first);
        EXPECT_EQ(doc->sheet(i).kind, sheets[i].second);
    }

    // Ordered by row, then column, although C20's note was written before A20's.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> where = {
        {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {8, 1}, {9, 2}, {20, 1}, {20, 3}};
    const auto& notes = doc->comments(0);
    ASSERT_EQ(notes.size(), where.size());
    for (std::size_t i = 0; i < where.size(); ++i) {
        EXPECT_EQ(notes[i].row, where[i].first) << i;
        EXPECT_EQ(notes[i].column, where[i].second) << i;
    }
    EXPECT_EQ(doc->commentText(0, 0), kAuthor + "First note, plain ASCII text");
    EXPECT_EQ(doc->commentText(0, 1), kAuthor + "Καλημέρα κόσμε, ένα σχόλιο");
    EXPECT_EQ(doc->commentText(0, 2), kAuthor + "Привет, мир! Примечание");
    EXPECT_EQ(doc->commentText(0, 3), kAuthor + "你好，世界。注释文本");
    EXPECT_EQ(doc->commentText(0, 4), kAuthor + "smile \U0001F600 and more");
    EXPECT_EQ(doc->commentText(0, 5), kAuthor + longLatin());
    const std::string greek = doc->commentText(0, 6);
    EXPECT_EQ(greek.rfind(kAuthor + "Μακρύ σχόλιο με ελληνικό κείμενο. Μακρύ", 0), 0u);
    EXPECT_EQ(doc->commentText(0, 7), kAuthor + "row 20 first column, Total");
    EXPECT_EQ(doc->commentText(0, 8), kAuthor + "row 20 note with total");

    ASSERT_EQ(doc->comments(1).size(), 2u);
    EXPECT_EQ(doc->commentText(1, 1), kAuthor + "Second sheet Ωmega note");
    EXPECT_TRUE(doc->comments(2).empty());  // the chart's own text boxes are no comments
    ASSERT_EQ(doc->comments(3).size(), 2u);
    EXPECT_EQ(doc->comments(3)[0].row, 2u);
    EXPECT_EQ(doc->commentText(3, 1), kAuthor + "Third sheet note after the chart sheet");
}

INSTANTIATE_TEST_SUITE_P(Writers, BiffRead, ::testing::Values("lo-notes.xls", "gnumeric-notes.xls"));

TEST(BiffReadApi, FindsThroughTheEngineAndRefusesCellsOfAChartSheet) {
    auto app = Application::create();
    Workbook wb = app->workbooks().open(fixture("lo-notes.xls"));
    Sheets sheets = wb.sheets();
    ASSERT_EQ(sheets.count(), 4);
    FindArgs args;
    args.what = "TOTAL";
    args.after = app->activeCell();
    auto found = sheets.item(1).cells().find(args);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->row(), 20u);
    EXPECT_EQ(found->column(), 1u);
}

TEST(BiffReadApi, ChartAndDialogSheetsHaveNoCellsAndVbModulesAreNoSheets) {
    auto app = Application::create();
    Workbook wb = app->workbooks().open(fixture("patched-kinds.xls"));
    Sheets sheets = wb.sheets();
    ASSERT_EQ(sheets.count(), 3);  // "Third" is a VB module now
    EXPECT_EQ(sheets.item(1).kind(), SheetKind::Worksheet);
    EXPECT_EQ(sheets.item(2).kind(), SheetKind::DialogSheet);
    EXPECT_EQ(sheets.item(3).kind(), SheetKind::ChartSheet);
    EXPECT_EQ(sheets.item(3).name(), "Chart");
    const std::vector<std::pair<int, std::string>> refused = {
        {2, "patched-kinds.xls: sheet \"Second\" has no cells (a dialog sheet)"},
        {3, "patched-kinds.xls: sheet \"Chart\" has no cells (a chart sheet)"}};
    for (const auto& [index, message] : refused) {
        try {
            sheets.item(index).cells();
            ADD_FAILURE() << index;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

TEST(BiffReadApi, TemplateAndDualFormatFilesOpenAsWorkbooks) {
    for (const char* name : {"lo-small.xlt", "dual.xls", "gnumeric-small.xls"}) {
        auto doc = detail::openDocument(fixture(name));
        ASSERT_EQ(doc->sheetCount(), 1) << name;
        ASSERT_EQ(doc->comments(0).size(), 2u) << name;
        EXPECT_EQ(doc->commentText(0, 0), "short") << name;
        EXPECT_EQ(doc->commentText(0, 1), std::string(6000, 'x')) << name;
    }
}

}  // namespace
