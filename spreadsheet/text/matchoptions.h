// How a find text matches, as callers choose it; the matcher (textmatch.h) follows these.
#pragma once

#include <string_view>

namespace spreadsheet {

// ICU's time limit for matching a regular expression against one text, in ICU's steps (each
// on the order of a millisecond or less): a pattern that backtracks without end on a long
// note is stopped instead of hanging the run.
inline constexpr int kRegexTimeLimit = 1000;

// How a find text matches. The search and the substitution share one matcher, so what is
// found is what is replaced. With every option off: a literal substring; the search ignores
// letter case (Unicode simple case folding), the substitution matches it exactly.
struct MatchOptions {
    // The search compares letter case exactly.
    bool matchCase = false;
    // A match is neither preceded nor followed by a letter, digit, combining mark or
    // underscore of any script (the \w of ICU regular expressions).
    bool wholeWords = false;
    // The find text is an ICU regular expression, ^ and $ match at every line of a text, and the
    // replacement may name groups ($1, ${name}); \$ is a literal dollar and \\ a backslash.
    bool regex = false;
    // The substitution replaces every occurrence whatever its letter case, as the search finds
    // them; only without matchCase.
    bool anyCase = false;
    int regexTimeLimit = kRegexTimeLimit;  // 0: none
};

// Throws PatternError when find (with its replacement) cannot be used under options: only a
// regular expression can fail. Cheap when regex is off.
void checkPattern(std::string_view find, std::string_view replacement, const MatchOptions& options);

}  // namespace spreadsheet
