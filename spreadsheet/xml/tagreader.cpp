/*
 * Drives expat over a whole part and hands the caller each start and end tag as an XmlTag whose
 * fields are byte offsets into the caller's buffer, so text can later be spliced by range. A Walk
 * carries the parser, the buffer, the callback and any thrown exception or refusal between expat's
 * C callbacks and walk(). After parsing, walk rethrows the callback's exception first, then a
 * refusal, then expat's own error. Internal general entities without markup are kept in the
 * reader's entity table. The error helpers turn expat's codes, or the byte where it stopped, into
 * plain words, and placeOf turns a byte offset into a line and column.
 */
#include "spreadsheet/xml/tagreader.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <random>

#include "spreadsheet/error/error.h"
#include "spreadsheet/text/ascii.h"
#include "spreadsheet/xml/expaterror.h"
#include "spreadsheet/xml/xml.h"

namespace spreadsheet::xml {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The attributes of a start tag expat has accepted, where their values lie: from just after the
// name to the tag's '>'.
void findAttributes(std::string_view xml, std::size_t at, std::size_t close, std::vector<XmlAttribute>& out) {
    // Cleared first because the same XmlTag, and so the same vector, is reused for every tag.
    out.clear();
    while (at < close) {
        if (isSpace(xml[at])) {
            ++at;
            continue;
        }
        // Since expat has accepted the tag, a '/' outside quotes can only begin "/>".
        if (xml[at] == '/' || xml[at] == '>') break;
        const std::size_t nameBegin = at;
        while (at < close && !isSpace(xml[at]) && xml[at] != '=') ++at;
        const std::string_view name = xml.substr(nameBegin, at - nameBegin);
        while (at < close && xml[at] != '"' && xml[at] != '\'') ++at;
        if (at >= close) break;
        // Only the opening quote character ends the value, so in a="x'y" the apostrophe stays
        // inside it.
        const std::size_t valueEnd = xml.find(xml[at], at + 1);
        if (valueEnd == std::string_view::npos || valueEnd > close) break;
        // Offsets of the raw value between its quotes; references in it are not decoded here.
        out.push_back({name, at + 1, valueEnd});
        at = valueEnd + 1;
    }
}

// What the walk shares with expat's callbacks.
struct Walk {
    XML_Parser parser;
    std::string_view xml;
    XmlEntities* entities;
    void (*onTag)(void*, const XmlTag&);
    void* context;
    XmlTag tag;
    std::size_t depth = 0;
    bool sawRoot = false;
    // An exception from onTag, held here so it does not unwind through expat's C frames.
    std::exception_ptr error;
    std::string refusal;  // a problem found in a callback, with its byte offset
    std::size_t refusalAt = 0;

    // Only the first problem is kept. Stopping the parser makes XML_Parse return an error, which
    // walk reports as this refusal instead.
    void refuse(std::size_t at, std::string what) {
        if (error || !refusal.empty()) return;
        refusal = std::move(what);
        refusalAt = at;
        XML_StopParser(parser, XML_FALSE);
    }
    // Once stopped, expat can still call handlers already under way; this guard keeps onTag from
    // seeing any tag after the stop.
    void emit() {
        if (error || !refusal.empty()) return;
        try {
            onTag(context, tag);
        } catch (...) {
            error = std::current_exception();
            XML_StopParser(parser, XML_FALSE);
        }
    }
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char**) {
    Walk& w = *static_cast<Walk*>(data);
    // Lets walk tell a part with no element apart from one that ended early.
    w.sawRoot = true;
    const auto begin = static_cast<std::size_t>(XML_GetCurrentByteIndex(w.parser));
    const auto count = static_cast<std::size_t>(XML_GetCurrentByteCount(w.parser));
    // Counted before any refusal so that onEnd's decrement stays paired with it.
    ++w.depth;
    // A byte count of 0 means the element came from an entity's replacement text, so it has no
    // bytes in the part to point at.
    if (count == 0) {
        w.refuse(begin, "an element inside an entity, which comments cannot hold");
        return;
    }
    XmlTag& tag = w.tag;
    tag.begin = begin;
    tag.end = begin + count;
    tag.close = tag.end - 1;
    tag.closing = false;
    // For <a/> at offset 0: count 4, end 4, close 3, and the '/' at 2 marks it self-closing.
    tag.selfClosing = w.xml[tag.close - 1] == '/';
    // The text is viewed from the buffer, with only the length taken from expat, so qname points
    // into the part.
    tag.qname = w.xml.substr(begin + 1, std::strlen(name));
    tag.nameEnd = begin + 1 + tag.qname.size();
    tag.local = localName(tag.qname);
    tag.depth = w.depth;
    findAttributes(w.xml, tag.nameEnd, tag.close, tag.attributes);
    w.emit();
}

void XMLCALL onEnd(void* data, const XML_Char* name) {
    Walk& w = *static_cast<Walk*>(data);
    // The post-decrement gives the end tag its element's depth: the root's end tag reports 1 and
    // leaves depth at 0.
    const std::size_t depth = w.depth--;
    const auto count = static_cast<std::size_t>(XML_GetCurrentByteCount(w.parser));
    if (count == 0) return;  // the end of an empty-element tag, reported with its start
    XmlTag& tag = w.tag;
    tag.begin = static_cast<std::size_t>(XML_GetCurrentByteIndex(w.parser));
    tag.end = tag.begin + count;
    tag.close = tag.end - 1;
    tag.closing = true;
    tag.selfClosing = false;
    // The 2 skips "</".
    tag.qname = w.xml.substr(tag.begin + 2, std::strlen(name));
    tag.nameEnd = tag.begin + 2 + tag.qname.size();
    tag.local = localName(tag.qname);
    tag.depth = depth;
    tag.attributes.clear();
    w.emit();
}

void XMLCALL onEntity(void* data, const XML_Char* name, int parameter, const XML_Char* value, int length,
                      const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
    Walk& w = *static_cast<Walk*>(data);
    // Parameter entities are skipped as well.
    if (parameter || !value) return;  // external entities are never read
    const std::string_view text(value, static_cast<std::size_t>(length));
    // An entity holding '<' could expand into elements with no bytes in the part, so it is refused
    // where it is declared.
    if (text.find('<') != std::string_view::npos) {
        w.refuse(static_cast<std::size_t>(XML_GetCurrentByteIndex(w.parser)),
                 "the entity \"" + std::string(name) + "\" holds markup, which comments cannot hold");
        return;
    }
    w.entities->emplace(name, text);
}

}  // namespace

// The first match wins; names are compared as written, so "x:id" never matches "id".
const XmlAttribute* XmlTag::attribute(std::string_view name) const {
    for (const XmlAttribute& a : attributes) {
        if (a.name == name) return &a;
    }
    return nullptr;
}

XmlTagReader::XmlTagReader(std::string_view xml, const std::string& path, const std::string& part)
    : xml_(xml), path_(path), part_(part) {
    // A UTF-16 byte order mark, little- or big-endian, is refused before any parse.
    if (xml_.starts_with("\xFF\xFE") || xml_.starts_with("\xFE\xFF"))
        detail::fail(path_, {.part = part_}, "UTF-16 encoded XML is not supported");
}

void XmlTagReader::failAt(std::size_t at, const std::string& what) const {
    detail::fail(path_, placeOf(part_, xml_, at), what);
}

void XmlTagReader::walk(void (*onTag)(void*, const XmlTag&), void* context) {
    // A part without any '<' is reported plainly rather than in expat's words.
    if (xml_.find('<') == std::string_view::npos)
        detail::fail(path_, {.part = part_}, "the part holds no XML");
    ExpatParser parser;
    // The positional initialization follows the field order of Walk.
    Walk w{parser, xml_, &entities_, onTag, context, {}, 0, false, {}, {}, 0};
    XML_SetUserData(parser, &w);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetEntityDeclHandler(parser, onEntity);
    // expat takes an int length: a part beyond that goes in pieces.
    constexpr std::size_t kPiece = std::size_t(1) << 30;
    XML_Status status = XML_STATUS_OK;
    for (std::size_t at = 0; status == XML_STATUS_OK;) {
        const std::size_t n = std::min(kPiece, xml_.size() - at);
        // A 1.5 GiB part goes as a 1 GiB piece, then a 0.5 GiB piece with isFinal set; the break
        // ends the loop after the last piece even when it succeeds.
        const bool last = at + n == xml_.size();
        status = XML_Parse(parser, xml_.data() + at, static_cast<int>(n), last ? XML_TRUE : XML_FALSE);
        at += n;
        if (last) break;
    }
    // Checked before status because a stop from refuse or emit leaves an error status of its own,
    // which would hide the real problem.
    if (w.error) std::rethrow_exception(w.error);
    if (!w.refusal.empty()) failAt(w.refusalAt, w.refusal);
    if (status == XML_STATUS_OK) return;
    // With no start tag, this code means there is no root; after one, the part ended early and
    // expatProblem says so.
    if (XML_GetErrorCode(parser) == XML_ERROR_NO_ELEMENTS && !w.sawRoot)
        detail::fail(path_, {.part = part_}, "no root element");
    detail::fail(path_, expatPlace(parser, part_), expatProblem(parser, xml_));
}

ErrorPlace placeOf(std::string part, std::string_view xml, std::size_t at) {
    // An offset past the end is treated as the end.
    at = std::min(at, xml.size());
    std::size_t line = 1, lineStart = 0;
    for (std::size_t k = 0; k < at; ++k) {
        // \r\n, a lone \r and \n each count as one break: the \r of a pair is passed over and its
        // \n counts.
        if (xml[k] == '\n' || (xml[k] == '\r' && (k + 1 >= xml.size() || xml[k + 1] != '\n'))) {
            ++line;
            lineStart = k + 1;
        }
    }
    std::size_t column = 1;
    for (std::size_t k = lineStart; k < at; ++k) {
        // Only bytes that are not UTF-8 continuation bytes start a character, so "é" (C3 A9) moves
        // the column by one.
        if ((static_cast<unsigned char>(xml[k]) & 0xC0) != 0x80) ++column;
    }
    return {.part = std::move(part), .line = line, .column = column};
}

namespace {

// Plain words for the markup error at byte at, for the codes that say little by themselves.
std::string invalidTokenAt(std::string_view xml, std::size_t at) {
    if (at >= xml.size()) return "unexpected end of data";
    const auto c = static_cast<unsigned char>(xml[at]);
    // at is the '>' of a "]]>" that ends there.
    if (at >= 2 && xml.substr(at - 2, 3) == "]]>") return "\"]]>\" in text";
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
        return std::string("a character XML does not allow (U+00") + text::hexDigit(c >> 4) +
               text::hexDigit(c) + ")";
    }
    if (c >= 0x80) return "a character XML does not allow, or bytes that are not UTF-8";
    // For <a b="x<y">, the text from the last '<' up to at holds one '"', an odd count, so at lies
    // inside a value.
    if (c == '<' && at > 0) {
        // A '<' inside a start tag's quotes: a value with '<' in it, or a quote never closed.
        const std::size_t tag = xml.rfind('<', at - 1);
        if (tag != std::string_view::npos) {
            const std::string_view inside = xml.substr(tag, at - tag);
            const auto quotes = std::count(inside.begin(), inside.end(), '"');
            const auto apostrophes = std::count(inside.begin(), inside.end(), '\'');
            if (quotes % 2 == 1 || apostrophes % 2 == 1)
                return "bad attribute value ('<' in it, or a quote not closed)";
        }
    }
    if (xml.substr(at).starts_with("</") || (at > 0 && xml[at] == '/' && xml[at - 1] == '<'))
        return "end tag without start tag";
    // If no '>' lies between the last '<' and at, then at is inside that tag. An at on or before
    // the name's first byte faults the name; one later in a start tag (not <! or <?) faults an
    // attribute.
    const std::size_t lt = xml.rfind('<', at);
    if (lt != std::string_view::npos && xml.find('>', lt) >= at) {
        const bool end = lt + 1 < xml.size() && xml[lt + 1] == '/';
        const std::size_t name = lt + (end ? 2 : 1);
        if (at <= name) return end ? "bad end tag" : "bad tag name";
        if (end) return "bad end tag (an end tag holds only its name)";
        if (xml[lt + 1] != '!' && xml[lt + 1] != '?') return "bad attribute";
    }
    // Otherwise the byte itself chooses the words.
    if (c == '&') return "bad entity or character reference";
    if (c == '<') return "unrecognised markup";
    return "not well-formed";
}

}  // namespace

unsigned long expatHashSalt() {
    // One salt per process, made once on first use; the initialization of a function-local static
    // is thread-safe.
    static const unsigned long salt = [] {
        std::random_device random;
        // Two draws are combined, the first shifted left by 16 bits.
        const unsigned long s = (static_cast<unsigned long>(random()) << 16) ^ random();
        return s != 0 ? s : 1;  // 0 would ask expat to make one per parser again
    }();
    return salt;
}

std::string describeExpatError(XML_Parser parser, std::string_view xml) {
    // expat counts columns from 0 and lines from 1, hence the +1.
    return "line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ", column " +
           std::to_string(XML_GetCurrentColumnNumber(parser) + 1) + ": " + expatProblem(parser, xml);
}

ErrorPlace expatPlace(XML_Parser parser, std::string part) {
    return {.part = std::move(part),
            .line = XML_GetCurrentLineNumber(parser),
            .column = XML_GetCurrentColumnNumber(parser) + 1};
}

std::string expatProblem(XML_Parser parser, std::string_view xml) {
    const XML_Error code = XML_GetErrorCode(parser);
    // expat gives -1 when it has no position; that is clamped to 0.
    const auto at = static_cast<std::size_t>(std::max<XML_Index>(0, XML_GetCurrentByteIndex(parser)));
    std::string problem;
    switch (code) {
        case XML_ERROR_TAG_MISMATCH:
            problem = "start and end tags do not match";
            break;
        case XML_ERROR_NO_ELEMENTS:
        case XML_ERROR_UNCLOSED_TOKEN:
        case XML_ERROR_PARTIAL_CHAR:
        case XML_ERROR_UNCLOSED_CDATA_SECTION:
            problem = "unexpected end of data";
            break;
        case XML_ERROR_JUNK_AFTER_DOC_ELEMENT:
            // A '<' at the stop means a second element; anything else is text.
            problem = at < xml.size() && xml[at] == '<' ? "more than one root element"
                                                        : "text after the root element";
            break;
        case XML_ERROR_UNDEFINED_ENTITY: {
            // at is the '&'. The name through its ';' is quoted only when it is under 64 bytes, as
            // in undeclared entity "&nbsp;".
            const std::size_t semi = xml.find(';', at);
            problem = "undeclared entity";
            if (semi != std::string_view::npos && semi - at < 64)
                problem += " \"" + std::string(xml.substr(at, semi - at + 1)) + "\"";
            break;
        }
        case XML_ERROR_DUPLICATE_ATTRIBUTE:
            problem = "an attribute given twice";
            break;
        case XML_ERROR_INVALID_TOKEN:
            problem = invalidTokenAt(xml, at);
            break;
        default:
            // Other codes keep expat's own words.
            problem = XML_ErrorString(code);
    }
    return problem;
}

}  // namespace spreadsheet::xml
