#include "spreadsheet/textmatch.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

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

}  // namespace

std::u32string foldCase(std::string_view utf8) {
    return decode(utf8, [](UChar32 c) { return u_foldCase(c, U_FOLD_CASE_DEFAULT); });
}

std::u32string toCodePoints(std::string_view utf8) {
    return decode(utf8, [](UChar32 c) { return c; });
}

bool textMatches(std::string_view text, std::string_view needle, bool matchCase, bool whole) {
    if (matchCase) {
        // UTF-8 is self-synchronising: a byte match of valid UTF-8 is a code point match.
        return whole ? text == needle : text.find(needle) != std::string_view::npos;
    }
    std::u32string t = foldCase(text);
    std::u32string n = foldCase(needle);
    if (whole) return t == n;
    return std::u32string_view(t).find(n) != std::u32string_view::npos;
}

std::string substituteAll(std::string_view text, std::string_view find, std::string_view replacement) {
    if (find.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        std::size_t hit = text.find(find, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(replacement);
        pos = hit + find.size();
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace spreadsheet::detail
