/*
 * Decides whether a part may be read by pugixml instead of expat. It says yes only when everything
 * an expat read would judge is checked here or by pugixml: a version 1.0, UTF-8 declaration, legal
 * characters, ASCII names, each attribute once, well-formed references, one root, and no
 * instructions or document types. loadVouched runs the byte checks first, then parses with pugixml
 * in fragment mode so that text and extra elements around the root survive to be judged, then
 * walks every node. Any doubt returns false, leaving the part to expat. decodeReferences applies
 * the same reference rules and decodes character references and the five predefined entities.
 */
#include "spreadsheet/xml/vouchedxml.h"

#include <cstdint>
#include <cstring>

namespace spreadsheet::xml {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isXmlChar(std::uint32_t c) {
    // This is the Char rule of XML 1.0: tab, LF and CR below a space, then everything up to
    // U+10FFFF except surrogates, U+FFFE and U+FFFF.
    if (c < 0x20) return c == 0x9 || c == 0xA || c == 0xD;
    if (c < 0xD800) return true;
    if (c < 0xE000) return false;
    if (c < 0x10000) return c != 0xFFFE && c != 0xFFFF;
    return c <= 0x10FFFF;
}

// Every byte sequence a UTF-8 character of XML, none overlong.
bool allXmlCharacters(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        // Eight bytes at a time while none is past ASCII or below a space.
        constexpr std::uint64_t kHigh = 0x8080808080808080ull, kSpaces = 0x2020202020202020ull;
        while (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            // A byte below 0x20 borrows into its high bit in w - kSpaces, and a byte from 0x80 up
            // has that bit set in w; either case leaves the fast path for the byte-by-byte checks.
            if (((w | (w - kSpaces)) & kHigh) != 0) break;
            p += 8;
        }
        if (p == end) break;
        const unsigned c = *p;
        if (c < 0x80) {
            if (c < 0x20 && c != 0x9 && c != 0xA && c != 0xD) return false;
            ++p;
            continue;
        }
        std::size_t more = 0;
        std::uint32_t v = 0, least = 0;
        // C0 and C1 can only begin overlong forms, and F5 and above would pass U+10FFFF, so those
        // lead bytes, like stray continuation bytes, fail.
        if (c >= 0xC2 && c < 0xE0) {
            more = 1, v = c & 0x1F, least = 0x80;
        } else if (c >= 0xE0 && c < 0xF0) {
            more = 2, v = c & 0x0F, least = 0x800;
        } else if (c >= 0xF0 && c < 0xF5) {
            more = 3, v = c & 0x07, least = 0x10000;
        } else {
            return false;
        }
        // The lead byte and all of its continuation bytes must lie before end.
        if (static_cast<std::size_t>(end - p) <= more) return false;
        for (std::size_t k = 1; k <= more; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
            v = (v << 6) | (p[k] & 0x3F);
        }
        // least rejects overlong forms: E0 80 80 decodes to 0, below 0x800. isXmlChar rejects
        // surrogates such as ED A0 80, which is U+D800.
        if (v < least || !isXmlChar(v)) return false;
        p += more + 1;
    }
    return true;
}

bool isNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}
bool isNameChar(char c) {
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// A name of ASCII characters only: others are left to expat, whose tables of name characters
// are not repeated here.
bool isAsciiName(const char* name) {
    // An empty name fails, since its terminating zero is not a name start.
    if (!isNameStart(*name)) return false;
    for (++name; *name; ++name) {
        if (!isNameChar(*name)) return false;
    }
    return true;
}

std::size_t skipSpaces(std::string_view s, std::size_t at) {
    while (at < s.size() && isSpace(s[at])) ++at;
    return at;
}

// Reads `name S? = S? "value"` at at (spaces before it skipped) into value, moving at past it.
bool pseudoAttribute(std::string_view s, std::size_t& at, std::string_view name, std::string_view& value) {
    // The name must sit exactly at at; the value may be quoted either way and ends at the matching
    // quote.
    if (s.substr(at, name.size()) != name) return false;
    std::size_t k = skipSpaces(s, at + name.size());
    if (k >= s.size() || s[k] != '=') return false;
    k = skipSpaces(s, k + 1);
    if (k >= s.size() || (s[k] != '"' && s[k] != '\'')) return false;
    const std::size_t close = s.find(s[k], k + 1);
    if (close == std::string_view::npos) return false;
    value = s.substr(k + 1, close - k - 1);
    at = close + 1;
    return true;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        char x = a[k], y = b[k];
        // Only ASCII letters are folded, which is enough for "utf-8" to match "UTF-8".
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

constexpr std::size_t kDeclined = std::string_view::npos;

// The length of the XML declaration that opens xml (0 if none), or kDeclined for one that is
// not `version="1.0"`, optionally `encoding="UTF-8"` and `standalone="yes|no"`, in that order.
std::size_t declarationLength(std::string_view xml) {
    // A part with no declaration at all is accepted, with length 0.
    if (xml.substr(0, 5) != "<?xml") return 0;
    if (xml.size() < 6 || !isSpace(xml[5])) return kDeclined;  // another instruction, or no space
    std::size_t at = skipSpaces(xml, 5);
    std::string_view value;
    if (!pseudoAttribute(xml, at, "version", value) || value != "1.0") return kDeclined;
    bool encoding = false, standalone = false;
    for (;;) {
        const std::size_t next = skipSpaces(xml, at);
        // The end may follow spaces, as in version="1.0" ?>.
        if (xml.substr(next, 2) == "?>") return next + 2;
        // This declines text such as version="1.0"encoding="UTF-8".
        if (next == at) return kDeclined;  // pseudo-attributes are parted by spaces
        at = next;
        // The encoding may only come before standalone, and each at most once; anything else
        // declines.
        if (!encoding && !standalone && pseudoAttribute(xml, at, "encoding", value)) {
            if (!equalsIgnoringCase(value, "UTF-8")) return kDeclined;
            encoding = true;
        } else if (!standalone && pseudoAttribute(xml, at, "standalone", value)) {
            if (value != "yes" && value != "no") return kDeclined;
            standalone = true;
        } else {
            return kDeclined;
        }
    }
}

// The references of raw well-formed (and decoded into out, if given).
bool references(std::string_view raw, std::string* out) {
    std::size_t at = 0;
    for (;;) {
        const std::size_t amp = raw.find('&', at);
        // When decoding, the text before each '&', or all that is left, is copied.
        if (out) out->append(raw.substr(at, amp == std::string_view::npos ? raw.size() - at : amp - at));
        if (amp == std::string_view::npos) return true;
        const std::size_t semicolon = raw.find(';', amp + 1);
        if (semicolon == std::string_view::npos) return false;
        const std::string_view name = raw.substr(amp + 1, semicolon - amp - 1);
        at = semicolon + 1;
        // "&#;" has a name of size 1 and falls through to the named case, which fails.
        if (name.size() >= 2 && name[0] == '#') {
            // Only a lowercase 'x' marks hex, as XML requires.
            const bool hex = name[1] == 'x';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            if (digits.empty()) return false;
            std::uint32_t v = 0;
            for (const char c : digits) {
                int d = -1;
                if (c >= '0' && c <= '9') d = c - '0';
                if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
                if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
                if (d < 0) return false;
                v = v * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
                // Checked after each digit, so v stays far from overflow however many digits
                // follow; &#x110000; fails here.
                if (v > 0x10FFFF) return false;
            }
            // &#0; and &#xD800; name no XML character and fail.
            if (!isXmlChar(v)) return false;
            if (!out) continue;
            // UTF-8 encoding by range: &#xE9; gives C3 A9 and &#x20AC; gives E2 82 AC.
            if (v < 0x80) {
                out->push_back(static_cast<char>(v));
            } else if (v < 0x800) {
                out->push_back(static_cast<char>(0xC0 | (v >> 6)));
                out->push_back(static_cast<char>(0x80 | (v & 0x3F)));
            } else if (v < 0x10000) {
                out->push_back(static_cast<char>(0xE0 | (v >> 12)));
                out->push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
                out->push_back(static_cast<char>(0x80 | (v & 0x3F)));
            } else {
                out->push_back(static_cast<char>(0xF0 | (v >> 18)));
                out->push_back(static_cast<char>(0x80 | ((v >> 12) & 0x3F)));
                out->push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
                out->push_back(static_cast<char>(0x80 | (v & 0x3F)));
            }
            continue;
        }
        // Only the five predefined entities are accepted; any other name fails, leaving declared
        // entities to expat.
        const char* replacement = name == "amp"    ? "&"
                                  : name == "lt"   ? "<"
                                  : name == "gt"   ? ">"
                                  : name == "quot" ? "\""
                                  : name == "apos" ? "'"
                                                   : nullptr;
        if (!replacement) return false;
        if (out) out->append(replacement);
    }
}

bool onlySpaces(const char* s) {
    for (; *s; ++s) {
        if (!isSpace(*s)) return false;
    }
    return true;
}

// An element's name and attributes: ASCII names, each attribute once, values without "<" and
// with well-formed references.
bool elementHolds(const pugi::xml_node& element) {
    // Names outside ASCII are declined rather than judged.
    if (!isAsciiName(element.name())) return false;
    std::size_t count = 0;
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
        if (++count > 64) return false;  // left to expat's hash rather than compared in pairs
        if (!isAsciiName(a.name())) return false;
        // Each attribute is compared only with those before it, so every pair is checked once.
        for (pugi::xml_attribute b = element.first_attribute(); b != a; b = b.next_attribute()) {
            if (std::strcmp(a.name(), b.name()) == 0) return false;
        }
        const std::string_view value = a.value();
        // pugixml accepts a '<' in a value, which XML does not.
        if (value.find('<') != std::string_view::npos || !references(value, nullptr)) return false;
    }
    return true;
}

// Each node of the document as XML would have it (pugixml has checked the tags' nesting).
bool nodesHold(const pugi::xml_document& doc) {
    std::size_t roots = 0;
    pugi::xml_node node = doc.first_child();
    while (node) {
        // In fragment mode, the document's own children are the root and everything outside it.
        const bool top = node.parent() == doc;
        switch (node.type()) {
            case pugi::node_element:
                if (top && ++roots > 1) return false;
                if (!elementHolds(node)) return false;
                break;
            case pugi::node_pcdata: {
                if (top) {
                    // Text outside the root may only be spaces.
                    if (!onlySpaces(node.value())) return false;
                    break;
                }
                const std::string_view text = node.value();
                // "]]>" may not stand in text, and references must be well-formed, since pugixml
                // leaves them undecoded.
                if (text.find("]]>") != std::string_view::npos || !references(text, nullptr)) return false;
                break;
            }
            case pugi::node_cdata:
                if (top) return false;
                break;
            case pugi::node_comment: {
                const std::string_view text = node.value();
                // A comment may not hold "--" or end in '-', as <!--a---> does with its text a-.
                if (text.find("--") != std::string_view::npos || (!text.empty() && text.back() == '-'))
                    return false;
                break;
            }
            default:  // instructions, declarations, document types: expat's to judge
                return false;
        }
        // A pre-order walk without recursion: go to the first child, else to the next sibling of
        // the nearest ancestor that has one; climbing back to doc ends the walk.
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node != doc && !node.next_sibling()) node = node.parent();
        node = node == doc ? pugi::xml_node() : node.next_sibling();
    }
    // A part with no root element fails too.
    return roots == 1;
}

}  // namespace

bool loadVouched(pugi::xml_document& doc, std::string_view xml) {
    // One UTF-8 byte order mark is allowed before the declaration.
    if (xml.substr(0, 3) == "\xEF\xBB\xBF") xml.remove_prefix(3);
    const std::size_t declaration = declarationLength(xml);
    if (declaration == kDeclined) return false;
    xml.remove_prefix(declaration);
    // pugixml would drop a second byte order mark, which is text before the root.
    if (xml.substr(0, 3) == "\xEF\xBB\xBF") return false;
    if (!allXmlCharacters(xml)) return false;
    // Whatever closes a document ends in '>'; pugixml's fragment mode would let a last '<' go.
    std::size_t last = xml.size();
    while (last > 0 && isSpace(xml[last - 1])) --last;
    if (last == 0 || xml[last - 1] != '>') return false;
    // parse_escapes is left out, so references stay raw in values and text for references() to
    // judge; parse_eol turns \r\n and a lone \r into \n, as XML does.
    constexpr unsigned kOptions = pugi::parse_cdata | pugi::parse_eol | pugi::parse_wconv_attribute |
                                  pugi::parse_ws_pcdata | pugi::parse_comments | pugi::parse_pi |
                                  pugi::parse_doctype | pugi::parse_declaration |
                                  pugi::parse_fragment;  // keeps text outside the root, to be judged
    // load_buffer parses its own copy, so the part is left unchanged.
    if (!doc.load_buffer(xml.data(), xml.size(), kOptions, pugi::encoding_utf8)) return false;
    return nodesHold(doc);
}

// Appends to out without clearing it; on a malformed reference it returns false with out partly
// filled.
bool decodeReferences(std::string_view raw, std::string& out) {
    return references(raw, &out);
}

}  // namespace spreadsheet::xml
