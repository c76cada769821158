// Small ASCII helpers shared by every layer: letter case of names that are ASCII by definition
// (part names, encoding names, extensions) and hexadecimal numbers in messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace spreadsheet::text {

inline char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
inline char16_t asciiUpper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// s with A-Z made a-z; every other byte as it is.
inline std::string asciiLowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = asciiLower(c);
    return out;
}

// "0x1A2B": upper-case digits, at least minDigits of them.
inline std::string hex(std::uint64_t v, std::size_t minDigits = 1) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s;
    do {
        s.insert(s.begin(), kDigits[v & 15]);
        v >>= 4;
    } while (v);
    while (s.size() < minDigits) s.insert(s.begin(), '0');
    return "0x" + s;
}

}  // namespace spreadsheet::text
