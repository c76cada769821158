// Workbooks with several comments parts: a sheet's changed parts are rendered and read back on the
// helper thread while the next sheet is read. The outcome must not depend on it: the same bytes,
// and the same error, the one the order of the parts reports first.
#include <gtest/gtest.h>

#include "ooxml_test_util.h"
#include "spreadsheet/engine/application.h"
#include "spreadsheet/io/helperthread.h"
#include "tests/support/samebytes.h"

using namespace ooxmltest;

namespace {

// Restores the setting of the process when the test is done.
class HelperThreadSetting {
  public:
    explicit HelperThreadSetting(bool allowed) : before_(spreadsheet::detail::helperThreadAllowed()) {
        spreadsheet::detail::setHelperThreadAllowed(allowed);
    }
    ~HelperThreadSetting() { spreadsheet::detail::setHelperThreadAllowed(before_); }

  private:
    bool before_;
};

struct Outcome {
    std::string error;  // the message of the run or of the save, if either failed
    std::string saved;  // the result's bytes otherwise
};

Outcome replaceAndSave(const std::string& file, bool helperThread) {
    HelperThreadSetting setting(helperThread);
    TempDir dir;
    const std::string out = dir.file(file);
    Outcome outcome;
    try {
        auto app = spreadsheet::Application::create();
        auto wb = app->workbooks().open(fixture(file));
        rewriteEverywhere(*app, wb, "total", "sum");
        wb.saveAs(out);
        outcome.saved = readFile(out);
    } catch (const spreadsheet::Error& e) {
        outcome.error = e.what();
        EXPECT_FALSE(std::filesystem::exists(out)) << file;
    }
    return outcome;
}

TEST(OoxmlSeveralParts, SameOutcomeWithAndWithoutTheHelperThread) {
    struct Case {
        const char* file;
        std::string error;  // what the run reports; empty: it saves
    };
    const Case cases[] = {
        {"severalparts.xlsx", ""},
        {"package-count-low.xlsx", ""},
        {"shared.xlsx", ""},
        {"threaded.xlsx", ""},
        // Parts 2 and 3 would both read otherwise: the save names part 2.
        {"severalreadback.xlsx",
         "severalreadback.xlsx: xl/comments/comment2.xml: cell B2: the rewritten comment would read \"two "
         "more\" instead of \"two\"; the workbook is not saved"},
        // Parts 2 and 3 are both not well-formed: reading sheet 2 fails, on its own words.
        {"severaljudged.xlsx", "severaljudged.xlsx: xl/comments/comment2.xml: line 2, column "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Outcome alone = replaceAndSave(c.file, false);
        const Outcome helped = replaceAndSave(c.file, true);
        if (c.error.empty()) {
            EXPECT_EQ(alone.error, "");
            EXPECT_FALSE(alone.saved.empty());
        } else {
            EXPECT_TRUE(alone.error.starts_with(c.error)) << alone.error;
        }
        EXPECT_EQ(helped.error, alone.error);
        EXPECT_TRUE(testsupport::sameBytes(helped.saved, alone.saved));
    }
}

// Every sheet's part rewritten, as openpyxl reads the result.
TEST(OoxmlSeveralParts, EveryPartRewritten) {
    HelperThreadSetting setting(true);
    TempDir dir;
    const std::string out = dir.file("severalparts.xlsx");
    auto app = spreadsheet::Application::create();
    auto wb = app->workbooks().open(fixture("severalparts.xlsx"));
    EXPECT_EQ(rewriteEverywhere(*app, wb, "total", "sum"), 12);
    wb.saveAs(out);
    std::vector<std::pair<std::string, std::string>> expected;
    std::vector<std::string> parts;
    for (int s = 1; s <= 4; ++s) {
        const std::string sheet = "S" + std::to_string(s) + "!";
        expected.emplace_back(sheet + "A1", "sheet " + std::to_string(s) + " sum");
        expected.emplace_back(sheet + "B2", "the sum of B2");
        expected.emplace_back(sheet + "C3", "a sum, and another sum");
        parts.push_back("xl/comments/comment" + std::to_string(s) + ".xml");
    }
    EXPECT_EQ(checkWithOpenpyxl(fixture("severalparts.xlsx"), out, parts, expected), "");
}

}  // namespace
