/*
 * Converts XML text between UTF-8 and the single-byte encodings a declaration may name.
 * declaredEncoding reads the encoding from the XML declaration, and singleByteEncoding maps its
 * aliases onto "iso-8859-1", "windows-1252" or "us-ascii", "" for UTF-8 or "?" for anything else.
 * toUtf8 decodes a part's bytes for reading. fromUtf8 encodes text back with the same name,
 * writing a character reference for any character the encoding cannot hold.
 */
#include "spreadsheet/ooxml/codepage.h"

#include <unicode/utf8.h>

#include <cstdint>

#include "spreadsheet/utf8.h"

namespace spreadsheet::ooxml {
namespace {

// Bytes 0x80 to 0x9F of windows-1252; the five it leaves undefined map to the C1 controls.
const char16_t kWindows1252[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                   0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

std::string declaredEncoding(std::string_view xml) {
    // A byte order mark means UTF-8, and without a leading declaration there is no declared
    // encoding.
    if (xml.starts_with("\xEF\xBB\xBF") || !xml.starts_with("<?xml")) return {};
    const std::size_t end = xml.find("?>");
    if (end == std::string_view::npos) return {};
    const std::string_view decl = xml.substr(0, end);
    std::size_t at = decl.find("encoding");
    if (at == std::string_view::npos) return {};
    // Skips the 8 letters of "encoding", then whitespace and '=' up to the opening quote.
    at += 8;
    while (at < decl.size() && (isSpace(decl[at]) || decl[at] == '=')) ++at;
    if (at >= decl.size() || (decl[at] != '"' && decl[at] != '\'')) return {};
    const std::size_t close = decl.find(decl[at], at + 1);
    if (close == std::string_view::npos) return {};
    return lowerAscii(decl.substr(at + 1, close - at - 1));
}

std::string singleByteEncoding(const std::string& name) {
    if (name.empty() || name == "utf-8" || name == "utf8") return {};
    if (name == "iso-8859-1" || name == "iso8859-1" || name == "iso_8859-1" || name == "latin1" ||
        name == "latin-1" || name == "l1" || name == "cp819" || name == "ibm819")
        return "iso-8859-1";
    if (name == "windows-1252" || name == "cp1252" || name == "x-cp1252") return "windows-1252";
    if (name == "us-ascii" || name == "ascii" || name == "iso646-us") return "us-ascii";
    // "?" means unsupported, kept apart from "", which means UTF-8.
    return "?";
}

std::string toUtf8(std::string_view bytes, const std::string& encoding) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        // Below 0x80 all three encodings are ASCII; for windows-1252 bytes 0x80 to 0x9F come from
        // the table, and any other byte is taken as the code point of the same number, so 0xE9
        // becomes U+00E9.
        if (b < 0x80)
            out.push_back(ch);
        else if (b < 0xA0 && encoding == "windows-1252")
            detail::appendUtf8(out, kWindows1252[b - 0x80]);
        else
            detail::appendUtf8(out, b);
    }
    return out;
}

std::string fromUtf8(std::string_view text, const std::string& encoding) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // Malformed UTF-8 gives a negative value, taken as U+FFFD, which no single-byte encoding
        // holds, so it is written as "&#65533;".
        if (c < 0) c = 0xFFFD;
        int byte = -1;
        if (c < 0x80) {
            byte = c;
        } else if (encoding == "iso-8859-1") {
            if (c < 0x100) byte = c;
        } else if (encoding == "windows-1252") {
            // windows-1252 shares 0xA0 to 0xFF with Latin-1; others are looked up in the table, so
            // U+20AC becomes byte 0x80.
            if (c >= 0xA0 && c < 0x100) byte = c;
            for (int k = 0; k < 32 && byte < 0; ++k) {
                if (kWindows1252[k] == c) byte = 0x80 + k;
            }
        }
        // us-ascii has no branch of its own, so anything from 0x80 up becomes a reference.
        if (byte >= 0)
            out.push_back(static_cast<char>(byte));
        else
            out += "&#" + std::to_string(c) + ";";
    }
    return out;
}

}  // namespace spreadsheet::ooxml
