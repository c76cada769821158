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

// s with A-Z made a-z; every other byte as it is.
inline std::string asciiLowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = asciiLower(c);
    return out;
}

}  // namespace spreadsheet::text
