// Carrying fonts over when a comment's text changes, and the UTF-8 / UTF-16 conversion.
#include <gtest/gtest.h>

#include <random>

#include "spreadsheet/text/textruns.h"

using namespace spreadsheet;

namespace {

// Fonts written as one digit per code unit: "1112222" for three units of font 1, four of 2.
std::vector<std::uint16_t> fonts(const std::string& digits) {
    std::vector<std::uint16_t> out;
    for (char c : digits) out.push_back(static_cast<std::uint16_t>(c - '0'));
    return out;
}
std::string digits(const std::vector<std::uint16_t>& f) {
    std::string out;
    for (auto v : f) out.push_back(static_cast<char>('0' + v));
    return out;
}

TEST(BiffTextRuns, KeptCharactersKeepTheirFontAndNewOnesTakeTheReplacedOrPreceding) {
    struct Case {
        std::u16string before;
        std::string beforeFonts;
        std::u16string after;
        std::string afterFonts;
    };
    const std::vector<Case> cases = {
        {u"Ann:\nhello", "1111122222", u"Ann:\nhello world", "1111122222222222"},  // appended: preceding
        {u"Ann:\nhello", "1111122222", u"Ann:\nbye", "11111222"},                  // replaced: first replaced
        {u"Ann:\nhello", "1111122222", u"Dr Ann:\nhello", "1111111122222"},        // at the start: following
        {u"Ann:\nhello", "1111122222", u"Ann:\nhe--llo", "111112222222"},          // inside the body
        {u"Ann:\nhello", "1111122222", u"", ""},                                   // everything removed
        {u"", "", u"new", "777"},                                                  // empty before: fallback
        {u"Ann:\nhello", "1111122222", u"Anna:\nhello", "11111122222"},            // inside the bold part
        {u"The quick brown fox", "1111222222333333444", u"The slow brown cat", "111122222333333444"},
        {u"ab", "12", u"a\U0001F600b", "1112"},      // a surrogate pair inserted: one font for both units
        {u"\U0001F600", "12", u"\U0001F601", "11"},  // only the low unit changed: the pair stays one font
    };
    for (const Case& c : cases) {
        const auto got = text::remapFonts(c.before, fonts(c.beforeFonts), c.after, 7);
        EXPECT_EQ(digits(got), c.afterFonts) << std::string(c.after.begin(), c.after.end()).size();
    }
}

TEST(BiffTextRuns, BeyondTheEditBoundTheMiddleIsOneReplacedBlock) {
    std::mt19937 rng(5);
    std::u16string a(60000, u'a'), b(60000, u'a');
    for (auto& c : a) c = static_cast<char16_t>(u'a' + rng() % 4);
    for (auto& c : b) c = static_cast<char16_t>(u'a' + rng() % 4);
    a = u"[" + a + u"]";
    b = u"[" + b + u"]";
    std::vector<std::uint16_t> f(a.size(), 2);
    f.front() = 1;
    f.back() = 3;
    const auto got = text::remapFonts(a, f, b, 0);
    ASSERT_EQ(got.size(), b.size());
    EXPECT_EQ(got.front(), 1);
    EXPECT_EQ(got.back(), 3);
    EXPECT_EQ(got[b.size() / 2], 2);
}

// Runs moved along by the edits themselves: as stored where no edit crosses a boundary (even two
// neighbouring runs of one font stay two), inserted text in the run of the first unit it replaces
// (of the unit before it for an insertion), runs left empty dropped; no bound on the edits.
TEST(BiffTextRuns, RunsFollowTheEdits) {
    struct Case {
        const char* name;
        std::vector<text::FontRun> runs;
        std::vector<text::UnitEdit> edits;
        std::size_t newSize;
        std::vector<text::FontRun> expected;
    };
    auto same = [](const std::vector<text::FontRun>& a, const std::vector<text::FontRun>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i].ich != b[i].ich || a[i].font != b[i].font) return false;
        }
        return true;
    };
    // "aaaaabbbbbccccc": runs at 0 (font 1), 5 (font 2), 10 (font 2 again).
    const std::vector<text::FontRun> three{{0, 1}, {5, 2}, {10, 2}};
    const Case cases[] = {
        {"inside a run", three, {{6, 1, u"XYZ"}}, 17, {{0, 1}, {5, 2}, {12, 2}}},
        {"insertion at a boundary", three, {{5, 0, u"XY"}}, 17, {{0, 1}, {7, 2}, {12, 2}}},
        {"replacement starting at a boundary", three, {{5, 2, u"X"}}, 14, {{0, 1}, {5, 2}, {9, 2}}},
        {"insertion at the very start", three, {{0, 0, u"XY"}}, 17, {{0, 1}, {7, 2}, {12, 2}}},
        {"across a boundary", three, {{3, 4, u"X"}}, 12, {{0, 1}, {4, 2}, {7, 2}}},
        {"a whole run replaced", three, {{4, 7, u"X"}}, 9, {{0, 1}, {5, 2}}},
        {"everything removed", three, {{0, 15, u""}}, 0, {}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(same(text::runsAfterEdits(c.runs, c.edits, c.newSize), c.expected)) << c.name;
    }
    // 3,000 edits over a bold and a plain half keep the two halves apart.
    std::vector<text::UnitEdit> many;
    for (std::size_t i = 0; i < 3000; ++i) many.push_back({i * 2, 1, u"bb"});
    EXPECT_TRUE(same(text::runsAfterEdits({{0, 1}, {3000, 2}}, many, 9000), {{0, 1}, {4500, 2}}));
}

TEST(BiffTextRuns, RunsAndFontsConvertBothWays) {
    const std::vector<text::FontRun> runs = {{0, 4}, {3, 5}, {3, 6}, {8, 4}};
    EXPECT_EQ(digits(text::fontsPerUnit(runs, 10, 9)), "4446666644");
    EXPECT_EQ(digits(text::fontsPerUnit({}, 3, 9)), "999");
    EXPECT_EQ(digits(text::fontsPerUnit({{2, 5}}, 4, 9)), "5555");
    const auto back = text::runsFromFonts(fonts("4446666644"));
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[1].ich, 3);
    EXPECT_EQ(back[1].font, 6);
    EXPECT_TRUE(text::runsFromFonts({}).empty());
}

TEST(BiffTextRuns, Utf8AndUtf16) {
    const std::string s = "Ωmega 你好 \U0001F600 café";
    EXPECT_EQ(text::toUtf8(text::toUtf16(s)), s);
    EXPECT_EQ(text::toUtf16("a\xFF"
                            "b"),
              u"a\uFFFDb");
    EXPECT_EQ(text::toUtf16("\xE4\xBD"), u"\uFFFD\uFFFD");
    EXPECT_EQ(text::toUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // an encoded surrogate is not UTF-8
    EXPECT_EQ(text::toUtf8(u"x\xD800y"), "x\xEF\xBF\xBDy");
}

TEST(BiffTextRuns, Utf8EditsBecomeUnitEdits) {
    struct Case {
        const char* name;
        std::u16string text;
        TextEdits edits;
        bool ok;
        std::u16string after;
    };
    const std::vector<Case> cases = {
        {"ascii", u"hello world", {{0, 5, "bye"}, {6, 5, "all"}}, true, u"bye all"},
        {"two-byte before the edit", u"caf\u00E9 bar", {{6, 3, "pub"}}, true, u"caf\u00E9 pub"},
        {"surrogate pair replaced whole", u"a\U0001F600b", {{1, 4, "x"}}, true, u"axb"},
        {"inserted at the end", u"ab", {{2, 0, "\xE2\x82\xAC"}}, true, u"ab\u20AC"},
        {"lone surrogate counts as U+FFFD",
         u"a\xD800"
         u"b",
         {{4, 1, "c"}},
         true,
         u"a\xD800"
         u"c"},
        {"inside a character", u"caf\u00E9", {{4, 1, "e"}}, false, u""},
        {"beyond the end", u"ab", {{2, 1, "c"}}, false, u""},
    };
    for (const Case& c : cases) {
        std::vector<text::UnitEdit> unitEdits;
        ASSERT_EQ(text::toUnitEdits(c.text, c.edits, unitEdits), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(text::applyUnitEdits(c.text, unitEdits), c.after) << c.name;
        }
    }
}

}  // namespace
