// Small ASCII helpers shared by every layer: letter case of names that are ASCII by definition
// (part names, encoding names, extensions).
#pragma once

#include <string>
#include <string_view>

namespace spreadsheet::text {

inline char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
inline char16_t asciiUpper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// The value of a hexadecimal digit (either case), or -1.
inline int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
// The upper-case hexadecimal digit of v's lowest four bits.
inline char hexDigit(unsigned v) {
    return "0123456789ABCDEF"[v & 15];
}

// s with A-Z made a-z; every other byte as it is.
inline std::string asciiLowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = asciiLower(c);
    return out;
}

}  // namespace spreadsheet::text
