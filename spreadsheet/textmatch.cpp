/*
 * Decodes UTF-8 into code points, optionally case folded, and tests whether a literal needle
 * occurs in a text, exactly or ignoring case, in part or as the whole text. It also replaces every
 * exact occurrence of a string. TextMatcher prepares the needle once, folded and, when it is
 * ASCII, lower-cased, so repeated matches do not fold it again. textMatches builds a fresh matcher
 * for each call.
 */
#include "spreadsheet/textmatch.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace spreadsheet::detail {
namespace {

template <typename Map>
std::u32string decode(std::string_view utf8, Map map) {
    std::u32string out;
    // A code point takes at least one byte, so the count never exceeds the byte count.
    out.reserve(utf8.size());
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    int32_t length = static_cast<int32_t>(utf8.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        // U8_NEXT advances i past the sequence, well-formed or not, and gives a negative c for an
        // ill-formed one.
        U8_NEXT(s, i, length, c);
        if (c < 0) c = 0xFFFD;
        out.push_back(static_cast<char32_t>(map(c)));
    }
    return out;
}

}  // namespace

std::u32string foldCase(std::string_view utf8) {
    return decode(utf8, [](UChar32 c) { return u_foldCase(c, U_FOLD_CASE_DEFAULT); });
}

std::u32string toCodePoints(std::string_view utf8) {
    return decode(utf8, [](UChar32 c) { return c; });
}

bool textMatches(std::string_view text, std::string_view needle, bool matchCase, bool whole) {
    return TextMatcher(needle, matchCase, whole).matches(text);
}

namespace {

bool isAscii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

TextMatcher::TextMatcher(std::string_view needle, bool matchCase, bool whole)
    : needle_(needle), matchCase_(matchCase), whole_(whole) {
    // Exact matching needs no prepared forms.
    if (matchCase_) return;
    foldedNeedle_ = foldCase(needle);
    needleAscii_ = isAscii(needle);
    if (needleAscii_) {
        for (char c : needle) asciiLowerNeedle_.push_back(asciiLower(c));
    }
}

bool TextMatcher::matches(std::string_view text) const {
    if (matchCase_) {
        // UTF-8 is self-synchronising: a byte match of valid UTF-8 is a code point match.
        return whole_ ? text == needle_ : text.find(needle_) != std::string_view::npos;
    }
    // Folding an ASCII text gives ASCII lower case; other characters (such as the Kelvin sign)
    // may fold into ASCII, so only an all-ASCII text takes the short way.
    if (needleAscii_ && isAscii(text)) {
        const std::size_t n = asciiLowerNeedle_.size();
        if (whole_ && text.size() != n) return false;
        if (n > text.size()) return false;
        for (std::size_t i = 0; i + n <= text.size(); ++i) {
            std::size_t k = 0;
            while (k < n && asciiLower(text[i + k]) == asciiLowerNeedle_[k]) ++k;
            if (k == n) return true;
            // With whole_ the lengths are equal, so only offset 0 can match.
            if (whole_) return false;
        }
        return false;
    }
    // Simple folding maps one code point to one, so comparing the folded sequences compares the
    // texts character by character.
    std::u32string t = foldCase(text);
    if (whole_) return t == foldedNeedle_;
    return std::u32string_view(t).find(foldedNeedle_) != std::u32string_view::npos;
}

std::string substituteAll(std::string_view text, std::string_view find, std::string_view replacement) {
    // An empty find would hit at every position, so the text is returned unchanged.
    if (find.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        std::size_t hit = text.find(find, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(replacement);
        // Searching resumes after the hit, so "aaa" with find "aa" and replacement "b" gives "ba".
        pos = hit + find.size();
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace spreadsheet::detail
