// Matching a find text in comment texts: literally (exact, or with Unicode simple case folding),
// as whole words, or as an ICU regular expression. The comment search and the substitution use
// the same matcher, so what the search finds is exactly what the substitution replaces.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "spreadsheet/error/error.h"
#include "spreadsheet/text/matchoptions.h"
#include "spreadsheet/text/textedit.h"

namespace spreadsheet::detail {

// Unicode simple case folding of every code point (one code point to one), so that a folded
// text has as many code points as the original. Invalid UTF-8 bytes become U+FFFD.
std::u32string foldCase(std::string_view utf8);
std::u32string toCodePoints(std::string_view utf8);

// A letter, digit, combining mark, connector punctuation (the underscore) or zero-width joiner
// of any script: the characters \w of ICU regular expressions matches. A whole word has none of
// them right before or after it; a combining mark so counts with the letter it follows.
bool isWordCharacter(char32_t c);

// A regular expression stopped while matching a text (time limit, memory). The callers add where.
class MatchError : public Error {
  public:
    using Error::Error;
};

// How one matcher compares.
struct MatchRules {
    // Letter case ignored: Unicode simple case folding for literal text, ICU's case-insensitive
    // matching for regular expressions.
    bool caseless = false;
    bool wholeWords = false;
    bool regex = false;
    // The whole text must match instead of a part (the search's xlWhole).
    bool wholeText = false;
    int timeLimit = 0;  // regular expressions: ICU's limit for one text, 0 for none

    bool operator==(const MatchRules&) const = default;
};

// The rules the search uses for options, and those the substitution uses.
MatchRules searchRules(const MatchOptions& options);
MatchRules substitutionRules(const MatchOptions& options);

// One find text prepared for many texts. Not for use by two threads at once.
class TextMatch {
  public:
    // Throws PatternError for an invalid regular expression.
    TextMatch(std::string_view pattern, const MatchRules& rules);
    ~TextMatch();
    TextMatch(const TextMatch&) = delete;
    TextMatch& operator=(const TextMatch&) = delete;

    // Whether the text holds a match (the whole text, with wholeText). An empty literal find text
    // matches nothing. Throws MatchError when a regular expression runs past its time limit.
    bool matches(std::string_view text) const;

    // Throws PatternError when the replacement cannot be used with this find text: a regular
    // expression's replacement naming a group it does not have, or a lone "$".
    void checkReplacement(std::string_view replacement) const;

    // Every match, left to right and without overlap, replaced: for a regular expression with
    // its groups filled in ($1, ${name}, \$). An empty match gives an insertion and the next
    // search starts one character further, so it never loops. Edits that change nothing (an
    // empty match with an empty replacement) are left out. Throws like matches().
    TextEdits edits(std::string_view text, std::string_view replacement) const;

  private:
    struct Literal;
    struct Regex;
    std::unique_ptr<Literal> literal_;
    std::unique_ptr<Regex> regex_;
    MatchRules rules_;
};

}  // namespace spreadsheet::detail
