// Text escapes of workbook XML: the _xHHHH_ escapes of shared and comment strings, and the
// XML character escapes, in both directions. All text is UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace spreadsheet::xml {

// The general entities a part's document type declares: name, then replacement text.
using XmlEntities = std::map<std::string, std::string, std::less<>>;

// Appends raw XML character data (the text between tags, entities not yet decoded) to out:
// entity and character references decoded and line ends normalised as an XML parser does.
// With sourceAt, one entry is appended for every byte appended to out: the offset in raw where
// the character it belongs to begins (a reference or a CR LF pair counts as one character).
// References to entities are expanded from entities; an entity not there stays as written.
void appendXmlText(std::string& out, std::string_view raw, std::vector<std::uint32_t>* sourceAt = nullptr,
                   const XmlEntities* entities = nullptr);

// Decodes _xHHHH_ escapes: _x005F_ is a literal underscore, two escapes forming a UTF-16
// surrogate pair make one character, a lone surrogate becomes U+FFFD.
// With sourceAt, one entry for every byte of the result: the offset in text where the
// character it belongs to begins (an escape or a pair of escapes counts as one character).
std::string decodeXstring(std::string_view text, std::vector<std::uint32_t>* sourceAt = nullptr);

// Escapes text for a <t> element: & < > as entities; CR and characters XML 1.0 cannot carry
// as _xHHHH_; an underscore that would otherwise read as the start of an escape as _x005F_.
// Invalid UTF-8 becomes U+FFFD.
void appendEscapedText(std::string& out, std::string_view text);

// Whether appendEscapedText would append text as it is (valid UTF-8 without anything to escape).
bool escapesAsItself(std::string_view text);

// Whether text begins or ends with white space that XML would not keep without xml:space.
bool needsPreserve(std::string_view text);

}  // namespace spreadsheet::xml

namespace spreadsheet::xml {

// The text of an element whose raw content (between its tags) is raw: character data decoded
// as an XML parser does (CDATA sections kept, comments and processing instructions left out),
// then the _xHHHH_ escapes. With rawAt, rawAt[k] is the offset in raw where the character
// holding byte k of the text begins, and rawAt[text size] is raw.size().
std::string decodeContent(std::string_view raw, std::vector<std::uint32_t>* rawAt = nullptr,
                          const XmlEntities* entities = nullptr);

// Whether raw content is its own text: no reference, markup, CR or _xHHHH_ escape in it. Most
// comment text is, and then decoding is a copy.
bool readsAsItself(std::string_view raw);

// One stretch of an element's new text: bytes [begin, end) of its old text, or inserted text.
struct ContentPiece {
    std::uint32_t begin = 0, end = 0;
    std::string_view inserted;
    bool kept = true;
};

// The new raw content of an element whose old raw content is raw (decoded with rawAt): kept
// stretches keep their raw bytes (escapes, references and line ends as they were written);
// inserted text is escaped. Falls back to escaping the whole newText when splicing would not
// read back as newText (a reference cut through, kept text joined into "]]>").
std::string spliceContent(std::string_view raw, const std::vector<std::uint32_t>& rawAt,
                          const std::vector<ContentPiece>& pieces, const std::string& newText,
                          const XmlEntities* entities = nullptr);
// The same, appended to out.
void appendSplicedContent(std::string& out, std::string_view raw, const std::vector<std::uint32_t>& rawAt,
                          const std::vector<ContentPiece>& pieces, std::string_view newText,
                          const XmlEntities* entities = nullptr);

}  // namespace spreadsheet::xml
