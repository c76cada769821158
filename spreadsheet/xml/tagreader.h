// Walks the tags of a comments or threaded-comments part where they lie, for parts that are
// rewritten by splicing raw byte ranges. expat judges the part as any XML reader would (matching
// tags, attributes, entities, one root, legal characters) and reports each tag with its byte
// positions; a part it refuses throws Error "<file>: <part>: line N, column M: <problem>".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/error/error.h"
#include "spreadsheet/xml/xstring.h"

namespace spreadsheet::xml {

struct XmlAttribute {
    std::string_view name;                     // as written ("xml:space")
    std::size_t valueBegin = 0, valueEnd = 0;  // the raw value, between its quotes
};

struct XmlTag {
    std::size_t begin = 0;                 // its '<'
    std::size_t nameEnd = 0;               // just after its name
    std::size_t close = 0;                 // its '>' (a start tag ending in "/>": the '/' is at close - 1)
    std::size_t end = 0;                   // just after its '>'
    std::string_view qname;                // "x:comment"
    std::string_view local;                // "comment"
    bool closing = false;                  // </name>
    bool selfClosing = false;              // <name/>
    std::size_t depth = 0;                 // of the element: 1 for the root
    std::vector<XmlAttribute> attributes;  // of a start tag

    // The attribute named name (as written), or null.
    const XmlAttribute* attribute(std::string_view name) const;
};

class XmlTagReader {
  public:
    // xml must be UTF-8 (a part in another encoding is converted first); path and part name the
    // file and the part in errors.
    XmlTagReader(std::string_view xml, const std::string& path, const std::string& part);

    // Calls onTag(tag) for every start and end tag in part order (an empty-element tag once, as a
    // start tag with selfClosing set). onTag may throw (failAt); the walk stops there.
    template <typename Fn>
    void read(Fn&& onTag) {
        walk([](void* fn, const XmlTag& tag) { (*static_cast<Fn*>(fn))(tag); }, &onTag);
    }

    // The general entities the part's document type declares, for decoding its text.
    const XmlEntities& entities() const { return entities_; }

    [[noreturn]] void failAt(std::size_t at, const std::string& what) const;

  private:
    void walk(void (*onTag)(void*, const XmlTag&), void* context);

    std::string_view xml_;
    const std::string& path_;
    const std::string& part_;
    XmlEntities entities_;
};

// The place of byte offset at in UTF-8 xml, a part of the workbook: its line and column, both
// 1-based; a column counts characters.
ErrorPlace placeOf(std::string part, std::string_view xml, std::size_t at);

}  // namespace spreadsheet::xml
