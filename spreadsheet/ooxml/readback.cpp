/*
 * Reads a comments part or a threaded-comments part back with expat and collects, for each
 * comment, its cell reference, its text and, for threads, its mentions into a ReadBack. readBack
 * puts one Reader behind the three handlers, and they share it. onStart tracks the open elements
 * by local name and chooses, from depth and parent, whose character data is taken. onText gathers
 * that data and onEnd decodes it and closes the item. The threads flag only changes which depths
 * and names are matched.
 */
#include "spreadsheet/ooxml/readback.h"

#include <algorithm>
#include <cstring>

#include "spreadsheet/ooxml/expaterror.h"
#include "spreadsheet/ooxml/xml.h"
#include "spreadsheet/ooxml/xstring.h"

namespace spreadsheet::ooxml {
namespace {

// The reading state: which elements are open, by local name, and whether text is being taken.
struct Reader {
    XML_Parser parser = nullptr;
    bool threads = false;
    ReadBack out;
    std::vector<std::string> names;  // local names of the open elements; the first depth are in use
    std::size_t depth = 0;
    ReadBackItem* item = nullptr;
    bool sawText = false;  // the item's first <text> has been met
    bool runHasT = false;  // the current run's first <t> has been met
    int taking = 0;        // depth of the element whose text is taken; 0 when none
    std::string raw;       // the text taken, escapes not yet decoded

    std::string_view parent() const {
        return depth > 0 ? std::string_view(names[depth - 1]) : std::string_view();
    }
};

// Matches by local name, so a prefixed attribute such as "x:ref" also answers to "ref", and the
// first match wins; expat passes names and values as alternating pairs ending in null.
const char* attribute(const XML_Char** atts, std::string_view name) {
    for (; atts[0]; atts += 2) {
        if (localName(atts[0]) == name) return atts[1];
    }
    return nullptr;
}

// Takes plain decimal digits only, at most nine, so the value stays below 10^9; "12" gives 12,
// while "1e3", "-4", an empty value or a null pointer give -1.
long number(const char* v) {
    if (!v || !*v || std::strlen(v) > 9) return -1;
    long n = 0;
    for (; *v; ++v) {
        if (*v < '0' || *v > '9') return -1;
        n = n * 10 + (*v - '0');
    }
    return n;
}

void finishItem(Reader& r) {
    r.item = nullptr;
}

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** atts) {
    Reader& r = *static_cast<Reader*>(data);
    const std::string_view local = localName(name);
    const std::size_t depth = r.depth + 1;
    if (!r.threads) {
        // A note is a <comment> child of <commentList> at depth 3. Only its first <text> is read,
        // and taking = -1 marks being inside that <text> before any element's text is taken.
        if (depth == 3 && local == "comment" && r.parent() == "commentList") {
            r.item = &r.out.items.emplace_back();
            const char* ref = attribute(atts, "ref");
            r.item->ref = ref ? ref : "";
            r.sawText = false;
            r.raw.clear();
        } else if (depth == 4 && local == "text" && r.item && r.parent() == "comment" && !r.sawText) {
            r.sawText = true;
            r.taking = -1;  // inside the note's text: its <t> are taken
        } else if (r.taking == -1 && local == "t" && depth == 5) {
            r.taking = static_cast<int>(depth);
        } else if (r.taking == -1 && local == "r" && depth == 5) {
            r.runHasT = false;
        } else if (r.taking == -1 && local == "t" && depth == 6 && r.parent() == "r" && !r.runHasT) {
            r.runHasT = true;
            r.taking = static_cast<int>(depth);
        }
    } else {
        if (depth == 2 && local == "threadedComment") {
            r.item = &r.out.items.emplace_back();
            const char* ref = attribute(atts, "ref");
            r.item->ref = ref ? ref : "";
            r.sawText = false;
            r.raw.clear();
        } else if (depth == 3 && local == "text" && r.item && !r.sawText) {
            r.sawText = true;
            r.taking = static_cast<int>(depth);
        } else if (depth == 4 && local == "mention" && r.item && r.parent() == "mentions") {
            r.item->mentions.emplace_back(number(attribute(atts, "startIndex")),
                                          number(attribute(atts, "length")));
        }
    }
    // names only grows, so entries past depth may hold stale names; parent() reads only below
    // depth.
    if (r.names.size() < depth) r.names.resize(depth);
    r.names[depth - 1].assign(local);
    r.depth = depth;
}

void XMLCALL onEnd(void* data, const XML_Char*) {
    Reader& r = *static_cast<Reader*>(data);
    // This is the closing element's own depth, read before the decrement.
    const int depth = static_cast<int>(r.depth--);
    if (r.taking == depth) {
        // Each <t> is a text of its own: its escapes do not run on into the next one's.
        if (r.item) r.item->text += decodeXstring(r.raw);
        r.raw.clear();
        // Notes return to -1 because their enclosing <text> is still open; threads take one
        // element only, so they stop.
        r.taking = r.threads ? 0 : -1;
    }
    if (!r.threads) {
        // At depth 4 with taking at -1 this can only be the note's </text>, since its <t> and <r>
        // lie deeper.
        if (depth == 4 && r.taking == -1) r.taking = 0;  // </text>
        if (depth == 3) finishItem(r);
    } else if (depth == 2) {
        finishItem(r);
    }
}

void XMLCALL onText(void* data, const XML_Char* s, int length) {
    Reader& r = *static_cast<Reader*>(data);
    // Only text directly inside the taken element counts; text nested in its children arrives at a
    // greater depth and is dropped.
    if (r.taking > 0 && static_cast<int>(r.depth) == r.taking)
        r.raw.append(s, static_cast<std::size_t>(length));
}

ReadBack readBack(std::string_view xml, bool threads) {
    ExpatParser parser;
    Reader r;
    r.parser = parser;
    r.threads = threads;
    XML_SetUserData(parser, &r);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    // XML_Parse takes an int length, so the data goes in 1 GiB pieces with last set on the final
    // one; an empty part is a single call with zero bytes.
    constexpr std::size_t kPiece = std::size_t(1) << 30;
    for (std::size_t at = 0;;) {
        const std::size_t n = std::min(kPiece, xml.size() - at);
        const bool last = at + n == xml.size();
        if (XML_Parse(parser, xml.data() + at, static_cast<int>(n), last) != XML_STATUS_OK) {
            // Items read so far are kept. problemRef names the comment in progress, or stays empty
            // if none had begun.
            r.out.problem = describeExpatError(parser, xml);
            if (!r.out.items.empty()) r.out.problemRef = r.out.items.back().ref;
            break;
        }
        at += n;
        if (last) break;
    }
    return std::move(r.out);
}

}  // namespace

ReadBack readBackNotes(std::string_view xml) {
    return readBack(xml, false);
}

ReadBack readBackThreads(std::string_view xml) {
    return readBack(xml, true);
}

}  // namespace spreadsheet::ooxml
