// The matcher that the comment search and the substitution share: each option checked against
// what it promises (whole words in every script, regular expressions with groups and anchors,
// replacing whatever the letter case), invalid patterns, and a pattern that runs away.
#include <gtest/gtest.h>
#include <unicode/regex.h>

#include <string>

#include "spreadsheet/engine/application.h"
#include "spreadsheet/text/textmatch.h"

namespace {

using spreadsheet::MatchOptions;

// Flags combine with | so that a test case can name its options in one field.
enum Flag : unsigned { kMatchCase = 1, kWholeWords = 2, kRegex = 4, kAnyCase = 8 };

// Each bit sets one switch; every other field of MatchOptions, such as regexTimeLimit, keeps its
// default.
MatchOptions options(unsigned flags) {
    MatchOptions o;
    o.matchCase = flags & kMatchCase;
    o.wholeWords = flags & kWholeWords;
    o.regex = flags & kRegex;
    o.anyCase = flags & kAnyCase;
    return o;
}

struct Case {
    const char* name;
    unsigned flags;
    std::string text;
    std::string find;
    std::string replacement;
    bool found;            // the comment search finds the text
    std::string expected;  // the text after the substitution
};

// A comment is found when the search matches; the substitution then replaces what matches
// under its own letter-case rule.
const Case kCases[] = {
    // Every new option off: a literal substring, found without case, replaced in exact case.
    {"literal, exact-case substitution", 0, "Total due, total paid", "total", "sum", true,
     "Total due, sum paid"},
    {"literal, match case", kMatchCase, "TOTAL", "total", "sum", false, "TOTAL"},
    {"literal, no regex meaning", 0, "a.b axb", "a.b", "#", true, "# axb"},

    // Whole words: no letter, digit, underscore or combining mark right before or after.
    {"whole word before an apostrophe and a full stop", kWholeWords, "the cat's bowl; a cat.", "cat", "dog",
     true, "the dog's bowl; a dog."},
    {"not a whole word inside a longer word", kWholeWords, "bobcat category", "cat", "dog", false,
     "bobcat category"},
    {"digits and the underscore join words", kWholeWords, "cat_1 cat1 1cat (cat)", "cat", "dog", true,
     "cat_1 cat1 1cat (dog)"},
    {"punctuation of other scripts bounds words", kWholeWords, "«cat» cat-like ¿cat?", "cat", "dog", true,
     "«dog» dog-like ¿dog?"},
    {"Greek", kWholeWords, "γάτα γάταρος γάτα.", "γάτα", "X", true, "X γάταρος X."},
    {"Cyrillic", kWholeWords, "кот котёнок, кот", "кот", "X", true, "X котёнок, X"},
    {"Arabic", kWholeWords, "قط قطة قط", "قط", "X", true, "X قطة X"},
    {"Hebrew", kWholeWords, "חתול חתולה חתול", "חתול", "X", true, "X חתולה X"},
    {"a combining mark counts with its letter", kWholeWords, "cafe\xCC\x81 cafe", "cafe", "X", true,
     "cafe\xCC\x81 X"},
    {"a combining mark before the match", kWholeWords,
     "e\xCC\x81"
     "cat",
     "cat", "X", false,
     "e\xCC\x81"
     "cat"},
    {"without whole words a mark does not stop the match", 0, "cafe\xCC\x81", "cafe", "X", true, "X\xCC\x81"},
    {"find text with non-word edges", kWholeWords, "$5 and x$5", "$5", "five", true, "five and x$5"},
    {"a rejected overlap does not hide the next word", kWholeWords, "aaa aa", "aa", "X", true, "aaa X"},
    {"whole words in any case", kWholeWords | kAnyCase, "Cat CAT cats", "cat", "dog", true, "dog dog cats"},

    // Regular expressions: ICU syntax, groups in the replacement, \$ for a dollar.
    {"groups", kRegex | kMatchCase, "Rev 12, Rev3, rev 4", "Rev\\s*(\\d+)", "R$1", true, "R12, R3, rev 4"},
    {"named groups", kRegex, "due 2024-05-06", "(?<y>\\d{4})-(?<m>\\d\\d)-(?<d>\\d\\d)", "${d}.${m}.${y}",
     true, "due 06.05.2024"},
    {"a literal dollar and backslash", kRegex, "cost 5", "(\\d+)", "\\$$1\\\\", true, "cost $5\\"},
    {"an empty match inserts at each place once", kRegex, "abc", "x*", "-", true, "-a-b-c-"},
    {"an empty match with an empty replacement changes nothing", kRegex, "abc", "x*", "", true, "abc"},
    {"an empty match after a match", kRegex, "axb", "x*", "-", true, "-a--b-"},
    {"^ at every line of a note", kRegex, "one\ntwo\nthree", "^t", "T", true, "one\nTwo\nThree"},
    {"$ at every line of a note", kRegex, "one\r\ntwo", "o$", "0", true, "one\r\ntw0"},
    {"\\A only at the start of the text", kRegex, "one\ntwo", "\\Atwo", "X", false, "one\ntwo"},
    {". does not cross a line", kRegex, "a\nb", "a.b", "X", false, "a\nb"},
    {"regex found without case, replaced in exact case", kRegex, "REV 1", "rev \\d", "X", true, "REV 1"},
    {"regex in any case", kRegex | kAnyCase, "REV 1, rev 2", "rev \\d", "X", true, "X, X"},
    {"regex with match case", kRegex | kMatchCase | kAnyCase, "REV 1", "rev \\d", "X", false, "REV 1"},
    {"regex whole words try other alternatives", kRegex | kWholeWords, "cat", "ca|cat", "X", true, "X"},
    {"regex whole words", kRegex | kWholeWords, "12ab 34", "\\d+", "N", true, "12ab N"},
    {"regex whole words with a lazy pattern", kRegex | kWholeWords, "word", "\\w+?", "X", true, "X"},
    {"regex whole words around a quote", kRegex | kWholeWords, "a+b a+bc", "\\Qa+b", "X", true, "X a+bc"},
    {"non-BMP text keeps its offsets", kRegex, "\xF0\x9F\x98\x80 Rev 1", "Rev (\\d)", "R$1", true,
     "\xF0\x9F\x98\x80 R1"},

    // Any letter case: Unicode simple case folding, as the search compares.
    {"any case", kAnyCase, "Total total TOTAL", "total", "sum", true, "sum sum sum"},
    {"any case has no effect with match case", kAnyCase | kMatchCase, "Total total", "total", "sum", true,
     "Total sum"},
    {"sharp s: capital sharp s folds to it, SS does not", kAnyCase, "Straße STRASSE STRAẞE", "straße", "X",
     true, "X STRASSE X"},
    {"Greek final sigma folds with sigma", kAnyCase, "ΟΔΟΣ οδος οδοσ", "οδος", "X", true, "X X X"},
    {"Turkish dotted and dotless i have no simple folding to i", kAnyCase, "İstanbul ISTANBUL ıstanbul",
     "istanbul", "X", true, "İstanbul X ıstanbul"},
    {"only dotted capital I", kAnyCase, "İSTANBUL", "istanbul", "X", false, "İSTANBUL"},
    {"a match that starts inside a partial one", kAnyCase, "AAAB aab", "aab", "X", true, "AX X"},
    {"the same beyond ASCII", kAnyCase, "ÄÄÄÄb äääb", "äääB", "X", true, "ÄX X"},
};

// Each case runs the search and the substitution through their own code paths. The search ignores
// letter case unless matchCase is set, while the substitution keeps exact case unless anyCase is
// set. "regex found without case, replaced in exact case" therefore finds "REV 1" and still makes
// no edit.
TEST(TextMatch, EachOptionDoesWhatItPromises) {
    // substituteEdits is a member of the application object, so one is created for the whole loop.
    auto app = spreadsheet::Application::create();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const MatchOptions o = options(c.flags);
        // Every table pattern must pass checkPattern before it is used, since the table holds only
        // valid patterns.
        EXPECT_NO_THROW(spreadsheet::checkPattern(c.find, c.replacement, o));
        const spreadsheet::detail::TextMatch search(c.find, spreadsheet::detail::searchRules(o));
        EXPECT_EQ(search.matches(c.text), c.found);
        // The edits refer to offsets in the original text and are applied in one pass by
        // applyEdits.
        const spreadsheet::TextEdits edits = app->substituteEdits(c.text, c.find, c.replacement, o);
        EXPECT_EQ(spreadsheet::applyEdits(c.text, edits), c.expected);
        // What is found is what is replaced whenever both compare letter case alike.
        const bool sameCase = o.matchCase || o.anyCase;
        if (sameCase) {
            EXPECT_EQ(!edits.empty(), c.found);
        }
        // applyEdits relies on this order: each edit must end at or before the offset where the
        // next one begins.
        for (std::size_t i = 1; i < edits.size(); ++i) {
            EXPECT_LE(edits[i - 1].offset + edits[i - 1].length, edits[i].offset) << "sorted, no overlap";
        }
    }
}

// Default options must give exactly the edits of the overload that takes no options. The inputs
// cover overlapping matches ("aaaa" and "aa"), case outside ASCII, an empty find text and a regex
// metacharacter.
TEST(TextMatch, WithEveryNewOptionOffTheSubstitutionIsTheLiteralOne) {
    auto app = spreadsheet::Application::create();
    for (const auto& [text, find] : {std::pair<std::string, std::string>{"aaaa", "aa"},
                                     {"Ärger ärger", "ärger"},
                                     {"x", ""},
                                     {"a.b.c", "."}}) {
        EXPECT_EQ(app->substituteEdits(text, find, "#", MatchOptions{}),
                  app->substituteEdits(text, find, "#"));
    }
}

// Whole words bound a match by exactly the characters \w of ICU regular expressions matches, so
// the literal matcher and regular expressions agree.
TEST(TextMatch, WordCharactersAreThoseOfIcuRegularExpressions) {
    // \w is compiled once, and every code point is then tested against it one by one.
    UErrorCode status = U_ZERO_ERROR;
    UParseError where;
    std::unique_ptr<icu::RegexPattern> word(icu::RegexPattern::compile(u"\\w", 0, where, status));
    ASSERT_TRUE(U_SUCCESS(status));
    std::unique_ptr<icu::RegexMatcher> m(word->matcher(status));
    int differ = 0;
    // Surrogate code points are skipped because they are not characters on their own; everything
    // else up to 0x10FFFF is compared.
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        icu::UnicodeString one(c);
        m->reset(one);
        const bool icu = m->matches(status);
        // Only the first five differences are reported, to keep the output short, but differ still
        // counts all of them.
        if (icu != spreadsheet::detail::isWordCharacter(static_cast<char32_t>(c)) && ++differ <= 5) {
            ADD_FAILURE() << "U+" << std::hex << c;
        }
    }
    EXPECT_EQ(differ, 0);
}

// A PatternError carries ICU's error name, the position, and a readable message that joins the
// pattern, an explanation, the name and "at character" with the position.
TEST(TextMatch, InvalidPatternsAreRefusedWithIcusErrorAndPosition) {
    MatchOptions regex = options(kRegex);
    try {
        spreadsheet::checkPattern("Rev[0-9", "x", regex);
        FAIL() << "no error";
    } catch (const spreadsheet::PatternError& e) {
        EXPECT_EQ(e.icuError(), "U_REGEX_MISSING_CLOSE_BRACKET");
        EXPECT_EQ(e.position(), 7);
        EXPECT_EQ(std::string(e.what()),
                  "The regular expression \"Rev[0-9\" is not valid: a [ without its ] "
                  "(U_REGEX_MISSING_CLOSE_BRACKET) at character 7.");
    }
    // The stray ')' in "a)b" gives the second ICU error, reported at position 2.
    try {
        spreadsheet::checkPattern("a)b", "x", regex);
        FAIL() << "no error";
    } catch (const spreadsheet::PatternError& e) {
        EXPECT_EQ(e.icuError(), "U_REGEX_MISMATCHED_PAREN");
        EXPECT_EQ(e.position(), 2);
    }
    // Replacements that name a group the expression does not have, or a lone dollar.
    for (const char* replacement : {"$2", "cost $", "${nope}"}) {
        EXPECT_THROW(spreadsheet::checkPattern("(\\d+)", replacement, regex), spreadsheet::PatternError)
            << replacement;
    }
    // An escaped dollar followed by a real group reference is accepted.
    EXPECT_NO_THROW(spreadsheet::checkPattern("(\\d+)", "\\$$1 $1", regex));
    // Without Regular expression the same texts are plain text.
    EXPECT_NO_THROW(spreadsheet::checkPattern("Rev[0-9", "cost $", MatchOptions{}));
    // With whole words on top of regex, the pattern is still compiled and an unclosed group is
    // still refused.
    regex.wholeWords = true;
    EXPECT_THROW(spreadsheet::checkPattern("a(", "x", regex), spreadsheet::PatternError);
}

// A time limit of 1 is enough to stop the nested quantifier on 40 letters with no b: every way of
// splitting the letters is tried before the match can fail.
TEST(TextMatch, ARunawayPatternIsStoppedByItsTimeLimit) {
    MatchOptions o = options(kRegex);
    o.regexTimeLimit = 1;
    const std::string note(40, 'a');
    auto app = spreadsheet::Application::create();
    try {
        // The substitution wraps the timeout in spreadsheet::Error, and the message names
        // U_REGEX_TIME_OUT.
        app->substituteEdits(note, "(a+)+b", "x", o);
        FAIL() << "not stopped";
    } catch (const spreadsheet::Error& e) {
        EXPECT_NE(std::string(e.what()).find("U_REGEX_TIME_OUT"), std::string::npos) << e.what();
    }
    // The search reports the same timeout as MatchError.
    const spreadsheet::detail::TextMatch search("(a+)+b", spreadsheet::detail::searchRules(o));
    EXPECT_THROW(search.matches(note), spreadsheet::detail::MatchError);
    // The same pattern on a short text finishes.
    EXPECT_TRUE(search.matches("aab"));
    EXPECT_FALSE(search.matches("aac"));
}

}  // namespace
