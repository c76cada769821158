/*
 * Finds the encoding an XML declaration names, maps it to one of the single-byte encodings
 * handled, and converts between that encoding and UTF-8. singleByteEncoding yields exactly the
 * names pageOf recognises, so its result can be passed to toUtf8 and fromUtf8. Any other name
 * makes them use US-ASCII.
 */
#include "spreadsheet/xml/codepage.h"

#include <unicode/utf8.h>

#include <cstdint>

#include "spreadsheet/text/ascii.h"
#include "spreadsheet/text/encoding.h"

namespace spreadsheet::xml {
namespace {

// The code page of a name singleByteEncoding gives; US-ASCII for any other.
text::CodePage pageOf(const std::string& encoding) {
    if (encoding == "iso-8859-1") return text::CodePage::Latin1;
    if (encoding == "windows-1252") return text::CodePage::Windows1252;
    return text::CodePage::Ascii;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

std::string declaredEncoding(std::string_view xml) {
    // Only a declaration at the very start counts; text that begins with a byte order mark, or
    // without a declaration, gives "".
    if (xml.starts_with("\xEF\xBB\xBF") || !xml.starts_with("<?xml")) return {};
    const std::size_t end = xml.find("?>");
    if (end == std::string_view::npos) return {};
    const std::string_view decl = xml.substr(0, end);
    // Searching only before "?>" keeps the rest of the document out, and the first "encoding"
    // found is used.
    std::size_t at = decl.find("encoding");
    if (at == std::string_view::npos) return {};
    at += 8;
    while (at < decl.size() && (isSpace(decl[at]) || decl[at] == '=')) ++at;
    // For example, encoding = 'Windows-1252' skips the spaces and "=", takes the opening quote and
    // returns "windows-1252".
    if (at >= decl.size() || (decl[at] != '"' && decl[at] != '\'')) return {};
    const std::size_t close = decl.find(decl[at], at + 1);
    if (close == std::string_view::npos) return {};
    return text::asciiLowered(decl.substr(at + 1, close - at - 1));
}

std::string singleByteEncoding(const std::string& name) {
    // A missing or UTF-8 declaration needs no conversion.
    if (name.empty() || name == "utf-8" || name == "utf8") return {};
    text::CodePage page{};
    // "?" marks a name codePageNamed does not know.
    if (!text::codePageNamed(name, page)) return "?";
    switch (page) {
        case text::CodePage::Latin1:
            return "iso-8859-1";
        case text::CodePage::Windows1252:
            return "windows-1252";
        case text::CodePage::Ascii:
            break;
    }
    return "us-ascii";
}

std::string toUtf8(std::string_view bytes, const std::string& encoding) {
    return text::singleByteToUtf8(bytes, pageOf(encoding));
}

std::string fromUtf8(std::string_view text, const std::string& encoding) {
    const text::CodePage page = pageOf(encoding);
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // Ill-formed bytes become U+FFFD before encoding.
        if (c < 0) c = 0xFFFD;
        const int byte = text::singleByteOf(static_cast<char32_t>(c), page);
        if (byte >= 0)
            out.push_back(static_cast<char>(byte));
        else
            out += "&#" + std::to_string(c) + ";";
    }
    return out;
}

}  // namespace spreadsheet::xml
