// Walks the tags of a comments or threaded-comments part where it lies, for parts that are
// rewritten by splicing raw byte ranges (which a DOM parser does not give back). Text, comments,
// CDATA sections, processing instructions and the document type are stepped over. The walk
// checks the structure itself: every end tag closes the element open, nothing is cut off, and
// there is one root element; a break throws Error "<file>: <part>: line N: <problem>".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace spreadsheet::ooxml {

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

class XmlTagScanner {
  public:
    // path and part name the file and the part in errors.
    XmlTagScanner(std::string_view xml, const std::string& path, const std::string& part);

    // The next tag; false at the end of the part, once the structure is known to be whole.
    bool next(XmlTag& tag);

    [[noreturn]] void failAt(std::size_t at, const std::string& what) const;

  private:
    std::size_t endOf(std::size_t from, std::string_view token) const;

    std::string_view xml_;
    const std::string& path_;
    const std::string& part_;
    std::size_t at_ = 0;
    std::vector<std::string_view> open_;  // names of the open elements
    bool sawRoot_ = false;
};

}  // namespace spreadsheet::ooxml
