#include "spreadsheet/engine/workbookformats.h"

#include <gtest/gtest.h>

namespace {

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
