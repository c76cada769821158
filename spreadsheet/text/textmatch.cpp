#include "spreadsheet/text/textmatch.h"
#include "spreadsheet/text/ascii.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace spreadsheet::detail {
namespace {

template <typename Map>
std::u32string decode(std::string_view utf8, Map map) {
    std::u32string out;
    out.reserve(utf8.size());
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    int32_t length = static_cast<int32_t>(utf8.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) c = 0xFFFD;
        out.push_back(static_cast<char32_t>(map(c)));
    }
    return out;
}

UChar32 simpleFold(UChar32 c) {
    return u_foldCase(c, U_FOLD_CASE_DEFAULT);
}

bool isAscii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Knuth-Morris-Pratt over a folded needle: for each prefix of it, the length of its longest
// proper prefix that is also its suffix. With it a search never steps back in the text, so it
// takes time in proportion to text plus needle, however alike the two are.
template <typename Char>
std::vector<std::uint32_t> bordersOf(std::basic_string_view<Char> needle) {
    std::vector<std::uint32_t> border(needle.size(), 0);
    std::uint32_t k = 0;
    for (std::size_t i = 1; i < needle.size(); ++i) {
        while (k > 0 && needle[i] != needle[k]) k = border[k - 1];
        if (needle[i] == needle[k]) ++k;
        border[i] = k;
    }
    return border;
}

// Calls found(start) for every occurrence of needle among the n characters at(0) .. at(n - 1),
// overlapping ones too, left to right, until it returns true.
template <typename Char, typename At, typename Found>
void searchFolded(std::basic_string_view<Char> needle, const std::vector<std::uint32_t>& border,
                  std::size_t n, At at, Found found) {
    const std::size_t m = needle.size();
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Char c = at(i);
        while (k > 0 && needle[k] != c) k = border[k - 1];
        if (needle[k] == c) ++k;
        if (k == m) {
            if (found(i + 1 - m)) return;
            k = border[k - 1];
        }
    }
}

// The code point just before / at byte offset pos; -1 at the edge of the text or for a byte
// that is not valid UTF-8 (which is no word character).
UChar32 codePointBefore(std::string_view text, std::size_t pos) {
    if (pos == 0) return -1;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t i = static_cast<int32_t>(pos);
    UChar32 c;
    U8_PREV(s, 0, i, c);
    return c;
}

UChar32 codePointAt(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return -1;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t i = static_cast<int32_t>(pos);
    UChar32 c;
    U8_NEXT(s, i, static_cast<int32_t>(text.size()), c);
    return c;
}

bool isWholeWord(std::string_view text, std::size_t begin, std::size_t end) {
    UChar32 before = codePointBefore(text, begin);
    UChar32 after = codePointAt(text, end);
    return !(before >= 0 && isWordCharacter(static_cast<char32_t>(before))) &&
           !(after >= 0 && isWordCharacter(static_cast<char32_t>(after)));
}

std::string toUtf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// A plain description of ICU's regular-expression errors, for users who do not know its names.
const char* describeRegexError(UErrorCode status) {
    switch (status) {
        case U_REGEX_MISSING_CLOSE_BRACKET:
            return "a [ without its ]";
        case U_REGEX_MISMATCHED_PAREN:
            return "a ( without its ) or a ) without its (";
        case U_REGEX_RULE_SYNTAX:
            return "a syntax error";
        case U_REGEX_BAD_ESCAPE_SEQUENCE:
            return "an unknown escape sequence";
        case U_REGEX_PROPERTY_SYNTAX:
            return "an invalid \\p{...} property";
        case U_REGEX_BAD_INTERVAL:
            return "an invalid {min,max} repetition";
        case U_REGEX_MAX_LT_MIN:
            return "a {min,max} repetition with max below min";
        case U_REGEX_INVALID_RANGE:
            return "a character range whose end comes before its start";
        case U_REGEX_LOOK_BEHIND_LIMIT:
            return "a look-behind whose length has no limit";
        case U_REGEX_INVALID_FLAG:
            return "an unknown flag";
        case U_REGEX_SET_CONTAINS_STRING:
            return "a set that contains a string";
        case U_REGEX_NUMBER_TOO_BIG:
            return "a number that is too big";
        case U_REGEX_INVALID_BACK_REF:
            return "a back reference to a group that does not exist";
        case U_REGEX_INVALID_CAPTURE_GROUP_NAME:
            return "an invalid group name";
        case U_INDEX_OUTOFBOUNDS_ERROR:
            return "a group number beyond the groups of the expression";
        case U_REGEX_TIME_OUT:
            return "it ran past its time limit";
        case U_REGEX_STACK_OVERFLOW:
            return "it needed more memory than allowed";
        default:
            return "an error";
    }
}

// The 1-based character of the pattern where ICU saw a problem: ICU counts lines and the
// characters within the line.
int absolutePosition(std::string_view pattern, const UParseError& where) {
    if (where.line <= 1) return std::max(0, static_cast<int>(where.offset));
    std::u32string cps = toCodePoints(pattern);
    int line = 1;
    char32_t last = 0;
    for (std::size_t i = 0; i < cps.size(); ++i) {
        char32_t c = cps[i];
        if (c == 0x0D || c == 0x85 || c == 0x2028 || (c == 0x0A && last != 0x0D)) {
            if (++line == where.line)
                return static_cast<int>(i + 1) + std::max(0, static_cast<int>(where.offset));
        }
        last = c;
    }
    return std::max(0, static_cast<int>(where.offset));
}

// Compiles prefix + pattern + suffix, where the pattern compiles on its own. A pattern that ends
// inside a \Q quote or a (?x) comment would swallow the suffix; ending the quote or the comment
// first keeps its meaning.
std::unique_ptr<icu::RegexPattern> compileAround(const icu::UnicodeString& prefix,
                                                 const icu::UnicodeString& pattern,
                                                 const icu::UnicodeString& suffix, uint32_t flags) {
    for (const char16_t* close : {u"", u"\\E", u"\n", u"\\E\n"}) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError where;
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
            prefix + pattern + icu::UnicodeString(close) + suffix, flags, where, status));
        if (U_SUCCESS(status)) return compiled;
    }
    return nullptr;
}

}  // namespace

std::u32string foldCase(std::string_view utf8) {
    return decode(utf8, simpleFold);
}

std::u32string toCodePoints(std::string_view utf8) {
    return decode(utf8, [](UChar32 c) { return c; });
}

bool isWordCharacter(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    // The set ICU's \w matches: [\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\u200c\u200d].
    return u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) ||
           (U_GET_GC_MASK(cp) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0 || cp == 0x200C ||
           cp == 0x200D;
}

MatchRules searchRules(const MatchOptions& options) {
    MatchRules rules;
    rules.caseless = !options.matchCase;
    rules.wholeWords = options.wholeWords;
    rules.regex = options.regex;
    rules.timeLimit = options.regexTimeLimit;
    return rules;
}

MatchRules substitutionRules(const MatchOptions& options) {
    MatchRules rules = searchRules(options);
    rules.caseless = options.anyCase && !options.matchCase;
    return rules;
}

// ---- literal text ----

struct TextMatch::Literal {
    std::string needle;
    std::u32string folded;     // caseless
    std::string asciiLowered;  // caseless, when the needle is ASCII
    bool needleAscii = false;
    std::vector<std::uint32_t> foldedBorders, asciiBorders;  // of folded and asciiLowered

    void prepareCaseless() {
        folded = foldCase(needle);
        foldedBorders = bordersOf(std::u32string_view(folded));
        needleAscii = isAscii(needle);
        if (!needleAscii) return;
        asciiLowered = text::asciiLowered(needle);
        asciiBorders = bordersOf(std::string_view(asciiLowered));
    }

    // Calls found(begin, end) for every occurrence, overlapping ones too, left to right, until
    // it returns true.
    template <typename Found>
    void occurrences(std::string_view text, bool caseless, Found found) const {
        if (needle.empty()) return;
        if (!caseless) {
            // UTF-8 is self-synchronising: a byte match of valid UTF-8 is a code point match.
            for (std::size_t at = text.find(needle); at != std::string_view::npos;
                 at = text.find(needle, at + 1)) {
                if (found(at, at + needle.size())) return;
            }
            return;
        }
        // Folding an ASCII text gives ASCII lower case; other characters (such as the Kelvin sign)
        // may fold into ASCII, so only an all-ASCII text takes the short way.
        if (needleAscii && isAscii(text)) {
            const std::size_t n = asciiLowered.size();
            searchFolded(
                std::string_view(asciiLowered), asciiBorders, text.size(),
                [&](std::size_t i) { return text::asciiLower(text[i]); },
                [&](std::size_t start) { return found(start, start + n); });
            return;
        }
        // Simple case folding maps one code point to one, so code point k of the folded text is
        // code point k of the text.
        std::u32string t;
        std::vector<std::size_t> offsets;
        t.reserve(text.size());
        offsets.reserve(text.size() + 1);
        const auto* s = reinterpret_cast<const uint8_t*>(text.data());
        const auto length = static_cast<int32_t>(text.size());
        for (int32_t i = 0; i < length;) {
            offsets.push_back(static_cast<std::size_t>(i));
            UChar32 c;
            U8_NEXT(s, i, length, c);
            t.push_back(static_cast<char32_t>(c < 0 ? 0xFFFD : simpleFold(c)));
        }
        offsets.push_back(text.size());
        searchFolded(
            std::u32string_view(folded), foldedBorders, t.size(), [&](std::size_t i) { return t[i]; },
            [&](std::size_t k) { return found(offsets[k], offsets[k + folded.size()]); });
    }

    bool equalsWhole(std::string_view text, bool caseless) const {
        if (!caseless) return text == needle;
        if (needleAscii && isAscii(text)) {
            if (text.size() != asciiLowered.size()) return false;
            for (std::size_t i = 0; i < text.size(); ++i) {
                if (text::asciiLower(text[i]) != asciiLowered[i]) return false;
            }
            return true;
        }
        return foldCase(text) == folded;
    }
};

// ---- regular expressions ----

struct TextMatch::Regex {
    std::string source;
    uint32_t flags = 0;
    std::unique_ptr<icu::RegexPattern> pattern;  // as matched: within word bounds for whole words
    std::unique_ptr<icu::RegexMatcher> matcher;
    // The text being matched, in UTF-16, and the UTF-8 byte offset of each of its code units.
    icu::UnicodeString input;
    std::vector<std::size_t> offsets;

    void load(std::string_view text) {
        input.remove();
        offsets.clear();
        offsets.reserve(text.size() + 1);
        const auto* s = reinterpret_cast<const uint8_t*>(text.data());
        const auto length = static_cast<int32_t>(text.size());
        for (int32_t i = 0; i < length;) {
            const auto start = static_cast<std::size_t>(i);
            UChar32 c;
            U8_NEXT(s, i, length, c);
            if (c < 0) c = 0xFFFD;
            input.append(c);
            offsets.push_back(start);
            if (U16_LENGTH(c) == 2) offsets.push_back(start);
        }
        offsets.push_back(text.size());
        matcher->reset(input);
    }

    [[noreturn]] void failed(UErrorCode status) const {
        throw MatchError("the regular expression \"" + source +
                         "\" was stopped: " + describeRegexError(status) + " (" + u_errorName(status) + ")");
    }
};

TextMatch::TextMatch(std::string_view pattern, const MatchRules& rules) : rules_(rules) {
    if (!rules.regex) {
        literal_ = std::make_unique<Literal>();
        literal_->needle = std::string(pattern);
        if (rules.caseless) literal_->prepareCaseless();
        return;
    }
    regex_ = std::make_unique<Regex>();
    regex_->source = std::string(pattern);
    regex_->flags = static_cast<uint32_t>(UREGEX_MULTILINE) |
                    (rules.caseless ? static_cast<uint32_t>(UREGEX_CASE_INSENSITIVE) : 0u);
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(pattern);
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    regex_->pattern.reset(icu::RegexPattern::compile(source, regex_->flags, where, status));
    if (U_FAILURE(status)) {
        const int position = absolutePosition(pattern, where);
        // ICU reports a set cut off by the end after a "-" ("[a-") as a range whose end comes
        // before its start; the fault is that the set is not finished.
        const bool cutOff =
            status == U_REGEX_INVALID_RANGE && position >= static_cast<int>(source.countChar32());
        std::string message =
            "The regular expression \"" + regex_->source + "\" is not valid: " +
            (cutOff ? "an unfinished range: the expression ends inside [ ]" : describeRegexError(status)) +
            " (" + u_errorName(status) + ")";
        if (position > 0) message += " at character " + std::to_string(position);
        throw PatternError(message + ".", u_errorName(status), position);
    }
    if (rules.wholeWords && !rules.wholeText) {
        // Not preceded nor followed by a word character; the expression may still try its other
        // alternatives at the same place ("ca|cat" finds the whole word "cat").
        regex_->pattern = compileAround(u"(?<!\\w)(?:", source, u")(?!\\w)", regex_->flags);
        if (!regex_->pattern) {
            throw PatternError(
                "The regular expression \"" + regex_->source + "\" cannot be used for whole words.", "", 0);
        }
    }
    regex_->matcher.reset(regex_->pattern->matcher(status));
    if (U_SUCCESS(status) && rules.timeLimit > 0) regex_->matcher->setTimeLimit(rules.timeLimit, status);
    if (U_FAILURE(status)) regex_->failed(status);
}

TextMatch::~TextMatch() = default;

bool TextMatch::matches(std::string_view text) const {
    if (literal_) {
        if (rules_.wholeText)
            return !literal_->needle.empty() && literal_->equalsWhole(text, rules_.caseless);
        bool any = false;
        literal_->occurrences(text, rules_.caseless, [&](std::size_t begin, std::size_t end) {
            any = !rules_.wholeWords || isWholeWord(text, begin, end);
            return any;
        });
        return any;
    }
    regex_->load(text);
    UErrorCode status = U_ZERO_ERROR;
    const bool found = rules_.wholeText ? regex_->matcher->matches(status) : regex_->matcher->find(status);
    if (U_FAILURE(status)) regex_->failed(status);
    return found;
}

void TextMatch::checkReplacement(std::string_view replacement) const {
    if (!regex_) return;
    // A backslash escapes the character after it; one at the very end escapes nothing, and ICU
    // would drop it without a word.
    std::size_t backslashes = 0;
    while (backslashes < replacement.size() && replacement[replacement.size() - 1 - backslashes] == '\\')
        ++backslashes;
    if (backslashes % 2 == 1) {
        throw PatternError("The replacement \"" + std::string(replacement) +
                               "\" ends in a \\ that escapes nothing. Write \\\\ for a backslash.",
                           "", 0);
    }
    // The groups a replacement may name are those of the expression: try it on a pattern with the
    // same groups that matches the empty text.
    std::unique_ptr<icu::RegexPattern> probe =
        compileAround(u"(?:", icu::UnicodeString::fromUTF8(regex_->source), u")|", regex_->flags);
    if (!probe) return;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString empty;
    std::unique_ptr<icu::RegexMatcher> matcher(probe->matcher(empty, status));
    icu::UnicodeString out;
    if (U_SUCCESS(status) && matcher->find(status)) {
        matcher->appendReplacement(out, icu::UnicodeString::fromUTF8(replacement), status);
    }
    if (U_FAILURE(status)) {
        throw PatternError("The replacement \"" + std::string(replacement) +
                               "\" does not fit the regular expression \"" + regex_->source +
                               "\": " + describeRegexError(status) + " (" + u_errorName(status) +
                               "). Write \\$ for a dollar sign.",
                           u_errorName(status), 0);
    }
}

TextEdits TextMatch::edits(std::string_view text, std::string_view replacement) const {
    TextEdits edits;
    edits.reserve(16);  // one allocation for most texts rather than five as the list grows
    if (literal_) {
        std::size_t next = 0;  // matches do not overlap
        literal_->occurrences(text, rules_.caseless, [&](std::size_t begin, std::size_t end) {
            if (begin < next || (rules_.wholeWords && !isWholeWord(text, begin, end))) return false;
            edits.push_back({begin, end - begin, std::string(replacement)});
            next = end;
            return false;
        });
        return edits;
    }
    Regex& r = *regex_;
    r.load(text);
    const icu::UnicodeString with = icu::UnicodeString::fromUTF8(replacement);
    icu::UnicodeString out;
    int32_t appended = 0;  // appendReplacement copies the text since the previous match, then the replacement
    UErrorCode status = U_ZERO_ERROR;
    while (r.matcher->find(status)) {
        const int32_t begin = r.matcher->start(status);
        const int32_t end = r.matcher->end(status);
        out.remove();
        r.matcher->appendReplacement(out, with, status);
        if (U_FAILURE(status)) break;
        const icu::UnicodeString expansion = out.tempSubString(begin - appended);
        appended = end;
        if (begin == end && expansion.isEmpty()) continue;
        const std::size_t from = r.offsets[static_cast<std::size_t>(begin)];
        const std::size_t to = r.offsets[static_cast<std::size_t>(end)];
        edits.push_back({from, to - from, toUtf8(expansion)});
    }
    if (U_FAILURE(status)) {
        if (status == U_INDEX_OUTOFBOUNDS_ERROR || status == U_REGEX_INVALID_CAPTURE_GROUP_NAME) {
            checkReplacement(replacement);
        }
        r.failed(status);
    }
    return edits;
}

}  // namespace spreadsheet::detail
