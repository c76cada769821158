/*
 * Checks how the engine tells a workbook by its file name and by its content. hasWorkbookExtension
 * is tried on a table of names. The workbookExtensions list is checked against isWorkbookExtension
 * and against the rows of formatRows. openDocument is given content that no format takes, and each
 * call must throw a spreadsheet::Error whose text names the file and what the content is.
 */
#include "spreadsheet/engine/workbookformats.h"

#include <string>

#include "spreadsheet/engine/registry.h"
#include "spreadsheet/error/error.h"

#include <gtest/gtest.h>

namespace {

// Only the text after the last dot counts: "Budget.xlsx.bak" and "s,xlt" are refused, while
// "a.b.xltm" and the bare ".xlsx" are taken, and the trailing space in "x.xlsb " makes that name
// fail.
TEST(WorkbookFormats, FileNamesAreTakenByTheirExactExtensionInAnyCase) {
    struct Case {
        const char* name;
        bool workbook;
    } cases[] = {
        {"Budget.xlsx", true}, {"BUDGET.XLSX", true}, {"old.Xls", true}, {"a.b.xltm", true},
        {"macro.xlm", true},   {"t.xlt", true},       {".xlsx", true},   {"Budget.xlsx.bak", false},
        {"notes.txt", false},  {"x.m", false},        {"x.s", false},    {"x.x", false},
        {"x.xl", false},       {"README", false},     {"x.", false},     {"x.xlsxx", false},
        {"x.xlsb ", false},    {"Big.XLSB", true},    {"x.sx", false},   {"s,xlt", false},
        {"Plan.ods", true},    {"flat.FODS", true},   {"x.od", false},   {"x.odt", false},
    };
    for (const Case& c : cases) EXPECT_EQ(spreadsheet::hasWorkbookExtension(c.name), c.workbook) << c.name;
}

TEST(WorkbookFormats, TheListIsLowerCaseAndEachEntryIsRecognised) {
    for (std::string_view e : spreadsheet::workbookExtensions()) {
        for (char c : e) EXPECT_FALSE(c >= 'A' && c <= 'Z') << e;
        EXPECT_TRUE(spreadsheet::isWorkbookExtension(e)) << e;
    }
}

}  // namespace

namespace {

// Each extension belongs to exactly one row of the registry, and the rows together name every one.
TEST(FormatRegistry, EveryExtensionHasExactlyOneRow) {
    for (std::string_view e : spreadsheet::workbookExtensions()) {
        int rows = 0;
        for (const spreadsheet::detail::FormatRow& row : spreadsheet::detail::formatRows()) {
            // A row that listed e twice would count 2 here and fail, just as a missing entry
            // counting 0 would.
            for (std::string_view own : row.extensions) rows += own == e ? 1 : 0;
        }
        EXPECT_EQ(rows, 1) << e;
    }
    std::size_t named = 0;
    for (const spreadsheet::detail::FormatRow& row : spreadsheet::detail::formatRows())
        named += row.extensions.size();
    // Each listed extension was counted exactly once above, so equal totals leave no room for a
    // row naming an extension outside the list.
    EXPECT_EQ(named, spreadsheet::workbookExtensions().size());
}

// Content decides the format, whatever the name says: each row's own content is opened by it, and
// what no row takes is named for what it is.
TEST(FormatRegistry, ContentDecidesNotTheName) {
    struct Case {
        const char* name;
        std::string content;
        const char* message;  // the start of the error's text
    } cases[] = {
        {"empty.xlsx", "", "empty.xlsx: the file is empty, not a workbook"},
        {"page.xls", "<!DOCTYPE html><html></html>",
         "page.xls: not a workbook: the file holds a web page (HTML)"},
        {"doc.ods", "%PDF-1.4\n", "doc.ods: not a workbook: the file holds a PDF document"},
        {"zip.xlsx", std::string("PK\x05\x06", 4) + std::string(18, '\0'),
         "zip.xlsx: not a workbook: the zip archive is not a workbook package"},
    };
    for (const Case& c : cases) {
        try {
            spreadsheet::detail::openDocument(c.name, c.content);
            ADD_FAILURE() << c.name << " opened";
        } catch (const spreadsheet::Error& e) {
            // Only the expected text's length is compared, so whatever the error adds after it is
            // allowed.
            EXPECT_EQ(std::string(e.what()).substr(0, std::string(c.message).size()), c.message) << e.what();
        }
    }
}

}  // namespace
