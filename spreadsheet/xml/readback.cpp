#include "spreadsheet/xml/readback.h"

#include <algorithm>
#include <cstring>

#include "spreadsheet/xml/expaterror.h"
#include "spreadsheet/xml/vouchedxml.h"
#include "spreadsheet/xml/xml.h"
#include "spreadsheet/xml/xstring.h"

namespace spreadsheet::xml {
namespace {

// What an open element is to the reading (the same roles the part's reader gives them).
enum class Role : std::uint8_t { Other, Root, List, Comment, Text, T, Run, RunT, Thread, Mentions };

struct Reader {
    XML_Parser parser = nullptr;
    bool threads = false;
    const std::function<bool(const ReadBackItem&)>* onItem = nullptr;
    ReadBackResult result;
    std::vector<Role> open;
    bool inItem = false;
    bool sawText = false;  // the item's first <text> has been met
    bool runHasT = false;  // the current run's first <t> has been met
    bool taking = false;   // inside a <t> (or a thread's <text>) whose text is read
    std::string ref, raw, text;
    std::vector<std::pair<long, long>> mentions;
};

long number(const char* v) {
    if (!v || !*v || std::strlen(v) > 9) return -1;
    long n = 0;
    for (; *v; ++v) {
        if (*v < '0' || *v > '9') return -1;
        n = n * 10 + (*v - '0');
    }
    return n;
}

Role roleOf(const Reader& r, std::string_view local) {
    if (r.open.empty()) return Role::Root;
    const Role parent = r.open.back();
    if (r.threads) {
        if (parent == Role::Root && local == "threadedComment") return Role::Thread;
        if (parent == Role::Thread && local == "text" && !r.sawText) return Role::Text;
        if (parent == Role::Thread && local == "mentions") return Role::Mentions;
        return Role::Other;
    }
    switch (parent) {
        case Role::Root:
            return local == "commentList" ? Role::List : Role::Other;
        case Role::List:
            return local == "comment" ? Role::Comment : Role::Other;
        case Role::Comment:
            return local == "text" && !r.sawText ? Role::Text : Role::Other;
        case Role::Text:
            return local == "t" ? Role::T : local == "r" ? Role::Run : Role::Other;
        case Role::Run:
            return local == "t" && !r.runHasT ? Role::RunT : Role::Other;
        default:
            return Role::Other;
    }
}

// The reading's steps, the same whichever parser feeds them. attribute(name) gives the decoded
// value of the first attribute of that local name, or null.
template <class Attribute>
void start(Reader& r, std::string_view local, Attribute&& attribute) {
    const Role role = roleOf(r, local);
    switch (role) {
        case Role::Comment:
        case Role::Thread: {
            r.inItem = true;
            r.sawText = false;
            const char* ref = attribute("ref");
            r.ref = ref ? ref : "";
            r.text.clear();
            r.mentions.clear();
            break;
        }
        case Role::Text:
            r.sawText = true;
            r.taking = r.threads;
            break;
        case Role::Run:
            r.runHasT = false;
            break;
        case Role::T:
        case Role::RunT:
            r.runHasT = true;
            r.taking = true;
            break;
        default:
            if (r.threads && local == "mention" && !r.open.empty() && r.open.back() == Role::Mentions &&
                r.inItem) {
                const long startIndex = number(attribute("startIndex"));
                const long length = number(attribute("length"));
                r.mentions.emplace_back(startIndex, length);
            }
    }
    r.open.push_back(role);
}

// False when the callback asks to stop.
bool end(Reader& r) {
    const Role role = r.open.back();
    r.open.pop_back();
    if (role == Role::T || role == Role::RunT || (r.threads && role == Role::Text)) {
        // Each <t> is a text of its own: its escapes do not run on into the next one's.
        r.text += decodeXstring(r.raw);
        r.raw.clear();
        r.taking = false;
    } else if ((role == Role::Comment || role == Role::Thread) && r.inItem) {
        r.inItem = false;
        const ReadBackItem item{r.result.items++, r.ref, r.text, &r.mentions};
        if (!(*r.onItem)(item)) {
            r.result.stopped = true;
            return false;
        }
    }
    return true;
}

void text(Reader& r, std::string_view s) {
    // Only the text directly inside: an element within a <t> is not part of it.
    if (r.taking && !r.open.empty() &&
        (r.open.back() == Role::T || r.open.back() == Role::RunT || r.open.back() == Role::Text))
        r.raw.append(s);
}

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** atts) {
    start(*static_cast<Reader*>(data), localName(name), [atts](std::string_view wanted) -> const char* {
        for (const XML_Char** a = atts; a[0]; a += 2) {
            if (localName(a[0]) == wanted) return a[1];
        }
        return nullptr;
    });
}

void XMLCALL onEnd(void* data, const XML_Char*) {
    Reader& r = *static_cast<Reader*>(data);
    if (!end(r)) XML_StopParser(r.parser, XML_FALSE);
}

void XMLCALL onText(void* data, const XML_Char* s, int length) {
    text(*static_cast<Reader*>(data), std::string_view(s, static_cast<std::size_t>(length)));
}

// The same steps over a document loadVouched took: its elements in document order, their
// texts and attribute values decoded here (loadVouched has checked every reference).
void walk(Reader& r, const pugi::xml_document& doc) {
    std::string value, decoded;
    auto attribute = [&](const pugi::xml_node& element, std::string_view wanted) -> const char* {
        for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
            if (localName(a.name()) != wanted) continue;
            value.clear();
            decodeReferences(a.value(), value);
            return value.c_str();
        }
        return nullptr;
    };
    pugi::xml_node node = doc.document_element();
    while (node) {
        switch (node.type()) {
            case pugi::node_element:
                start(r, localName(node.name()),
                      [&](std::string_view wanted) { return attribute(node, wanted); });
                break;
            case pugi::node_pcdata:
                decoded.clear();
                decodeReferences(node.value(), decoded);
                text(r, decoded);
                break;
            case pugi::node_cdata:
                text(r, node.value());
                break;
            default:
                break;
        }
        if (node.type() == pugi::node_element && node.first_child()) {
            node = node.first_child();
            continue;
        }
        // Leaving node, and each element it closes.
        for (;;) {
            if (node.type() == pugi::node_element && !end(r)) return;
            if (node.next_sibling()) {
                node = node.next_sibling();
                break;
            }
            node = node.parent();
            if (node.type() == pugi::node_document) return;
        }
    }
}

}  // namespace

ReadBackResult readBackWithExpat(std::string_view xml, bool threads,
                                 const std::function<bool(const ReadBackItem&)>& onItem) {
    ExpatParser parser;
    Reader r;
    r.parser = parser;
    r.threads = threads;
    r.onItem = &onItem;
    XML_SetUserData(parser, &r);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    constexpr std::size_t kPiece = std::size_t(1) << 30;
    for (std::size_t at = 0;;) {
        const std::size_t n = std::min(kPiece, xml.size() - at);
        const bool last = at + n == xml.size();
        if (XML_Parse(parser, xml.data() + at, static_cast<int>(n), last) != XML_STATUS_OK) {
            if (r.result.stopped) break;
            r.result.problem = describeExpatError(parser, xml);
            if (r.inItem) r.result.problemRef = r.ref;
            break;
        }
        at += n;
        if (last) break;
    }
    return std::move(r.result);
}

ReadBackResult readBack(std::string_view xml, bool threads,
                        const std::function<bool(const ReadBackItem&)>& onItem) {
    // pugixml parses a copy of the part, and the tree holds it: above this size the streaming
    // expat read is kept, whose memory stays small however large the part.
    constexpr std::size_t kQuickReadLimit = std::size_t(16) << 20;
    if (xml.size() > kQuickReadLimit) return readBackWithExpat(xml, threads, onItem);
    pugi::xml_document doc;
    if (!loadVouched(doc, xml)) return readBackWithExpat(xml, threads, onItem);
    Reader r;
    r.threads = threads;
    r.onItem = &onItem;
    r.result.quick = true;
    walk(r, doc);
    return std::move(r.result);
}

}  // namespace spreadsheet::xml
