// Small helpers for reading package XML with pugixml, the same for Transitional and Strict.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace spreadsheet::xml {

// Parses xml into doc; on failure throws Error "<file>: <part>: line N: <problem>".
void loadXml(pugi::xml_document& doc, std::string_view xml, const std::string& path, const std::string& part,
             unsigned options = pugi::parse_default);

// The line of byte offset at in xml, 1-based.
std::uint64_t lineNumber(std::string_view xml, std::size_t at);
// "line N" of byte offset at in xml.
std::string lineOf(std::string_view xml, std::size_t at);

// The local name of a qualified name: "sheet" for "x:sheet".
std::string_view localName(std::string_view qualified);

// The first element under parent whose local name is name, or a null node.
pugi::xml_node childByLocalName(const pugi::xml_node& parent, std::string_view name);

// The last segment of a relationship type URI: "worksheet" for ".../relationships/worksheet".
std::string_view lastSegment(std::string_view uri);

// The attribute of node whose local name is name ("r:id" and "id" in any namespace alike),
// preferring one with a prefix when name is "id".
pugi::xml_attribute attributeByLocalName(const pugi::xml_node& node, std::string_view name);

}  // namespace spreadsheet::xml
