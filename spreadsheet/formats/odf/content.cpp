/*
 * Reads an OpenDocument content part with expat in one streaming pass and lets note texts be
 * edited and written back with as little markup changed as possible. The pass takes each outermost
 * table of the spreadsheet body as a sheet, records the cell of each annotation, and splits each
 * note into paragraphs and slots (character data, space, tab and line-break elements, paragraph
 * anchors and breaks), each tying a raw byte range to a stretch of visible text. rewrite gives
 * edited characters to slots and renders a splice, retrying until the note alone parses back as
 * intended. render splices every edited note in and reparses the whole part to verify it.
 */
#include "spreadsheet/formats/odf/content.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "spreadsheet/text/cellref.h"
#include "spreadsheet/text/encoding.h"
#include "spreadsheet/xml/expaterror.h"

namespace spreadsheet::odf {
namespace {

constexpr char kSeparator = '\x01';  // between namespace URI and local name in expat's names
constexpr std::string_view kOffice = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr std::string_view kTable = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr std::string_view kText = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";

struct Name {
    std::string_view uri, local;
};

// Names in no namespace carry no separator and come back with an empty URI, so they never match a
// namespaced element or attribute.
Name split(const XML_Char* name) {
    std::string_view n(name);
    const std::size_t sep = n.find(kSeparator);
    if (sep == std::string_view::npos) return {{}, n};
    return {n.substr(0, sep), n.substr(sep + 1)};
}

bool is(const Name& n, std::string_view uri, std::string_view local) {
    return n.uri == uri && n.local == local;
}

// The value of the attribute uri:local, or null.
const XML_Char* attribute(const XML_Char** atts, std::string_view uri, std::string_view local) {
    // Expat passes attributes as a null-ended array of name and value pairs, so each value sits
    // right after its name; the first name that matches wins.
    for (int i = 0; atts[i]; i += 2) {
        if (is(split(atts[i]), uri, local)) return atts[i + 1];
    }
    return nullptr;
}

// Rows and columns are counted in 64 bits and stop at this: far beyond any sheet a program
// makes, and never wrapping however many repeats a file declares.
constexpr std::uint64_t kMaxPlace = std::uint64_t(1) << 62;

// A repeat count: at least 1; absurd values stop at kMaxPlace (the counts only place notes).
std::uint64_t repeatCount(const XML_Char* value) {
    // A missing attribute counts as one place, and so does the value "0" or any value holding a
    // character other than a digit, such as "2x", "-3" or " 4".
    if (!value) return 1;
    std::uint64_t n = 0;
    for (const char* c = value; *c; ++c) {
        if (*c < '0' || *c > '9') return 1;
        n = std::min<std::uint64_t>(n * 10 + static_cast<std::uint64_t>(*c - '0'), kMaxPlace);
    }
    return std::max<std::uint64_t>(n, 1);
}

// The place repeat places after at, both at most kMaxPlace.
std::uint64_t placeAfter(std::uint64_t at, std::uint64_t repeat) {
    // Both arguments come from repeatCount or from earlier calls here, so each is at most 2^62 and
    // their sum stays below 2^63 before it is capped.
    return std::min(at + repeat, kMaxPlace);
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Saturates at the largest 32-bit value instead of wrapping; parse refuses parts of half that size
// or more, so real byte positions fit.
std::uint32_t clamped(std::uint64_t v) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

// New text as the part can carry it: valid UTF-8, line ends as line feeds, and no control
// character XML 1.0 forbids.
std::string carried(std::string_view text) {
    const std::string valid = text::sanitizedUtf8(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto c = static_cast<unsigned char>(valid[i]);
        // XML readers turn CR LF and a lone CR into one line feed, so the text is given in the
        // form it reads back as: both become a line feed, the LF of a pair being skipped.
        if (c == '\r') {
            out.push_back('\n');
            if (i + 1 < valid.size() && valid[i + 1] == '\n') ++i;
        } else if (c < 0x20 && c != '\t' && c != '\n') {
            out += "\xEF\xBF\xBD";
        } else if (c == 0xEF && i + 2 < valid.size() && valid[i + 1] == '\xBF' &&
                   (valid[i + 2] == '\xBE' || valid[i + 2] == '\xBF')) {
            out += "\xEF\xBF\xBD";  // U+FFFE and U+FFFF are not characters XML allows
            i += 2;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// A word or a run of white space of a piece of character data: where it lies in the part and
// what it reads as in the piece's text (nothing for white space a reader drops).
struct Token {
    // rawBegin and rawEnd are byte positions in the whole part; textBegin and textEnd are offsets
    // in the slot's text, equal for white space that reads as nothing.
    std::uint32_t rawBegin = 0, rawEnd = 0;
    std::size_t textBegin = 0, textEnd = 0;
};

// The words and runs of white space of character data raw (at rawBegin in the part), paired
// with text, what it reads as. False when they cannot be paired for sure: white space written
// as a character reference, or a CDATA section.
bool tokenize(std::string_view raw, std::uint32_t rawBegin, std::string_view text, std::vector<Token>& out) {
    out.clear();
    // A slot's raw bytes never span an element, comment or processing instruction, so a '<' there
    // marks a CDATA section; a numeric reference may stand for white space the raw bytes do not
    // show as such.
    if (raw.find("&#") != std::string_view::npos || raw.find('<') != std::string_view::npos) return false;
    std::size_t at = 0;  // in text
    for (std::size_t i = 0; i < raw.size();) {
        const bool space = isSpace(raw[i]);
        std::size_t j = i;
        while (j < raw.size() && isSpace(raw[j]) == space) ++j;
        Token t{rawBegin + static_cast<std::uint32_t>(i), rawBegin + static_cast<std::uint32_t>(j), at, at};
        if (space) {
            // Example: raw "  ab  cd " with text "ab cd" gives an empty token for the leading
            // spaces, "ab" at 0..2, the middle spaces at 2..3, "cd" at 3..5 and an empty token for
            // the trailing space.
            if (at < text.size() && text[at] == ' ') ++at;  // shown as one space, or dropped
        } else {
            while (at < text.size() && text[at] != ' ') ++at;
            if (at == t.textBegin) return false;
        }
        t.textEnd = at;
        out.push_back(t);
        i = j;
    }
    return at == text.size();
}

}  // namespace

// The streaming pass. Callbacks must not throw through expat: a problem stops the parser and is
// thrown once XML_Parse has returned.
struct ContentPart::Parser {
    ContentPart& part;
    XML_Parser xml = nullptr;
    std::string problem;

    // Element depth with the root at 1; the other depth fields hold the depth of the element that
    // set them, so its own end can be told from the ends of its children.
    std::size_t depth = 0;
    std::size_t spreadsheetDepth = 0;  // of office:spreadsheet; 0 outside it
    std::size_t tableLevel = 0;        // open table:table elements inside it
    std::size_t sheetDepth = 0;
    bool sawSpreadsheet = false;

    // Rows and columns are 1-based; rowStart and cellColumn are where the current row and cell
    // begin, and the repeat counts say how many places each covers.
    std::uint64_t nextRow = 1, rowStart = 1, rowRepeat = 1;
    bool rowOpen = false;
    std::uint64_t nextColumn = 1, cellColumn = 1, cellRepeat = 1;
    std::size_t cellDepth = 0;

    std::size_t annotationDepth = 0;
    Note note;
    std::string text;  // of the note being read
    std::size_t paraDepth = 0;
    std::size_t ignoreDepth = 0;  // inside an element of a paragraph whose text does not count
    std::int64_t openText = -1;   // the character data slot being read
    std::int64_t leafSlot = -1;   // the text:s / text:tab / text:line-break being read
    std::size_t leafDepth = 0;
    // True where white space is dropped: at the start of a paragraph, and right after white space
    // already made pending.
    bool ignoreSpace = true;
    std::int64_t pendingSpace = -1;  // slot of a collapsed space not yet known to be shown

    explicit Parser(ContentPart& p) : part(p) {}

    // The byte position of the current event's start in the whole part, counted by expat across
    // the pieces parse feeds it.
    std::uint32_t index() const { return clamped(static_cast<std::uint64_t>(XML_GetCurrentByteIndex(xml))); }
    std::uint32_t eventEnd() const {
        return index() + static_cast<std::uint32_t>(XML_GetCurrentByteCount(xml));
    }

    // Only the first problem is kept; stopping without resume makes XML_Parse return an error, and
    // parse then reports the problem kept here in place of expat's wording.
    void stop(std::string what) {
        if (problem.empty()) problem = std::move(what);
        XML_StopParser(xml, XML_FALSE);
    }

    Slot& slot(std::int64_t i) { return part.slots_[static_cast<std::size_t>(i)]; }

    // The slot joins the last paragraph and starts at the end of the note's text so far; text is
    // cleared when an annotation starts, so slot offsets are relative to the note. Every caller
    // runs inside a paragraph, which has been pushed by then.
    std::uint32_t addSlot(SlotKind kind, std::uint32_t rawBegin, std::uint32_t rawEnd) {
        Slot s;
        s.kind = kind;
        s.rawBegin = rawBegin;
        s.rawEnd = rawEnd;
        s.textBegin = s.textEnd = static_cast<std::uint32_t>(text.size());
        s.para = static_cast<std::uint32_t>(part.paras_.size() - 1);
        part.slots_.push_back(s);
        ++part.paras_.back().slotCount;
        return static_cast<std::uint32_t>(part.slots_.size() - 1);
    }

    // Appends visible characters to slot i (which is the last slot with text, or becomes it).
    void appendTo(std::int64_t i, std::string_view chars) {
        Slot& s = slot(i);
        // An empty slot takes its begin afresh: a pending space appended to an earlier slot after
        // this one was made would otherwise leave a stale begin and break the order of slot texts.
        if (s.textBegin == s.textEnd) s.textBegin = s.textEnd = static_cast<std::uint32_t>(text.size());
        text += chars;
        s.textEnd = static_cast<std::uint32_t>(text.size());
    }

    void showPendingSpace() {
        if (pendingSpace >= 0) appendTo(pendingSpace, " ");
        pendingSpace = -1;
    }

    // The next character data then opens a new Text slot, so no slot's raw range covers markup.
    void closeText() { openText = -1; }

    void declareNamespace(const XML_Char* prefix, const XML_Char* uri) {
        // Expat reports a start tag's namespace declarations before its start handler runs, while
        // depth is still that of the parent, so only the root's declarations are kept; readsAs
        // puts them on its wrapper so prefixes inside a note still resolve.
        if (depth != 0) return;
        std::string& out = part.rootNamespaces_;
        out += prefix ? std::string(" xmlns:") + prefix + "=\"" : std::string(" xmlns=\"");
        for (const char* c = uri ? uri : ""; *c; ++c) {
            if (*c == '&')
                out += "&amp;";
            else if (*c == '<')
                out += "&lt;";
            else if (*c == '"')
                out += "&quot;";
            else
                out.push_back(*c);
        }
        out.push_back('"');
    }

    void characters(const XML_Char* s, int len) {
        if (!paraDepth || ignoreDepth || leafSlot >= 0) return;
        if (openText < 0) {
            openText = addSlot(SlotKind::Text, index(), index());
        }
        // Expat may report one stretch of character data in several calls; the open slot's raw
        // range grows with each, covering references such as "&amp;" byte for byte.
        slot(openText).rawEnd = eventEnd();
        for (int i = 0; i < len; ++i) {
            const char c = s[i];
            if (isSpace(c)) {
                // Only the first white space after a visible character makes a space pending; the
                // rest of the run collapses into it. Example: "  a  b " at a paragraph's start
                // reads "a b": the leading run is dropped, the middle one shows before "b", the
                // trailing one is dropped when the paragraph ends.
                if (!ignoreSpace) {
                    pendingSpace = openText;
                    ignoreSpace = true;
                }
                continue;
            }
            showPendingSpace();
            int j = i;
            while (j < len && !isSpace(s[j])) ++j;
            appendTo(openText, std::string_view(s + i, static_cast<std::size_t>(j - i)));
            ignoreSpace = false;
            i = j - 1;
        }
    }

    // CDATA section markers belong to the character data around them.
    void cdataMarker() {
        if (!paraDepth || ignoreDepth || leafSlot >= 0) return;
        if (openText < 0) openText = addSlot(SlotKind::Text, index(), index());
        // The markers' bytes join the slot's raw range; their '<' then makes tokenize give up, so
        // such a slot is encoded whole when changed.
        slot(openText).rawEnd = eventEnd();
    }

    void startParagraph() {
        const std::uint32_t begin = index();
        if (note.paraCount > 0) {
            // The boundary with the paragraph before reads as a line feed; the slot names the
            // paragraph after it, whose anchor follows it.
            Slot b;
            // The break is pushed without addSlot so it counts in neither paragraph's slotCount;
            // it sits at firstSlot - 1 of the paragraph after it, which breakDeleted in renderNote
            // and anchorOfParaAfter in rewrite rely on.
            b.kind = SlotKind::Break;
            b.rawBegin = b.rawEnd = begin;
            b.para = static_cast<std::uint32_t>(part.paras_.size());
            part.slots_.push_back(b);
            appendTo(static_cast<std::int64_t>(part.slots_.size() - 1), "\n");
        }
        Para p;
        p.begin = begin;
        p.openEnd = eventEnd();
        p.firstSlot = static_cast<std::uint32_t>(part.slots_.size());
        std::size_t q = 1;
        const std::string_view raw = part.xml_;
        // Measures the qualified name after '<' up to white space, '>' or '/': for "<text:p
        // text:style-name=...>" the length is 6, and renderNote reads the name back as "text:p".
        while (begin + q < raw.size() && !isSpace(raw[begin + q]) && raw[begin + q] != '>' &&
               raw[begin + q] != '/')
            ++q;
        p.qnameLength = static_cast<std::uint16_t>(std::min<std::size_t>(q - 1, 0xFFFF));
        part.paras_.push_back(p);
        ++note.paraCount;
        // The anchor slot has no bytes in the part; it receives text inserted at the very start of
        // the paragraph.
        addSlot(SlotKind::Anchor, p.openEnd, p.openEnd);
        paraDepth = depth;
        ignoreSpace = true;
        pendingSpace = -1;
        openText = -1;
    }

    void endParagraph() {
        Para& p = part.paras_.back();
        // Expat reports the end of an empty-element tag such as "<text:p/>" with no bytes of its
        // own, so such a paragraph ends where its open tag does.
        if (XML_GetCurrentByteCount(xml) == 0) {
            p.selfClosing = true;
            p.closeBegin = p.end = p.openEnd;
        } else {
            p.closeBegin = index();
            p.end = eventEnd();
        }
        paraDepth = 0;
        pendingSpace = -1;  // white space at the end of a paragraph is not shown
        openText = -1;
    }

    void startLeaf(const Name& n, const XML_Char** atts) {
        // The slot's raw range is the start tag for now; end() stretches it over the end tag
        // unless the element closed itself.
        leafSlot = addSlot(SlotKind::Element, index(), eventEnd());
        leafDepth = depth;
        // A space pending before the element is shown, as the element itself reads as visible
        // characters; white space after it collapses into one pending space.
        showPendingSpace();
        if (n.local == "s") {
            const std::uint64_t spaces =
                std::min<std::uint64_t>(repeatCount(attribute(atts, kText, "c")), 100000);
            appendTo(leafSlot, std::string(static_cast<std::size_t>(spaces), ' '));
        } else if (n.local == "tab") {
            appendTo(leafSlot, "\t");
        } else {
            appendTo(leafSlot, "\n");
        }
        ignoreSpace = false;
    }

    void start(const XML_Char* qname, const XML_Char** atts) {
        ++depth;
        const Name n = split(qname);
        if (depth == 1) {
            if (!is(n, kOffice, "document-content") && !is(n, kOffice, "document")) {
                stop("not an OpenDocument content part: its root element is <" + std::string(n.local) + ">");
            }
            return;
        }
        if (annotationDepth) {
            // Anything inside a leaf or an ignored element is ignored too; ignoreDepth keeps the
            // outermost such element, so the ignore ends with it.
            if (leafSlot >= 0 || ignoreDepth) {
                if (!ignoreDepth) ignoreDepth = depth;
                return;
            }
            if (paraDepth) {
                closeText();
                // Entering any element in a paragraph ends the current character data slot, so
                // text before and after a span lands in separate slots.
                if (n.uri == kText && (n.local == "s" || n.local == "tab" || n.local == "line-break")) {
                    startLeaf(n, atts);
                } else if (n.uri != kText || n.local == "note" || n.local == "ruby-text") {
                    ignoreDepth = depth;  // not part of the paragraph's text
                }
                return;
            }
            // Paragraphs and headings are found at any depth inside the annotation, so those
            // inside lists count too; elements outside paragraphs add nothing to the text.
            if (n.uri == kText && (n.local == "p" || n.local == "h")) startParagraph();
            return;
        }
        if (!spreadsheetDepth) {
            // Only the first spreadsheet body is read; a later one is passed over as if it were
            // outside.
            if (is(n, kOffice, "spreadsheet") && !sawSpreadsheet) {
                spreadsheetDepth = depth;
                sawSpreadsheet = true;
            }
            return;
        }
        if (is(n, kTable, "table")) {
            // Only a table directly inside the spreadsheet body becomes a sheet; nested tables
            // raise tableLevel, which stops the row and cell tracking below until they close.
            if (tableLevel++ == 0 && depth == spreadsheetDepth + 1) {
                Sheet sheet;
                if (const XML_Char* name = attribute(atts, kTable, "name")) sheet.name = name;
                part.sheets_.push_back(std::move(sheet));
                sheetDepth = depth;
                nextRow = 1;
            }
            return;
        }
        if (tableLevel != 1 || !sheetDepth) return;
        // Rows inside cells are not rows of the sheet; rows within groups or header rows count, as
        // their depth is not checked.
        if (is(n, kTable, "table-row") && !rowOpen && !cellDepth) {
            rowOpen = true;
            rowStart = nextRow;
            rowRepeat = repeatCount(attribute(atts, kTable, "number-rows-repeated"));
            nextColumn = 1;
        } else if (rowOpen && !cellDepth &&
                   (is(n, kTable, "table-cell") || is(n, kTable, "covered-table-cell"))) {
            cellDepth = depth;
            cellColumn = nextColumn;
            cellRepeat = repeatCount(attribute(atts, kTable, "number-columns-repeated"));
        } else if (cellDepth && depth == cellDepth + 1 && is(n, kOffice, "annotation")) {
            annotationDepth = depth;
            note = Note{};
            note.contentBegin = eventEnd();
            note.firstSlot = static_cast<std::uint32_t>(part.slots_.size());
            note.firstPara = static_cast<std::uint32_t>(part.paras_.size());
            text.clear();
        }
    }

    void end(const XML_Char* qname) {
        const Name n = split(qname);
        if (annotationDepth) {
            // Inside an annotation an end is matched in this order: the ignored element, anything
            // inside it, the leaf, the paragraph, an element within the paragraph (which ends the
            // open character data slot), and the annotation itself.
            if (ignoreDepth == depth) {
                ignoreDepth = 0;
            } else if (ignoreDepth) {
            } else if (leafSlot >= 0 && leafDepth == depth) {
                if (XML_GetCurrentByteCount(xml) > 0) slot(leafSlot).rawEnd = eventEnd();
                leafSlot = -1;
            } else if (paraDepth == depth) {
                endParagraph();
            } else if (paraDepth) {
                closeText();
            } else if (annotationDepth == depth) {
                finishNote();
            }
            --depth;
            return;
        }
        if (spreadsheetDepth) {
            if (is(n, kTable, "table")) {
                if (--tableLevel == 0) sheetDepth = 0;
            } else if (tableLevel == 1 && sheetDepth) {
                if (cellDepth == depth) {
                    // Example: a cell repeated 3 times from column 2 leaves the next cell at
                    // column 5.
                    nextColumn = placeAfter(nextColumn, cellRepeat);
                    cellDepth = 0;
                } else if (rowOpen && !cellDepth && is(n, kTable, "table-row")) {
                    nextRow = placeAfter(rowStart, rowRepeat);
                    rowOpen = false;
                }
            }
            // Leaving the spreadsheet body ends all tracking; sawSpreadsheet keeps a later body
            // from starting it again.
            if (depth == spreadsheetDepth) spreadsheetDepth = 0;
        }
        --depth;
    }

    void finishNote() {
        note.slotCount = static_cast<std::uint32_t>(part.slots_.size()) - note.firstSlot;
        // The note's content runs to the start of the annotation's end tag, or is empty for a
        // self-closing annotation.
        note.contentEnd = XML_GetCurrentByteCount(xml) > 0 ? index() : note.contentBegin;
        note.textBegin = static_cast<std::uint32_t>(part.texts_.size());
        note.textLength = static_cast<std::uint32_t>(text.size());
        // The texts of all notes are kept in one string; each note refers to its stretch by begin
        // and length.
        part.texts_ += text;
        Sheet& sheet = part.sheets_.back();
        sheet.notes.push_back(static_cast<std::uint32_t>(part.notes_.size()));
        sheet.positions.push_back({rowStart, cellColumn});
        part.notes_.push_back(note);
        annotationDepth = 0;
    }
};

namespace {

void onStart(void* data, const XML_Char* name, const XML_Char** atts) {
    static_cast<ContentPart::Parser*>(data)->start(name, atts);
}
void onEnd(void* data, const XML_Char* name) {
    static_cast<ContentPart::Parser*>(data)->end(name);
}
void onCharacters(void* data, const XML_Char* s, int len) {
    static_cast<ContentPart::Parser*>(data)->characters(s, len);
}
void onCdata(void* data) {
    static_cast<ContentPart::Parser*>(data)->cdataMarker();
}
// A comment between pieces of character data splits them into two slots, so neither slot's raw
// range includes it.
void onOther(void* data, const XML_Char*) {
    static_cast<ContentPart::Parser*>(data)->closeText();
}
void onInstruction(void* data, const XML_Char*, const XML_Char*) {
    static_cast<ContentPart::Parser*>(data)->closeText();
}
void onNamespace(void* data, const XML_Char* prefix, const XML_Char* uri) {
    static_cast<ContentPart::Parser*>(data)->declareNamespace(prefix, uri);
}
void onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<ContentPart::Parser*>(data)->stop(
        "a document type declaration, which OpenDocument parts do not have");
}

}  // namespace

ContentPart::ContentPart(const std::string& path, std::string partName, detail::OwnedBytes xml)
    : path_(path), partName_(std::move(partName)), bytes_(std::move(xml)), xml_(bytes_.view()) {
    parse();
}

ContentPart ContentPart::view(const std::string& path, std::string partName, std::string_view xml) {
    // The result views xml without owning it, so xml must outlive it; readsAs and render use it
    // for their read-backs.
    ContentPart part;
    part.path_ = path;
    part.partName_ = std::move(partName);
    part.xml_ = xml;
    part.parse();
    return part;
}

void ContentPart::fail(const std::string& what) const {
    detail::fail(path_, {.part = partName_}, what);
}

void ContentPart::fail(std::size_t sheet, std::size_t index, const std::string& what) const {
    detail::fail(path_, commentPlace(sheet, index), what);
}

void ContentPart::parse() {
    // Below half the 32-bit range, a position plus the byte length of an event still fits the
    // 32-bit fields.
    if (xml_.size() >= std::numeric_limits<std::uint32_t>::max() / 2) fail("the part is too large");
    if (xml_.starts_with("\xFF\xFE") || xml_.starts_with("\xFE\xFF"))
        fail("UTF-16 encoded XML is not supported");
    Parser p(*this);
    p.xml = XML_ParserCreateNS(nullptr, kSeparator);
    if (!p.xml) throw std::bad_alloc();
    XML_SetUserData(p.xml, &p);
    XML_SetElementHandler(p.xml, onStart, onEnd);
    XML_SetCharacterDataHandler(p.xml, onCharacters);
    XML_SetCdataSectionHandler(p.xml, onCdata, onCdata);
    XML_SetCommentHandler(p.xml, onOther);
    XML_SetProcessingInstructionHandler(p.xml, onInstruction);
    XML_SetStartDoctypeDeclHandler(p.xml, onDoctype);
    XML_SetStartNamespaceDeclHandler(p.xml, onNamespace);
    // In pieces: expat copies what it is given into a buffer of its own, which would otherwise
    // double the memory a large part takes.
    constexpr std::size_t kPiece = std::size_t(1) << 20;
    XML_Status status = XML_STATUS_OK;
    for (std::size_t at = 0; status == XML_STATUS_OK;) {
        // For an empty part the one call gets no bytes and is final; expat then fails with no
        // elements, reported below as a part holding no XML.
        const std::size_t n = std::min(kPiece, xml_.size() - at);
        const bool last = at + n == xml_.size();
        status = XML_Parse(p.xml, xml_.data() + at, static_cast<int>(n), last ? XML_TRUE : XML_FALSE);
        at += n;
        if (last) break;
    }
    // A problem this reader found, or expat's own in the words the other formats' messages use.
    std::string problem;
    ErrorPlace place{.part = partName_};
    // A problem a callback found is reported in its own words at expat's place of the event; the
    // parse stopped by it also returns an error, whose wording would say less.
    if (!p.problem.empty()) {
        place = xml::expatPlace(p.xml, partName_);
        problem = p.problem;
    } else if (status != XML_STATUS_OK) {
        if (XML_GetErrorCode(p.xml) == XML_ERROR_NO_ELEMENTS && xml_.find('<') == std::string_view::npos) {
            problem = "the part holds no XML";
        } else {
            place = xml::expatPlace(p.xml, partName_);
            problem = xml::expatProblem(p.xml, xml_);
        }
    }
    // The parser is freed before any throw, as nothing else owns it.
    XML_ParserFree(p.xml);
    if (!problem.empty()) detail::fail(path_, place, problem);
    if (!p.sawSpreadsheet) fail("not a spreadsheet: the document holds no <office:spreadsheet> body");
}

std::string_view ContentPart::currentText(const Note& note) const {
    // An edited note's text is kept whole with its edit; otherwise its stretch of the stored texts
    // is returned.
    if (note.edited >= 0) return edited_[static_cast<std::size_t>(note.edited)].text;
    return std::string_view(texts_).substr(note.textBegin, note.textLength);
}

std::string_view ContentPart::text(std::size_t sheet, std::size_t index) const {
    // Out-of-range sheet or note numbers throw std::out_of_range from at() instead of reading past
    // the vectors.
    return currentText(notes_[sheets_.at(sheet).notes.at(index)]);
}

ErrorPlace ContentPart::commentPlace(std::size_t sheet, std::size_t index) const {
    const detail::CommentPos pos = sheets_[sheet].positions[index];
    return {
        .part = partName_, .sheet = sheets_[sheet].name, .cell = text::cellReference(pos.row, pos.column)};
}

// Text as a paragraph holds it: markup characters escaped, runs of spaces, tabs and line feeds
// as text:s, text:tab and text:line-break. A space is written as itself only between two other
// characters of the same piece, where no reader collapses or drops it.
std::string ContentPart::encode(std::string_view text, std::string_view qname, char before,
                                char after) const {
    // The space, tab and line-break elements take the paragraph's own prefix, so "text:p" gives
    // "<text:tab/>" and the count attribute "text:c".
    std::string prefix, countAttribute;
    if (const std::size_t colon = qname.find(':'); colon != std::string_view::npos) {
        prefix = std::string(qname.substr(0, colon + 1));
        countAttribute = prefix + "c";
    } else {
        // A paragraph in the default namespace has no prefix; the count attribute then declares a
        // prefix of its own on the element so it still lies in the text namespace.
        countAttribute = "xmlns:t=\"" + std::string(kText) + "\" t:c";
    }
    std::string out;
    out.reserve(text.size() + 16);
    auto literal = [](char c) { return c != ' ' && c != '\t' && c != '\n'; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\t') {
            out += "<" + prefix + "tab/>";
        } else if (c == '\n') {
            out += "<" + prefix + "line-break/>";
        } else if (c == ' ') {
            // Example: "a  b" with no context writes "a <text:s/>b": the run of two lies between
            // "a" and "b", so one space is written as itself and the other as text:s.
            std::size_t n = 1;
            while (i + n < text.size() && text[i + n] == ' ') ++n;
            std::size_t rest = n;
            const char left = i > 0 ? text[i - 1] : before;
            const char right = i + n < text.size() ? text[i + n] : after;
            // A zero neighbour means nothing is known there, as at a paragraph's edge, so every
            // space of the run is written as text:s; "a " alone gives "a<text:s/>".
            if (left && literal(left) && right && literal(right)) {
                out.push_back(' ');
                --rest;
            }
            if (rest == 1) out += "<" + prefix + "s/>";
            if (rest > 1) out += "<" + prefix + "s " + countAttribute + "=\"" + std::to_string(rest) + "\"/>";
            i += n - 1;
        } else if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Example: stored "hello world" edited to "hello big world": the common start "hello " covers the
// token "hello" and the space, the common end covers "world", so those raw bytes are copied and
// only "big " is encoded between them.
std::string ContentPart::encodeKeepingSpaces(const Note& note, const Slot& slot, std::string_view now,
                                             std::string_view qname, char before, char after) const {
    const std::string_view was =
        std::string_view(texts_).substr(note.textBegin + slot.textBegin, slot.textEnd - slot.textBegin);
    const std::string_view raw = xml_.substr(slot.rawBegin, slot.rawEnd - slot.rawBegin);
    std::vector<Token> tokens;
    // Without a sure pairing of raw words and text, the slot's new text is encoded whole.
    if (slot.kind != SlotKind::Text || !tokenize(raw, slot.rawBegin, was, tokens))
        return encode(now, qname, before, after);
    // The words and spaces at either end that read as they did keep their markup.
    std::size_t same = 0;
    while (same < was.size() && same < now.size() && was[same] == now[same]) ++same;
    std::size_t sameEnd = 0;
    while (sameEnd < std::min(was.size(), now.size()) - same &&
           was[was.size() - 1 - sameEnd] == now[now.size() - 1 - sameEnd])
        ++sameEnd;
    // head counts the leading tokens that read wholly within the common start; tail is the first
    // of the trailing tokens that start within the common end.
    std::size_t head = 0;
    while (head < tokens.size() && tokens[head].textEnd <= same) ++head;
    std::size_t tail = tokens.size();
    while (tail > head && tokens[tail - 1].textBegin >= was.size() - sameEnd) --tail;
    // The middle is the new text between the kept tokens; its end is found by taking the kept
    // tail's length in the old text off the end of the new.
    const std::size_t middleBegin = head ? tokens[head - 1].textEnd : 0;
    const std::size_t middleEnd =
        now.size() - (was.size() - (tail < tokens.size() ? tokens[tail].textBegin : was.size()));
    const std::string_view middle = now.substr(middleBegin, middleEnd - middleBegin);
    std::string out(
        xml_.substr(slot.rawBegin, (head ? tokens[head - 1].rawEnd : slot.rawBegin) - slot.rawBegin));
    out += encode(middle, qname, middleBegin > 0 ? now[middleBegin - 1] : before,
                  middleEnd < now.size() ? now[middleEnd] : after);
    if (tail < tokens.size()) out += xml_.substr(tokens[tail].rawBegin, slot.rawEnd - tokens[tail].rawBegin);
    return out;
}

bool ContentPart::rewrite(std::size_t sheet, std::size_t index, const TextEdits& rawEdits) {
    if (rawEdits.empty()) return false;
    const std::uint32_t noteIndex = sheets_.at(sheet).notes.at(index);
    Note& note = notes_[noteIndex];
    const std::string_view old = currentText(note);
    TextEdits edits = rawEdits;
    // Edits are checked against the current text, not the stored one, and their new text is made
    // something the part can carry before they are applied.
    for (TextEdit& e : edits) {
        if (e.offset + e.length > old.size()) fail(sheet, index, "an edit lies beyond the comment's text");
        e.text = carried(e.text);
    }
    const std::string now = applyEdits(old, edits);
    if (now == old) return false;
    // An edit that brings an edited note back to its stored text drops the edit, so render copies
    // the note's paragraphs unchanged.
    if (note.edited >= 0 && now == std::string_view(texts_).substr(note.textBegin, note.textLength)) {
        // Back to the text as read: the note is written as it was.
        note.edited = -1;
        --changedNotes_;
        return true;
    }
    if (note.paraCount == 0) fail(sheet, index, "the comment has no paragraph to hold its text");

    // The slots' texts as they read now.
    const std::size_t count = note.slotCount;
    // before holds each slot's text as it reads now: an earlier edit's slot texts and flags, or
    // the stored ones cut out of the note's text.
    std::vector<std::string> before(count);
    std::vector<char> changed(count, 0);
    if (note.edited >= 0) {
        before = edited_[static_cast<std::size_t>(note.edited)].slotTexts;
        changed = edited_[static_cast<std::size_t>(note.edited)].slotChanged;
    } else {
        const std::string_view original = currentText(note);
        for (std::size_t k = 0; k < count; ++k) {
            const Slot& s = slots_[note.firstSlot + k];
            before[k] = std::string(original.substr(s.textBegin, s.textEnd - s.textBegin));
        }
    }
    // owner maps every character of the current text to its slot; the slot texts join up to that
    // text in slot order, so their sizes add up to old.size().
    std::vector<std::uint32_t> owner;
    owner.reserve(old.size());
    for (std::size_t k = 0; k < count; ++k)
        owner.insert(owner.end(), before[k].size(), static_cast<std::uint32_t>(k));
    auto kind = [&](std::size_t k) { return slots_[note.firstSlot + k].kind; };
    auto anchorOfParaAfter = [&](std::size_t offset) -> std::uint32_t {
        // The anchor of the paragraph that begins at offset (just after a line feed between paragraphs).
        if (offset == 0) return 0;
        const std::size_t brk = owner[offset - 1];
        return static_cast<std::uint32_t>(brk + 1);  // every break is followed by its paragraph's anchor
    };

    std::vector<std::string> after(count);
    std::size_t at = 0;
    auto keep = [&](std::size_t to) {
        for (; at < to; ++at) after[owner[at]].push_back(old[at]);
    };
    for (const TextEdit& e : edits) {
        keep(e.offset);
        // Each slot losing a character is marked changed; a break losing its line feed becomes
        // empty, which renderNote takes as joined paragraphs.
        for (std::size_t b = e.offset; b < e.offset + e.length; ++b) changed[owner[b]] = 1;
        if (!e.text.empty()) {
            std::uint32_t target;
            // New text goes to the slot of the first replaced character, else of the character
            // before, else of the character after, skipping breaks, and failing all to the anchor
            // of the paragraph that begins there. Example: in "a\nb" replacing the line feed with
            // "X" gives it to the slot of "a", joining the paragraphs as "aXb".
            if (e.length > 0 && kind(owner[e.offset]) != SlotKind::Break)
                target = owner[e.offset];
            else if (e.offset > 0 && kind(owner[e.offset - 1]) != SlotKind::Break)
                target = owner[e.offset - 1];
            else if (e.length == 0 && e.offset < old.size() && kind(owner[e.offset]) != SlotKind::Break)
                target = owner[e.offset];
            else
                target = anchorOfParaAfter(e.offset);
            after[target] += e.text;
            changed[target] = 1;
        }
        at = e.offset + e.length;
    }
    keep(old.size());

    // Character data next to a changed piece is written afresh when white space at its edge could
    // now be collapsed or dropped differently.
    std::vector<char> rewritten = changed;
    // An unchanged text slot is marked for rewriting when a changed slot lies next to it, past
    // unchanged anchors, and its raw edge on that side is white space, or a reference or CDATA
    // marker that may stand for some.
    for (std::size_t k = 0; k < count; ++k) {
        const Slot& s = slots_[note.firstSlot + k];
        if (s.kind != SlotKind::Text || rewritten[k]) continue;
        std::size_t prev = k;
        while (prev > 0 && kind(prev - 1) == SlotKind::Anchor && !changed[prev - 1]) --prev;
        std::size_t next = k + 1;
        while (next < count && kind(next) == SlotKind::Anchor && !changed[next]) ++next;
        const char first = xml_[s.rawBegin], last = xml_[s.rawEnd - 1];
        const bool edgeFirst = isSpace(first) || first == '&' || first == '<';
        const bool edgeLast = isSpace(last) || last == ';' || last == '>';
        if ((prev > 0 && changed[prev - 1] && edgeFirst) || (next < count && changed[next] && edgeLast))
            rewritten[k] = 1;
    }

    // Only the pieces that changed are written afresh when the note then reads as intended;
    // otherwise their neighbours too.
    Edited result;
    bool reads = false;
    // Attempt 0 keeps unchanged words' markup, attempt 1 encodes changed slots whole, attempt 2
    // adds the neighbours marked above, and attempt 3 drops the context characters so every edge
    // space becomes text:s; the first rendering that reads back wins.
    for (int attempt = 0; attempt < 4 && !reads; ++attempt) {
        // First only what changed in the changed pieces, the words and runs of white space that
        // read as before keeping their markup; then the changed pieces whole, with spaces at
        // their edges written as the characters around them allow; then their neighbours too;
        // then every edge space as text:s.
        if (attempt == 2 && rewritten == changed) continue;
        if (attempt > 1) changed = rewritten;
        result.splice = renderNote(note, after, changed, attempt < 3, attempt == 0, sheet, index);
        reads = readsAs(note, result.splice, now);
    }
    if (!reads) {
        fail(sheet, index, "the comment's new text cannot be written so that it reads back as intended");
    }
    result.text = now;
    result.slotTexts = std::move(after);
    // The flags of the rendering that read back are kept, so a later edit of this note starts from
    // the slots already written afresh.
    result.slotChanged = std::move(changed);
    if (note.edited < 0) {
        note.edited = static_cast<std::int32_t>(edited_.size());
        edited_.push_back(std::move(result));
        ++changedNotes_;
    } else {
        edited_[static_cast<std::size_t>(note.edited)] = std::move(result);
    }
    return true;
}

std::string ContentPart::renderNote(const Note& note, const std::vector<std::string>& texts,
                                    const std::vector<char>& changed, bool withContext, bool keepSpaces,
                                    std::size_t sheet, std::size_t index) const {
    // The characters next to each slot in the note's new text, within its paragraph.
    const std::size_t count = note.slotCount;
    std::vector<char> before(count, 0), after(count, 0);
    // For each slot, the last character before it and the first after it in the new text, reset to
    // zero at each break that still reads as a line feed; an emptied break joins its paragraphs,
    // so context crosses it.
    if (withContext) {
        char last = 0;
        for (std::size_t k = 0; k < count; ++k) {
            before[k] = last;
            const std::string& t = texts[k];
            if (slots_[note.firstSlot + k].kind == SlotKind::Break) {
                if (!t.empty()) last = 0;
            } else if (!t.empty()) {
                last = t.back();
            }
        }
        char next = 0;
        for (std::size_t k = count; k-- > 0;) {
            after[k] = next;
            const std::string& t = texts[k];
            if (slots_[note.firstSlot + k].kind == SlotKind::Break) {
                if (!t.empty()) next = 0;
            } else if (!t.empty()) {
                next = t.front();
            }
        }
    }
    auto raw = [&](std::uint32_t b, std::uint32_t e) { return xml_.substr(b, e - b); };
    auto qname = [&](const Para& p) { return xml_.substr(p.begin + 1, p.qnameLength); };
    auto local = [&](std::uint32_t slot) { return slot - note.firstSlot; };
    auto breakDeleted = [&](std::uint32_t para) {
        // The boundary before paragraph para (not the note's first) no longer reads as a line feed.
        return texts[local(paras_[para].firstSlot - 1)].empty();
    };
    std::string out;
    const std::uint32_t firstPara = note.firstPara, lastPara = note.firstPara + note.paraCount - 1;
    // The splice runs from the note's first paragraph's start to its last paragraph's end; render
    // replaces exactly that range.
    std::uint32_t pos = paras_[firstPara].begin;
    std::uint32_t openPara = firstPara;
    for (std::uint32_t k = firstPara; k <= lastPara; ++k) {
        const Para& p = paras_[k];
        const bool joinedBefore = k > firstPara && breakDeleted(k);
        const bool joinedAfter = k < lastPara && breakDeleted(k + 1);
        if (joinedBefore) {
            // Paragraphs being joined may be separated only by white space; markup between them,
            // such as the ends and starts of list items, cannot be dropped.
            for (char c : raw(pos, p.begin)) {
                if (!isSpace(c)) {
                    fail(sheet, index,
                         "the comment's paragraphs lie in different lists and cannot be joined");
                }
            }
        } else {
            out += raw(pos, p.begin);
        }
        bool touched = joinedBefore || joinedAfter;
        for (std::uint32_t s = p.firstSlot; s < p.firstSlot + p.slotCount && !touched; ++s)
            touched = changed[local(s)];
        if (!touched) {
            out += raw(p.begin, p.end);
            pos = p.end;
            continue;
        }
        if (!joinedBefore) {
            // A self-closing paragraph that now gets content is reopened by cutting at its slash:
            // "<text:p/>" becomes "<text:p>".
            if (p.selfClosing) {
                std::uint32_t slash = p.end - 1;
                while (slash > p.begin && xml_[slash] != '/') --slash;
                out += raw(p.begin, slash);
                out.push_back('>');
            } else {
                out += raw(p.begin, p.openEnd);
            }
            // Joined paragraphs write their content inside the element opened by the first of
            // them; openPara tracks that element for prefixes and closing.
            openPara = k;
        }
        std::uint32_t at = p.openEnd;
        for (std::uint32_t s = p.firstSlot; s < p.firstSlot + p.slotCount; ++s) {
            const Slot& slot = slots_[s];
            const std::string& now = texts[local(s)];
            if (slot.kind == SlotKind::Anchor) {
                // An anchor has no bytes in the part; its changed text is written where the
                // paragraph's content begins, as it is the paragraph's first slot.
                if (changed[local(s)])
                    out += encode(now, qname(paras_[openPara]), before[local(s)], after[local(s)]);
                continue;
            }
            out += raw(at, slot.rawBegin);
            if (changed[local(s)] && keepSpaces)
                out += encodeKeepingSpaces(note, slot, now, qname(paras_[openPara]), before[local(s)],
                                           after[local(s)]);
            else if (changed[local(s)])
                out += encode(now, qname(paras_[openPara]), before[local(s)], after[local(s)]);
            else
                out += raw(slot.rawBegin, slot.rawEnd);
            at = slot.rawEnd;
        }
        if (!p.selfClosing) out += raw(at, p.closeBegin);
        if (!joinedAfter) {
            const Para& open = paras_[openPara];
            // The original end tag is kept when it closes an element of the opened name;
            // otherwise, as when a heading was joined onto a paragraph, an end tag for the opened
            // element is written.
            if (!p.selfClosing && qname(p) == qname(open))
                out += raw(p.closeBegin, p.end);
            else
                out += "</" + std::string(qname(open)) + ">";
        }
        pos = p.end;
    }
    return out;
}

bool ContentPart::readsAs(const Note& note, const std::string& splice, std::string_view text) const {
    const std::uint32_t first = paras_[note.firstPara].begin;
    const std::uint32_t last = paras_[note.firstPara + note.paraCount - 1].end;
    // The note's content outside its paragraphs, the new splice and the root's namespace
    // declarations are wrapped in just the elements the parser needs to find one note in one cell.
    const std::string document =
        "<vmk0:document-content xmlns:vmk0=\"" + std::string(kOffice) + "\" xmlns:vmk1=\"" +
        std::string(kTable) + "\"" + rootNamespaces_ +
        "><vmk0:body><vmk0:spreadsheet><vmk1:table><vmk1:table-row><vmk1:table-cell><vmk0:annotation>" +
        std::string(xml_.substr(note.contentBegin, first - note.contentBegin)) + splice +
        std::string(xml_.substr(last, note.contentEnd - last)) +
        "</vmk0:annotation></vmk1:table-cell></vmk1:table-row></vmk1:table></vmk0:spreadsheet></vmk0:body>" +
        "</vmk0:document-content>";
    try {
        const ContentPart back = view(path_, partName_, document);
        return back.notes_.size() == 1 && back.currentText(back.notes_[0]) == text;
    } catch (const Error&) {
        // A rendering that fails to parse counts as not reading back, so rewrite moves on to its
        // next attempt.
        return false;
    }
}

void ContentPart::render(std::string& out) const {
    out.clear();
    if (!changed()) {
        out.assign(xml_);
        return;
    }
    std::size_t grow = 0;
    for (const Edited& e : edited_) grow += e.splice.size();
    out.reserve(xml_.size() + grow);
    std::uint32_t at = 0;
    // notes_ is in document order, so the splices go in front to back and the stretches copied
    // between them never overlap.
    for (const Note& note : notes_) {
        if (note.edited < 0) continue;
        const Para& first = paras_[note.firstPara];
        const Para& last = paras_[note.firstPara + note.paraCount - 1];
        out.append(xml_.substr(at, first.begin - at));
        out += edited_[static_cast<std::size_t>(note.edited)].splice;
        at = last.end;
    }
    out.append(xml_.substr(at));

    // Read back: the same parser must find the same notes at the same cells, with the texts intended.
    std::string problem;
    ErrorPlace place{.part = partName_};
    try {
        // The whole new part is parsed again by the same code; the sheets, each sheet's note cells
        // and every note's text must all match.
        const ContentPart back = view(path_, partName_, out);
        if (back.sheets_.size() != sheets_.size()) problem = "its sheets no longer read as they did";
        for (std::size_t s = 0; s < sheets_.size() && problem.empty(); ++s) {
            const auto& got = back.sheets_[s].positions;
            const auto& want = sheets_[s].positions;
            if (!std::equal(
                    got.begin(), got.end(), want.begin(), want.end(),
                    [](const auto& a, const auto& b) { return a.row == b.row && a.column == b.column; })) {
                problem = "the notes of sheet \"" + sheets_[s].name + "\" no longer read at their cells";
                break;
            }
            for (std::size_t i = 0; i < sheets_[s].notes.size(); ++i) {
                const std::string_view wantText = currentText(notes_[sheets_[s].notes[i]]);
                const std::string_view gotText = back.currentText(back.notes_[back.sheets_[s].notes[i]]);
                if (wantText != gotText) {
                    place = commentPlace(s, i);
                    problem = "the rewritten comment reads back as \"" + std::string(gotText) +
                              "\", not as \"" + std::string(wantText) + "\"";
                    break;
                }
            }
        }
    } catch (const Error& e) {
        problem = std::string("the rewritten part does not read back (") + e.what() + ")";
    }
    if (!problem.empty()) detail::fail(path_, place, problem + "; the workbook was not saved");
}

}  // namespace spreadsheet::odf
