/*
 * Loads part XML with pugixml and turns a failure into a message naming the file, the part and,
 * where pugixml gives an offset, a line. It also finds elements and attributes by local name, so
 * the prefix a writer chose does not matter. loadXml refuses UTF-16 before parsing; after a
 * failure it takes a line from pugixml's byte offset with lineNumber and a wording from problem.
 */
#include "spreadsheet/xml/xml.h"

#include <algorithm>

#include "spreadsheet/error/error.h"

namespace spreadsheet::xml {
namespace {

// Statuses not listed here get the general wording.
const char* problem(pugi::xml_parse_status status) {
    switch (status) {
        case pugi::status_out_of_memory:
            return "out of memory";
        case pugi::status_unrecognized_tag:
            return "unrecognised markup";
        case pugi::status_bad_pi:
            return "bad processing instruction";
        case pugi::status_bad_comment:
            return "bad XML comment";
        case pugi::status_bad_cdata:
            return "bad CDATA section";
        case pugi::status_bad_doctype:
            return "bad document type declaration";
        case pugi::status_bad_pcdata:
            return "bad character data";
        case pugi::status_bad_start_element:
            return "bad start tag";
        case pugi::status_bad_attribute:
            return "bad attribute";
        case pugi::status_bad_end_element:
            return "bad end tag";
        case pugi::status_end_element_mismatch:
            return "start and end tags do not match";
        case pugi::status_no_document_element:
            return "no root element";
        default:
            return "not well-formed XML";
    }
}

}  // namespace

std::uint64_t lineNumber(std::string_view xml, std::size_t at) {
    // An offset past the end is clamped, so it counts every line: "a\nb" with at 10 gives 2.
    at = std::min(at, xml.size());
    return 1 + static_cast<std::uint64_t>(
                   std::count(xml.begin(), xml.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

std::string lineOf(std::string_view xml, std::size_t at) {
    return "line " + std::to_string(lineNumber(xml, at));
}

void loadXml(pugi::xml_document& doc, std::string_view xml, const std::string& path, const std::string& part,
             unsigned options) {
    // A UTF-16 byte order mark in either byte order. The buffer goes to pugixml as UTF-8, so such
    // a part is refused by name instead of failing as unreadable markup.
    if (xml.size() >= 2 &&
        ((xml[0] == '\xFF' && xml[1] == '\xFE') || (xml[0] == '\xFE' && xml[1] == '\xFF'))) {
        detail::fail(path, {.part = part}, "UTF-16 encoded XML is not supported");
    }
    pugi::xml_parse_result r = doc.load_buffer(xml.data(), xml.size(), options, pugi::encoding_utf8);
    if (r) return;
    const auto at = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, r.offset));
    std::string what;
    if (r.status == pugi::status_no_document_element) {
        // A part without a single '<' holds no markup at all, which is told apart from markup
        // without an element.
        what = xml.find('<') == std::string_view::npos ? "the part holds no XML" : "no root element";
        detail::fail(path, {.part = part}, what);
    }
    // Only white space after the failing byte means the data was cut short: for "<a><b>" the
    // message says end of data rather than the status's wording.
    const bool atEnd =
        at + 1 >= xml.size() || xml.find_first_not_of(" \t\r\n", at + 1) == std::string_view::npos;
    what = (atEnd && r.status != pugi::status_out_of_memory) ? "unexpected end of data" : problem(r.status);
    detail::fail(path, {.part = part, .line = lineNumber(xml, at)}, what);
}

pugi::xml_node childByLocalName(const pugi::xml_node& parent, std::string_view name) {
    for (pugi::xml_node c : parent.children()) {
        // Text, comments and other non-element children are passed over.
        if (c.type() == pugi::node_element && localName(c.name()) == name) return c;
    }
    return {};
}

std::string_view localName(std::string_view qualified) {
    std::size_t colon = qualified.rfind(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

std::string_view lastSegment(std::string_view uri) {
    std::size_t slash = uri.find_last_of("/#");
    return slash == std::string_view::npos ? uri : uri.substr(slash + 1);
}

pugi::xml_attribute attributeByLocalName(const pugi::xml_node& node, std::string_view name) {
    pugi::xml_attribute plain;
    for (pugi::xml_attribute a : node.attributes()) {
        std::string_view q = a.name();
        if (localName(q) != name) continue;
        // A prefixed match is returned at once; among plain ones the last is kept. So for id="1"
        // r:id="rId2" the result is r:id, in either order.
        if (q.size() != name.size()) return a;  // prefixed: r:id, not a plain id
        plain = a;
    }
    return plain;
}

}  // namespace spreadsheet::xml
