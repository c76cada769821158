/*
 * Scans raw XML tag by tag and records byte offsets, so that callers can splice ranges of the
 * original text. next steps over character data, comments, CDATA, processing instructions and the
 * document type, then fills the caller's XmlTag with one start or end tag. A stack of open names,
 * held as views into the scanned text, checks that end tags match and gives each tag its depth. At
 * the end of input, next checks that nothing is left open and that a root was seen. Every problem
 * goes through failAt or detail::fail.
 */
#include "spreadsheet/ooxml/tagscan.h"

#include "spreadsheet/document.h"
#include "spreadsheet/ooxml/xml.h"

namespace spreadsheet::ooxml {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A letter, '_', ':' or any byte beyond ASCII: what an element or attribute name starts with.
bool canStartName(char c) {
    // The cast makes the bytes of multi-byte UTF-8 compare as 0x80 and above rather than as
    // negative values.
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u == ':' || u >= 0x80;
}

}  // namespace

const XmlAttribute* XmlTag::attribute(std::string_view name) const {
    for (const XmlAttribute& a : attributes) {
        if (a.name == name) return &a;
    }
    return nullptr;
}

XmlTagScanner::XmlTagScanner(std::string_view xml, const std::string& path, const std::string& part)
    : xml_(xml), path_(path), part_(part) {
    // These are the UTF-16 little- and big-endian byte-order marks; a UTF-8 byte-order mark is not
    // '<', so it is stepped over as text.
    if (xml_.starts_with("\xFF\xFE") || xml_.starts_with("\xFE\xFF"))
        detail::fail(path_, part_ + ": UTF-16 encoded XML is not supported");
}

void XmlTagScanner::failAt(std::size_t at, const std::string& what) const {
    detail::fail(path_, part_ + ": " + lineOf(xml_, at) + ": " + what);
}

// Returns the offset just past token; endOf(4, "-->") on "<!--x-->" gives 8.
std::size_t XmlTagScanner::endOf(std::size_t from, std::string_view token) const {
    const std::size_t e = xml_.find(token, from);
    if (e == std::string_view::npos) failAt(from, "unexpected end of data");
    return e + token.size();
}

bool XmlTagScanner::next(XmlTag& tag) {
    const std::string_view s = xml_;
    std::size_t i = at_;
    while (i < s.size()) {
        // Character data is skipped up to the next '<', or to the end of the text.
        if (s[i] != '<') {
            const std::size_t lt = s.find('<', i);
            i = lt == std::string_view::npos ? s.size() : lt;
            continue;
        }
        const std::string_view rest = s.substr(i);
        if (rest.starts_with("<!--")) {
            i = endOf(i + 4, "-->");
            continue;
        }
        if (rest.starts_with("<![CDATA[")) {
            i = endOf(i + 9, "]]>");
            continue;
        }
        if (rest.starts_with("<?")) {
            i = endOf(i + 2, "?>");
            continue;
        }
        if (rest.starts_with("<!")) {
            // A document type, perhaps with an internal subset in brackets.
            int brackets = 0;
            std::size_t k = i + 2;
            for (; k < s.size(); ++k) {
                if (s[k] == '[')
                    ++brackets;
                else if (s[k] == ']')
                    --brackets;
                else if (s[k] == '>' && brackets <= 0)
                    break;
            }
            if (k >= s.size()) failAt(i, "unexpected end of data");
            i = k + 1;
            continue;
        }

        tag.begin = i;
        tag.closing = rest.starts_with("</");
        const std::size_t nameBegin = i + (tag.closing ? 2 : 1);
        // The name begins after "</" or "<", and a digit, a space or the end of the text there is
        // refused.
        if (nameBegin >= s.size() || !canStartName(s[nameBegin]))
            failAt(i, tag.closing ? "bad end tag" : "unrecognised markup");
        std::size_t nameEnd = nameBegin;
        // The name runs up to white space, '>' or '/', so "<a/>" has the name "a".
        while (nameEnd < s.size() && !isSpace(s[nameEnd]) && s[nameEnd] != '>' && s[nameEnd] != '/')
            ++nameEnd;
        tag.nameEnd = nameEnd;
        tag.qname = s.substr(nameBegin, nameEnd - nameBegin);
        tag.local = localName(tag.qname);
        tag.attributes.clear();
        tag.selfClosing = false;

        if (tag.closing) {
            // Anything between an end tag's name and its '>' is passed over.
            tag.end = endOf(nameEnd, ">");
            tag.close = tag.end - 1;
            if (open_.empty()) failAt(i, "end tag without start tag");
            if (open_.back() != tag.qname) failAt(i, "start and end tags do not match");
            // An end tag takes its start tag's depth, which is the stack size before the pop.
            tag.depth = open_.size();
            open_.pop_back();
            at_ = tag.end;
            return true;
        }

        // A start tag: find its end, honouring quoted attribute values.
        std::size_t k = nameEnd;
        // Quoted text is stepped over as a whole, so a '>' inside a value does not end the tag.
        while (k < s.size() && s[k] != '>') {
            if (s[k] == '"' || s[k] == '\'') {
                const std::size_t close = s.find(s[k], k + 1);
                if (close == std::string_view::npos) failAt(k, "unexpected end of data");
                k = close + 1;
                continue;
            }
            if (!isSpace(s[k]) && s[k] != '/') {
                // name = "value"
                const std::size_t an = k;
                while (k < s.size() && !isSpace(s[k]) && s[k] != '=' && s[k] != '>') ++k;
                const std::string_view name = s.substr(an, k - an);
                while (k < s.size() && (isSpace(s[k]) || s[k] == '=')) ++k;
                if (k >= s.size() || (s[k] != '"' && s[k] != '\'')) failAt(an, "bad attribute");
                const std::size_t close = s.find(s[k], k + 1);
                if (close == std::string_view::npos) failAt(k, "unexpected end of data");
                // The offsets leave out the quotes: for name="v" starting at offset 10, valueBegin
                // is 16 and valueEnd is 17.
                tag.attributes.push_back({name, k + 1, close});
                k = close + 1;
                continue;
            }
            ++k;
        }
        if (k >= s.size()) failAt(i, "unexpected end of data");
        tag.close = k;
        tag.end = k + 1;
        // The loops above leave a trailing '/' in place, so the byte before '>' tells a
        // self-closing tag.
        tag.selfClosing = s[k - 1] == '/';
        // A start tag with nothing open is a root, so "<a/><b/>" is refused at "<b/>".
        if (open_.empty()) {
            if (sawRoot_) failAt(i, "more than one root element");
            sawRoot_ = true;
        }
        // A self-closing element gets a depth but is not pushed, because no end tag will pop it;
        // "<a><b/></a>" gives depths 1, 2 and 1.
        tag.depth = open_.size() + 1;
        if (!tag.selfClosing) open_.push_back(tag.qname);
        at_ = tag.end;
        return true;
    }
    // At the end of input the part is refused if elements are still open or if no root was seen.
    // The message tells text with no '<' at all from markup that holds no element.
    at_ = s.size();
    if (!open_.empty()) failAt(s.size(), "unexpected end of data");
    if (!sawRoot_) {
        detail::fail(
            path_, part_ + ": " +
                       (s.find('<') == std::string_view::npos ? "the part holds no XML" : "no root element"));
    }
    return false;
}

}  // namespace spreadsheet::ooxml
