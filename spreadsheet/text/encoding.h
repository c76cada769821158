// Text encodings, in one place for every layer: UTF-8, UTF-16 and the single-byte code pages
// workbooks and sets files are found in. Malformed input never fails: what cannot be decoded
// becomes U+FFFD, so a damaged text still shows and can be saved.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace spreadsheet::text {

inline bool isHighSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
inline bool isLowSurrogate(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}
inline bool isSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}
// The code point a high and a low surrogate stand for together.
inline char32_t joinSurrogates(char32_t high, char32_t low) {
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// Appends c as UTF-8; a surrogate or a value beyond U+10FFFF becomes U+FFFD.
inline void appendUtf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Whether text is well-formed UTF-8 (no overlong forms, surrogates or values beyond U+10FFFF).
bool isValidUtf8(std::string_view text);
// Valid UTF-8: every ill-formed sequence of text replaced by U+FFFD.
std::string sanitizedUtf8(std::string_view text);
// The code points of text; false (out cleared) when it is not well-formed UTF-8.
bool decodeUtf8Strict(std::string_view text, std::u32string& out);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string toUtf8(std::u16string_view text);
// UTF-8 to UTF-16; each invalid byte becomes U+FFFD.
std::u16string toUtf16(std::string_view text);
// UTF-16 stored as bytes, from the byte at `from` on, to UTF-8; an odd last byte and unpaired
// surrogates become U+FFFD.
std::string utf16BytesToUtf8(std::string_view bytes, std::size_t from, bool bigEndian);

// The single-byte code pages text may come in besides UTF-8.
enum class CodePage { Ascii, Latin1, Windows1252 };
// The code page a declared encoding name stands for (lower case, as in an XML declaration):
// false when the name is not one of them.
bool codePageNamed(std::string_view name, CodePage& page);
// Bytes of a code page to UTF-8. Bytes 0x80 to 0x9F of Windows-1252 that the code page leaves
// unassigned keep their C1 code points, as Windows converts them; US-ASCII bytes above 0x7F are
// taken as Latin-1.
std::string singleByteToUtf8(std::string_view bytes, CodePage page);
// The byte of a code page for code point c, or -1 when the code page cannot hold it.
int singleByteOf(char32_t c, CodePage page);

}  // namespace spreadsheet::text
