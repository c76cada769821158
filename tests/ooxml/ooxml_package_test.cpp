// The package around the comments parts: zip directories that disagree with themselves, names
// given twice, relationship targets that climb, sheets without a part. Each row a file and its
// exact result: the comments a replacement changes (checked with openpyxl and zipfile, every
// other entry raw as it was), or the exact message.
#include <gtest/gtest.h>

#include "ooxml_test_util.h"
#include "spreadsheet/engine/application.h"

using namespace ooxmltest;

namespace {

const std::vector<std::string> kAllCommentParts{"xl/comments/comment1.xml", "xl/comments/comment2.xml",
                                                "xl/comments/comment3.xml"};

TEST(OoxmlPackage, StructureFaults) {
    struct Case {
        const char* file;
        std::string error;  // empty: it opens, and "total" becomes "sum" in every sheet
        int sheets = 3;
        bool openpyxlReadsIt = true;
    };
    const Case cases[] = {
        // Every entry is kept, whatever the count says; the result carries the right count.
        {"package-count-low.xlsx", ""},
        {"package-count-high.xlsx",
         "package-count-high.xlsx: damaged zip: the end of central directory record counts 22 entries, but "
         "the central directory holds 20"},
        {"package-duplicate.xlsx",
         "package-duplicate.xlsx: damaged zip: two entries are named xl/comments/comment1.xml"},
        // "../" at the root stays at the root. openpyxl does not resolve it so.
        {"package-climbing.xlsx", "", 3, false},
        // The very hidden module without a relationship is passed over, as openpyxl does.
        {"package-module-sheet.xlsx", ""},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto app = spreadsheet::Application::create();
        try {
            auto wb = app->workbooks().open(fixture(c.file));
            EXPECT_EQ(c.error, "") << "opened";
            EXPECT_EQ(wb.sheets().count(), c.sheets);
            EXPECT_EQ(rewriteEverywhere(*app, wb, "total", "sum", true), 3);
            const std::string out = dir.file(c.file);
            wb.saveAs(out);
            auto back = open(out);
            EXPECT_EQ(textAt(*back, 0, "A1"), "sum and sum again");
            EXPECT_EQ(textAt(*back, 1, "A1"), "hidden sum");
            EXPECT_EQ(textAt(*back, 2, "C3"), "other sum");
            if (c.openpyxlReadsIt) {
                EXPECT_EQ(checkWithOpenpyxl(fixture(c.file), out, kAllCommentParts,
                                            {{"Notes!A1", "sum and sum again"},
                                             {"Hidden!A1", "hidden sum"},
                                             {"Other!C3", "other sum"}}),
                          "");
            }
        } catch (const spreadsheet::Error& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

}  // namespace
