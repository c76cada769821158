// pugixml with the checks it leaves out, for reading back what this program wrote.
//
// pugixml is several times faster than expat but lenient: it takes undefined entities, "--" in a
// comment, an attribute given twice, bytes that are no characters, text after the root. loadVouched
// loads a document with pugixml and then checks what pugixml lets pass, so that a document it
// vouches for is one expat takes, and reads the same. Where it cannot be as sure (a document type,
// a processing instruction, a name outside ASCII, a declaration other than version 1.0 in UTF-8)
// it declines, as it does for every fault: the caller then asks expat, for the verdict and its words.
#pragma once

#include <pugixml.hpp>

#include <string>
#include <string_view>

namespace spreadsheet::xml {

// True when xml (UTF-8) is well-formed and doc holds it. Texts and attribute values keep their
// references undecoded (decode them with decodeReferences); line ends are normalised, and each
// white-space character of an attribute value is a space, as an XML reader makes them.
// False when the document is not well-formed or the checks cannot say; doc is then unspecified.
bool loadVouched(pugi::xml_document& doc, std::string_view xml);

// Appends raw with its references decoded (the five predefined entities and character references
// to XML characters) to out; false when a reference is malformed or refers to anything else.
bool decodeReferences(std::string_view raw, std::string& out);

}  // namespace spreadsheet::xml
