// Literal text matching for the comment search and SUBSTITUTE.
#pragma once

#include <string>
#include <string_view>

namespace spreadsheet::detail {

// Unicode simple case folding of every code point (one code point to one), so that a folded
// text has as many code points as the original. Invalid UTF-8 bytes become U+FFFD.
std::u32string foldCase(std::string_view utf8);
std::u32string toCodePoints(std::string_view utf8);

// Whether needle occurs in text: exactly, or with simple case folding when !matchCase.
// whole: the whole text must match instead of a part.
bool textMatches(std::string_view text, std::string_view needle, bool matchCase, bool whole);

// The same test, with the needle prepared once for many texts.
class TextMatcher {
  public:
    TextMatcher(std::string_view needle, bool matchCase, bool whole);
    bool matches(std::string_view text) const;

  private:
    std::string needle_;
    std::u32string foldedNeedle_;
    std::string asciiLowerNeedle_;  // when the needle is ASCII
    bool needleAscii_ = false;
    bool matchCase_;
    bool whole_;
};

// Every occurrence of find replaced by replacement, left to right, without overlap.
std::string substituteAll(std::string_view text, std::string_view find, std::string_view replacement);

}  // namespace spreadsheet::detail
