/*
 * Converts text between its decoded form and two written layers: the _xHHHH_ escapes of workbook
 * strings, and XML character data with its references and line ends. decodeContent runs the XML
 * layer over an element's raw content with appendXmlText, then the escape layer with
 * decodeXstring, and composes their offset maps into one from text byte to raw offset.
 * appendSplicedContent uses that map to copy unchanged stretches of raw content as written. It
 * checks the result by decoding it again, and otherwise escapes the whole new text with
 * appendEscapedText.
 */
#include "spreadsheet/xml/xstring.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>
#include <numeric>

#include "spreadsheet/text/ascii.h"
#include "spreadsheet/text/encoding.h"

namespace spreadsheet::xml {
namespace {

using text::appendUtf8;
using text::hexDigit;
using text::hexValue;
using text::isHighSurrogate;
using text::isLowSurrogate;
using text::isSurrogate;

// The code unit of an escape _xHHHH_ at text[at], or -1.
int escapeAt(std::string_view text, std::size_t at) {
    // All seven bytes are needed: '_', 'x', four hex digits, '_'. "_x0041_" gives 0x41.
    if (at + 7 > text.size() || text[at] != '_' || text[at + 1] != 'x' || text[at + 6] != '_') return -1;
    int v = 0;
    for (std::size_t k = at + 2; k < at + 6; ++k) {
        int h = hexValue(text[k]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// Control characters other than tab and LF, surrogates, U+FFFE and U+FFFF cannot stand in XML
// text, so they are written as escapes.
bool xmlCanCarry(std::uint32_t c) {
    if (c < 0x20) return c == 0x09 || c == 0x0A;  // CR is escaped too, so that it survives
    if (isSurrogate(c)) return false;
    return c != 0xFFFE && c != 0xFFFF;
}

// Whether "_xHHHH" at text[at] is followed by a character that is itself written as an escape,
// whose leading '_' would close it into one ("_x0041" then CR would read back as "A").
bool joinsNextEscape(std::string_view text, std::size_t at) {
    if (at + 7 > text.size() || text[at + 1] != 'x') return false;
    for (std::size_t k = at + 2; k < at + 6; ++k) {
        if (hexValue(text[k]) < 0) return false;
    }
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    auto i = static_cast<std::int32_t>(at + 6);
    UChar32 c;
    U8_NEXT(s, i, static_cast<std::int32_t>(text.size()), c);
    return c >= 0 && !xmlCanCarry(static_cast<std::uint32_t>(c));
}

void appendEscape(std::string& out, std::uint32_t unit) {
    out += "_x";
    out.push_back(hexDigit(unit >> 12));
    out.push_back(hexDigit(unit >> 8));
    out.push_back(hexDigit(unit >> 4));
    out.push_back(hexDigit(unit));
    out.push_back('_');
}

}  // namespace

namespace {

// Entities expanded inside entities go this deep at most (expat refuses a loop before that).
constexpr int kEntityDepth = 16;

// The code point of a character reference's name ("#65", "#x41"); -1 when it is not one.
// Leading zeros are allowed in any number.
long characterReference(std::string_view name) {
    // Only a lowercase x marks hex. "#x" and "#" have no digits and give -1.
    if (name.size() < 2 || name[0] != '#') return -1;
    const bool hex = name[1] == 'x';
    const std::size_t first = hex ? 2 : 1;
    if (name.size() <= first) return -1;
    long v = 0;
    for (std::size_t k = first; k < name.size(); ++k) {
        const int h = hex ? hexValue(name[k]) : (name[k] >= '0' && name[k] <= '9' ? name[k] - '0' : -1);
        if (h < 0) return -1;
        v = v * (hex ? 16 : 10) + h;
        // Stopping above the Unicode maximum keeps v from overflowing on long digit strings:
        // "#99999999" gives -1 at its seventh digit.
        if (v > 0x10FFFF) return -1;
    }
    return v;
}

// These are the bytes that may stand between '&' and ';'. A space or '<' ends the search, so "&
// b;" is no reference.
bool isNameByte(char c) {
    return c != '&' && c != '<' && c != ';' && c != ' ' && c != '\t' && c != '\r' && c != '\n';
}

void appendText(std::string& out, std::string_view raw, std::vector<std::uint32_t>* sourceAt,
                const XmlEntities* entities, int depth) {
    // Marks every byte appended since `before` as coming from raw offset `from`.
    auto mark = [&](std::size_t before, std::size_t from) {
        if (!sourceAt) return;
        for (std::size_t k = before; k < out.size(); ++k)
            sourceAt->push_back(static_cast<std::uint32_t>(from));
    };
    std::size_t i = 0;
    while (i < raw.size()) {
        std::size_t next = i;
        while (next < raw.size() && raw[next] != '&' && raw[next] != '\r') ++next;
        if (sourceAt) {
            for (std::size_t k = i; k < next; ++k) sourceAt->push_back(static_cast<std::uint32_t>(k));
        }
        if (next == raw.size()) {
            out.append(raw.substr(i));
            return;
        }
        out.append(raw.substr(i, next - i));
        i = next;
        const std::size_t before = out.size();
        if (raw[i] == '\r') {
            out.push_back('\n');
            mark(before, i);
            // A CR LF pair becomes one LF mapped to the CR, and a lone CR becomes LF, as XML
            // line-end handling does.
            i += (i + 1 < raw.size() && raw[i + 1] == '\n') ? 2 : 1;
            continue;
        }
        std::size_t semi = i + 1;
        while (semi < raw.size() && isNameByte(raw[semi])) ++semi;
        // Without a ';' after at least one name byte, the '&' is kept literally and reading goes
        // on after it: "a & b" stays as it is.
        if (semi >= raw.size() || raw[semi] != ';' || semi == i + 1) {
            out.push_back('&');
            mark(before, i);
            ++i;
            continue;
        }
        const std::string_view name = raw.substr(i + 1, semi - i - 1);
        if (name == "amp")
            out.push_back('&');
        else if (name == "lt")
            out.push_back('<');
        else if (name == "gt")
            out.push_back('>');
        else if (name == "quot")
            out.push_back('"');
        else if (name == "apos")
            out.push_back('\'');
        else if (name[0] == '#') {
            // A malformed character reference such as "&#xZZ;" is also kept as text from its '&'
            // on.
            const long v = characterReference(name);
            if (v < 0) {
                out.push_back('&');
                mark(before, i);
                ++i;
                continue;
            }
            appendUtf8(out, static_cast<std::uint32_t>(v));
        } else if (auto found = entities ? entities->find(name) : XmlEntities::const_iterator();
                   entities && found != entities->end() && depth < kEntityDepth) {
            // Its replacement text is read as content in its turn.
            appendText(out, found->second, nullptr, entities, depth + 1);
        } else {
            // An entity not declared here stays as written.
            if (sourceAt) {
                // Also reached for a declared entity met sixteen expansions deep, which then stays
                // as written. Each byte of the reference maps to its own offset.
                for (std::size_t k = i; k <= semi; ++k) sourceAt->push_back(static_cast<std::uint32_t>(k));
            }
            out.append(raw.substr(i, semi - i + 1));
            i = semi + 1;
            continue;
        }
        // Every byte a reference produced, including all of an entity's expanded replacement text,
        // maps to the '&' where the reference starts.
        mark(before, i);
        i = semi + 1;
    }
}

}  // namespace

void appendXmlText(std::string& out, std::string_view raw, std::vector<std::uint32_t>* sourceAt,
                   const XmlEntities* entities) {
    appendText(out, raw, sourceAt, entities, 0);
}

std::string decodeXstring(std::string_view text, std::vector<std::uint32_t>* sourceAt) {
    // Without any "_x" there is no escape: the text is its own result, with an identity map.
    std::size_t first = text.find("_x");
    if (first == std::string_view::npos) {
        if (sourceAt) {
            for (std::size_t k = 0; k < text.size(); ++k) sourceAt->push_back(static_cast<std::uint32_t>(k));
        }
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    out.append(text.substr(0, first));
    if (sourceAt) {
        for (std::size_t k = 0; k < first; ++k) sourceAt->push_back(static_cast<std::uint32_t>(k));
    }
    std::size_t i = first;
    while (i < text.size()) {
        // Example: "a_x0041_b" gives "aAb" with sourceAt {0, 1, 8}. The escape's byte maps to 1,
        // and scanning resumes at 8.
        int unit = text[i] == '_' ? escapeAt(text, i) : -1;
        if (unit < 0) {
            if (sourceAt) sourceAt->push_back(static_cast<std::uint32_t>(i));
            out.push_back(text[i++]);
            continue;
        }
        const std::size_t from = i;
        i += 7;
        std::uint32_t c = static_cast<std::uint32_t>(unit);
        // A high surrogate takes the escape right after it when that is a low surrogate, and the
        // pair consumes fourteen bytes. Either half found alone becomes U+FFFD.
        if (isHighSurrogate(c)) {
            const int low = escapeAt(text, i);
            if (low >= 0 && isLowSurrogate(static_cast<char32_t>(low))) {
                c = text::joinSurrogates(c, static_cast<char32_t>(low));
                i += 7;
            } else {
                c = 0xFFFD;
            }
        } else if (isLowSurrogate(c)) {
            c = 0xFFFD;
        }
        const std::size_t before = out.size();
        appendUtf8(out, c);
        if (sourceAt) {
            for (std::size_t k = before; k < out.size(); ++k)
                sourceAt->push_back(static_cast<std::uint32_t>(from));
        }
    }
    return out;
}

void appendEscapedText(std::string& out, std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) c = 0xFFFD;
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '_':
                // An underscore is escaped when it starts a valid escape or would join one that
                // follows. "_x0041_" is written "_x005F_x0041_", which decodes back to "_x0041_".
                if (escapeAt(text, static_cast<std::size_t>(start)) >= 0 ||
                    joinsNextEscape(text, static_cast<std::size_t>(start)))
                    appendEscape(out, '_');
                else
                    out.push_back('_');
                break;
            default:
                // Valid non-ASCII characters keep their original bytes. U+FFFD, including what an
                // invalid sequence became, is encoded afresh, so no invalid bytes pass through.
                if (!xmlCanCarry(static_cast<std::uint32_t>(c)))
                    appendEscape(out, static_cast<std::uint32_t>(c));
                else if (c < 0x80)
                    out.push_back(static_cast<char>(c));
                else if (i - start > 0 && c != 0xFFFD)
                    out.append(
                        text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
                else
                    appendUtf8(out, static_cast<std::uint32_t>(c));
        }
    }
}

bool escapesAsItself(std::string_view text) {
    // Any "_x" may need its underscore escaped, so such text is answered no without looking
    // further.
    if (text.find("_x") != std::string_view::npos) return false;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        // ASCII bytes are checked directly and only longer sequences go through U8_NEXT. An
        // invalid sequence means no, since it would be written as U+FFFD.
        if (s[i] < 0x80) {
            const std::uint8_t c = s[i++];
            if (c == '&' || c == '<' || c == '>' || !xmlCanCarry(c)) return false;
            continue;
        }
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0 || !xmlCanCarry(static_cast<std::uint32_t>(c))) return false;
    }
    return true;
}

bool needsPreserve(std::string_view text) {
    if (text.empty()) return false;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    return space(text.front()) || space(text.back());
}

}  // namespace spreadsheet::xml

namespace spreadsheet::xml {

namespace {

// Whether any byte of the eight in w equals c (the classic test for a zero byte, on w ^ c...c).
bool anyByteIs(std::uint64_t w, unsigned char c) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    const std::uint64_t x = w ^ (ones * c);
    return ((x - ones) & ~x & highs) != 0;
}

}  // namespace

bool readsAsItself(std::string_view raw) {
    // Eight bytes at a time: this runs over every note's text several times.
    std::size_t i = 0;
    // Unaligned words are loaded with memcpy; the tail shorter than a word is checked byte by
    // byte.
    for (; i + 8 <= raw.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, raw.data() + i, 8);
        if (anyByteIs(w, '&') || anyByteIs(w, '<') || anyByteIs(w, '\r')) return false;
    }
    for (; i < raw.size(); ++i) {
        if (raw[i] == '&' || raw[i] == '<' || raw[i] == '\r') return false;
    }
    return raw.find("_x") == std::string_view::npos;
}

std::string decodeContent(std::string_view raw, std::vector<std::uint32_t>* rawAt,
                          const XmlEntities* entities) {
    if (readsAsItself(raw)) {
        if (rawAt) {
            // The identity map: rawAt[k] is k, and the extra last entry is raw.size().
            rawAt->resize(raw.size() + 1);
            std::iota(rawAt->begin(), rawAt->end(), std::uint32_t(0));
        }
        return std::string(raw);
    }
    std::string xml;
    std::vector<std::uint32_t> xmlAt;
    // Two maps are built: xmlAt from each byte of the XML-decoded text to raw, then textAt from
    // each byte of the final text to the XML-decoded text. They are composed at the end.
    std::vector<std::uint32_t>* at1 = rawAt ? &xmlAt : nullptr;
    if (rawAt) xmlAt.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        std::size_t lt = raw.find('<', i);
        if (lt == std::string_view::npos) lt = raw.size();
        if (lt > i) {
            const std::size_t before = xmlAt.size();
            appendXmlText(xml, raw.substr(i, lt - i), at1, entities);
            if (rawAt) {
                // appendXmlText counts from the start of the slice it was given, so its entries
                // are shifted by i to become offsets in raw.
                for (std::size_t k = before; k < xmlAt.size(); ++k) xmlAt[k] += static_cast<std::uint32_t>(i);
            }
        }
        if (lt >= raw.size()) break;
        std::string_view rest = raw.substr(lt);
        // Anything after '<' other than a CDATA section or comment is skipped as a processing
        // instruction up to "?>". Markup without its close runs to the end of raw.
        std::string_view close = rest.starts_with("<![CDATA[") ? "]]>"
                                 : rest.starts_with("<!--")    ? "-->"
                                                               : "?>";
        std::size_t end = raw.find(close, lt + 2);
        end = end == std::string_view::npos ? raw.size() : end + close.size();
        if (rest.starts_with("<![CDATA[")) {
            const std::size_t bodyEnd = std::min(raw.size(), end >= 3 ? end - 3 : end);
            // The body starts nine bytes after '<', the length of "<![CDATA[". Its bytes are taken
            // as written except for line ends, and each maps to its own offset.
            for (std::size_t k = lt + 9; k < bodyEnd; ++k) {
                if (raw[k] == '\r' && k + 1 < bodyEnd && raw[k + 1] == '\n') continue;
                xml.push_back(raw[k] == '\r' ? '\n' : raw[k]);
                if (rawAt) xmlAt.push_back(static_cast<std::uint32_t>(k));
            }
        }
        i = end;
    }
    std::vector<std::uint32_t> textAt;
    std::string text = decodeXstring(xml, rawAt ? &textAt : nullptr);
    if (rawAt) {
        rawAt->clear();
        rawAt->reserve(text.size() + 1);
        // Example: raw "a&amp;b" decodes to xml "a&b" with xmlAt {0, 1, 6}. textAt is {0, 1, 2},
        // so rawAt becomes {0, 1, 6, 7}.
        for (std::uint32_t k : textAt) rawAt->push_back(xmlAt[k]);
        rawAt->push_back(static_cast<std::uint32_t>(raw.size()));
    }
    return text;
}

std::string spliceContent(std::string_view raw, const std::vector<std::uint32_t>& rawAt,
                          const std::vector<ContentPiece>& pieces, const std::string& newText,
                          const XmlEntities* entities) {
    std::string out;
    appendSplicedContent(out, raw, rawAt, pieces, newText, entities);
    return out;
}

void appendSplicedContent(std::string& out, std::string_view raw, const std::vector<std::uint32_t>& rawAt,
                          const std::vector<ContentPiece>& pieces, std::string_view newText,
                          const XmlEntities* entities) {
    const std::size_t start = out.size();
    // Splicing is tried only when raw holds no markup, so every kept stretch is plain character
    // data that rawAt addresses directly.
    if (raw.find('<') == std::string_view::npos) {
        out.reserve(start + raw.size() + newText.size() / 4);
        for (const ContentPiece& p : pieces) {
            // rawAt turns text positions into raw offsets, so a kept piece copies its characters'
            // raw bytes with their references as written. With raw "a&amp;b" and rawAt {0, 1, 6,
            // 7}, the piece [0, 2) copies "a&amp;".
            if (p.kept)
                out.append(raw.substr(rawAt[p.begin], rawAt[p.end] - rawAt[p.begin]));
            else
                appendEscapedText(out, p.inserted);
        }
        const std::string_view spliced = std::string_view(out).substr(start);
        // Kept stretches may join into "]]>", which text cannot hold.
        const bool reads = readsAsItself(spliced) ? spliced == newText
                                                  : decodeContent(spliced, nullptr, entities) == newText;
        if (reads && spliced.find("]]>") == std::string_view::npos) return;
        out.resize(start);
    }
    appendEscapedText(out, newText);
}

}  // namespace spreadsheet::xml
