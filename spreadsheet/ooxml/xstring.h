// Text escapes of workbook XML: the _xHHHH_ escapes of shared and comment strings, and the
// XML character escapes, in both directions. All text is UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace spreadsheet::ooxml {

// Appends raw XML character data (the text between tags, entities not yet decoded) to out:
// entity and character references decoded and line ends normalised as an XML parser does.
void appendXmlText(std::string& out, std::string_view raw);

// Decodes _xHHHH_ escapes: _x005F_ is a literal underscore, two escapes forming a UTF-16
// surrogate pair make one character, a lone surrogate becomes U+FFFD.
std::string decodeXstring(std::string_view text);

// Escapes text for a <t> element: & < > as entities; CR and characters XML 1.0 cannot carry
// as _xHHHH_; an underscore that would otherwise read as the start of an escape as _x005F_.
// Invalid UTF-8 becomes U+FFFD.
void appendEscapedText(std::string& out, std::string_view text);

// Whether text begins or ends with white space that XML would not keep without xml:space.
bool needsPreserve(std::string_view text);

}  // namespace spreadsheet::ooxml
