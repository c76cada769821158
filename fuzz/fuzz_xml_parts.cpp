// Differential target for comments and threaded-comments parts: the input drives a generator of
// parts (well-formed or broken, with references, entities, CDATA, escapes, xml:space and
// prefixes) and of edits. The engine's reading must agree with expat on whether a part is
// well-formed; a rewritten part must parse, and its texts, decoded independently (pugixml and a
// decoder of the escapes written here), must be exactly the old texts with the edits made.
#include <expat.h>

#include <fuzzer/FuzzedDataProvider.h>
#include <pugixml.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "spreadsheet/formats/ooxml/comments.h"
#include "spreadsheet/formats/ooxml/threaded.h"
#include "spreadsheet/xml/readback.h"

namespace {

using fuzzing::fault;

// Pieces of text as a part may store them, with what an XML reader makes of each (the
// _xHHHH_ escapes are decoded afterwards, over a whole <t>, as they may span pieces).
struct Piece {
    // Bytes as they appear inside a <t> or <text> element of the generated part, references and
    // markup included.
    const char* raw;
    // What an XML reader yields for raw before any _xHHHH_ decoding; content() joins these and
    // unescapes the result to get the expected text.
    const char* xml;
};
// The expected readings follow XML rules: CR LF and a lone CR become LF, comments and processing
// instructions vanish, references with leading zeros still name one character, and a CDATA section
// split between ]] and > carries ]]> as text. The two entity pieces must stay last, as
// kEntityPieces relies on.
const Piece kPieces[] = {
    {"a", "a"},
    {"e", "e"},
    {"x", "x"},
    {" ", " "},
    {"]", "]"},
    {"]]", "]]"},
    {">", ">"},
    {"&gt;", ">"},
    {"&amp;", "&"},
    {"&lt;", "<"},
    {"&quot;", "\""},
    {"&#65;", "A"},
    {"&#0000000000065;", "A"},
    {"&#x00000041;", "A"},
    {"&#x263A;", "\xE2\x98\xBA"},
    {"\xC3\xA9", "\xC3\xA9"},
    {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    {"\r\n", "\n"},
    {"\rx", "\nx"},  // a lone CR (one followed by LF would read as a single line end)
    {"\n", "\n"},
    {"\t", "\t"},
    {"<![CDATA[a<]]>", "a<"},
    {"<![CDATA[]]]]><![CDATA[>]]>", "]]>"},
    {"<!-- c -->", ""},
    {"<?pi x?>", ""},
    {"_x000D_", "_x000D_"},
    {"_x005F_x0041_", "_x005F_x0041_"},
    {"_x0041_", "_x0041_"},
    {"_x", "_x"},
    {"\xC2\xA0", "\xC2\xA0"},
    {"&e1;", "ee"},
    {"&e2;", "a&b"},
};
constexpr std::size_t kPieceCount = sizeof(kPieces) / sizeof(kPieces[0]);
// Indexes below this need no entity declarations; content() draws the last two only when the part
// carries kDoctype.
constexpr std::size_t kEntityPieces = kPieceCount - 2;  // the last ones need the document type

std::string unescape(const std::string& s);

// Breaks that make a part not well-formed (or leave it well-formed by chance).
const char* const kBreaks[] = {"<",    "&",    "&zz;", "]]>", "</t>", "<t",
                               "\x01", "\xC3", "\"",   "=",   "</x>", "<a b>"};

// A generated part and what reading it must yield: texts has one entry per comment, empty where
// the comment holds no characters.
struct Generated {
    std::string xml;
    std::vector<std::string> texts;  // per comment in part order
    // Set by breakPart whenever it altered xml, even if the result stays well-formed; texts then
    // no longer describe the part.
    bool broken = false;
    // True when the part carries kDoctype, so &e1; and &e2; may appear in it.
    bool entities = false;
};

// Distinct references in part order for the small counts used here: n = 0 gives A1 and n = 4 gives
// E1; n = 27 would give B2.
std::string cellOf(std::size_t n) {
    return std::string(1, static_cast<char>('A' + n % 26)) + std::to_string(1 + n / 26);
}

// The raw content of one <t> or <text>; its text appended to text.
void content(FuzzedDataProvider& in, bool entities, std::string& raw, std::string& text) {
    // Zero pieces is allowed and yields an empty raw text, which exercises empty <t> elements.
    const std::size_t pieces = in.ConsumeIntegralInRange<std::size_t>(0, 8);
    std::string xml;
    for (std::size_t k = 0; k < pieces; ++k) {
        // Both bounds are inclusive; without the document type the last two pieces are left out,
        // since an undeclared entity makes a part not well-formed.
        const std::size_t limit = entities ? kPieceCount - 1 : kEntityPieces - 1;
        const Piece& p = kPieces[in.ConsumeIntegralInRange<std::size_t>(0, limit)];
        raw += p.raw;
        xml += p.xml;
    }
    // Decoding once over the joined text lets an escape formed across pieces count: pieces _x then
    // _x0041_ give _x_x0041_, which decodes to _xA.
    text += unescape(xml);
}

// The character reference inside e2's value is expanded once when the entity is declared and once
// more where &e2; is used, so &e2; reads as a&b, as the piece table records.
const char* const kDoctype = "<!DOCTYPE comments [<!ENTITY e1 \"ee\"><!ENTITY e2 \"a&#38;#38;b\">]>";

Generated generateNotes(FuzzedDataProvider& in) {
    Generated g;
    // Carried in g.entities so content() may draw the entity pieces and the pugixml comparison is
    // skipped later.
    g.entities = in.ConsumeBool();
    const bool prefixed = in.ConsumeBool();
    // With prefixed, every element is written as x:name and the namespace is bound to x rather
    // than being the default, so the same structure comes in both forms.
    const std::string x = prefixed ? "x:" : "";
    g.xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    if (g.entities) g.xml += kDoctype;
    g.xml += "<" + x + "comments xmlns" + (prefixed ? ":x" : "") +
             "=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><" + x + "commentList>";
    const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(1, 5);
    for (std::size_t n = 0; n < count; ++n) {
        g.xml += "<" + x + "comment ref=\"" + cellOf(n) + "\">";
        std::string text;
        // Four shapes of text: one <t>, one to three rich runs, an empty text element under
        // another prefix bound to the same namespace, and an empty <t/>; the last two leave text
        // empty.
        switch (in.ConsumeIntegralInRange(0, 3)) {
            case 0: {  // plain
                std::string raw;
                content(in, g.entities, raw, text);
                // The expected text does not depend on which xml:space value is drawn.
                const char* space[] = {"", " xml:space=\"preserve\"", " xml:space=\"default\""};
                g.xml += "<" + x + "text><" + x + "t" + space[in.ConsumeIntegralInRange(0, 2)] + ">" + raw +
                         "</" + x + "t></" + x + "text>";
                break;
            }
            case 1: {  // runs
                g.xml += "<" + x + "text>";
                const std::size_t runs = in.ConsumeIntegralInRange<std::size_t>(1, 3);
                for (std::size_t r = 0; r < runs; ++r) {
                    std::string raw;
                    content(in, g.entities, raw, text);
                    // Every run gets an <rPr> before its <t>, so a reader must skip run properties
                    // and join the <t> of each run in order.
                    g.xml += "<" + x + "r><" + x + "rPr><" + x + "b/></" + x + "rPr><" + x + "t>" + raw +
                             "</" + x + "t></" + x + "r>";
                }
                g.xml += "</" + x + "text>";
                break;
            }
            case 2:  // an empty text of its own namespace
                // Prefix y is declared on the element itself for the spreadsheet namespace, so the
                // binding is local rather than on the root.
                g.xml += "<y:text xmlns:y=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"/>";
                break;
            default:
                g.xml += "<" + x + "text><" + x + "t/></" + x + "text>";
        }
        g.xml += "</" + x + "comment>";
        g.texts.push_back(text);
    }
    g.xml += "</" + x + "commentList></" + x + "comments>";
    return g;
}

Generated generateThreads(FuzzedDataProvider& in) {
    Generated g;
    g.entities = in.ConsumeBool();
    g.xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // Replaces the 8 characters from offset 10, the root name comments after <!DOCTYPE, so the
    // declaration names ThreadedComments and declares the same entities.
    if (g.entities) g.xml += std::string(kDoctype).replace(10, 8, "ThreadedComments");
    g.xml +=
        "<ThreadedComments "
        "xmlns=\"http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments\">";
    const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(1, 4);
    for (std::size_t n = 0; n < count; ++n) {
        g.xml += "<threadedComment ref=\"" + cellOf(n) + "\" id=\"{" + std::to_string(n) + "}\">";
        std::string raw, text;
        content(in, g.entities, raw, text);
        // For non-empty raw both branches write the same element; only an empty raw can come out
        // as <text/> instead of <text></text>.
        if (in.ConsumeBool())
            g.xml += "<text>" + raw + "</text>";
        else if (raw.empty())
            g.xml += "<text/>";
        else
            g.xml += "<text>" + raw + "</text>";
        g.xml += "</threadedComment>";
        g.texts.push_back(text);
    }
    g.xml += "</ThreadedComments>";
    return g;
}

void breakPart(FuzzedDataProvider& in, Generated& g) {
    // Breaks about one part in four: only a drawn 0 out of 0 to 3 goes on.
    if (in.ConsumeIntegralInRange(0, 3) != 0) return;
    // at may equal the size, giving an insertion at the very end; an erase there is impossible, so
    // the insert branch is taken instead.
    const std::size_t at = in.ConsumeIntegralInRange<std::size_t>(0, g.xml.size());
    const char* what =
        kBreaks[in.ConsumeIntegralInRange<std::size_t>(0, sizeof(kBreaks) / sizeof(kBreaks[0]) - 1)];
    if (in.ConsumeBool() && at < g.xml.size())
        g.xml.erase(at, 1);
    else
        g.xml.insert(at, what);
    g.broken = true;
}

// A fresh expat parser with no handlers checks only well-formedness, with the whole buffer given
// as the final chunk.
bool expatAccepts(const std::string& xml) {
    XML_Parser p = XML_ParserCreate("UTF-8");
    const bool ok = XML_Parse(p, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(p);
    return ok;
}

// The quick read-back of a rewritten part must read it as expat does: same comments, texts and verdict.
void sameReadBack(const std::string& xml, bool threads) {
    // Each item is flattened to reference and text so the two readers' outputs compare as plain
    // string vectors; mentions are not compared here.
    auto read = [&](auto reader, std::vector<std::string>& items) {
        return reader(xml, threads, [&](const spreadsheet::xml::ReadBackItem& item) {
            items.push_back(std::string(item.ref) + "|" + std::string(item.text));
            return true;
        });
    };
    std::vector<std::string> quickItems, expatItems;
    const auto quick = read(spreadsheet::xml::readBack, quickItems);
    const auto expat = read(spreadsheet::xml::readBackWithExpat, expatItems);
    // Only agreement is checked: both refusing the part passes as long as they read the same
    // items.
    if (quick.problem.empty() != expat.problem.empty() || quickItems != expatItems)
        fault("the quick read-back reads the rewritten part otherwise than expat: " + xml);
}

// The escapes of a stored text decoded, written apart from the engine's decoder.
std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned v = 0;
        // An escape needs seven bytes: _x, four hex digits and a closing underscore at offset 6.
        bool escape = i + 7 <= s.size() && s[i] == '_' && s[i + 1] == 'x' && s[i + 6] == '_';
        for (std::size_t k = i + 2; escape && k < i + 6; ++k) {
            const char c = s[k];
            const int h = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            // A non-hex character makes the stretch literal; whatever v holds then is not used.
            if (h < 0) escape = false;
            v = v * 16 + static_cast<unsigned>(h);
        }
        // Values in the surrogate range are kept as their literal characters, as UTF-8 cannot
        // encode a lone surrogate; one byte is copied and scanning moves on by one.
        if (!escape || (v >= 0xD800 && v <= 0xDFFF)) {
            out.push_back(s[i++]);
            continue;
        }
        // Four hex digits cap v at 0xFFFF, so one to three UTF-8 bytes suffice: _x0041_ gives A,
        // and _x00E9_ gives the two bytes C3 A9.
        if (v < 0x80) {
            out.push_back(static_cast<char>(v));
        } else if (v < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (v >> 6)));
            out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (v >> 12)));
            out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
        }
        // Skipping the whole escape means its closing underscore cannot start another one:
        // _x005F_x0041_ decodes to _x0041_.
        i += 7;
    }
    return out;
}

// The texts of a rewritten part read by pugixml (no document type: entities are not used then).
std::vector<std::string> pugiTexts(const std::string& xml, bool threads) {
    pugi::xml_document doc;
    // parse_ws_pcdata keeps text nodes made only of whitespace, which pugixml drops by default, so
    // a text of just spaces or a tab is not lost.
    if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata,
                         pugi::encoding_utf8))
        fault("pugixml refuses the rewritten part");
    std::vector<std::string> out;
    auto local = [](const char* name) {
        const char* colon = std::strrchr(name, ':');
        return std::string(colon ? colon + 1 : name);
    };
    const pugi::xml_node root = doc.document_element();
    // Joins character data and CDATA children before decoding, so an escape split across them
    // reads as one.
    auto textOf = [&](pugi::xml_node t) {
        std::string raw;
        for (pugi::xml_node c : t.children()) {
            if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) raw += c.value();
        }
        return unescape(raw);
    };
    if (threads) {
        for (pugi::xml_node c : root.children()) {
            // Only the first text child of each threadedComment counts; a comment without one adds
            // an empty string so positions stay aligned with meant.
            if (local(c.name()) != "threadedComment") continue;
            pugi::xml_node text;
            for (pugi::xml_node k : c.children())
                if (!text && local(k.name()) == "text") text = k;
            out.push_back(text ? textOf(text) : std::string());
        }
        return out;
    }
    for (pugi::xml_node list : root.children()) {
        if (local(list.name()) != "commentList") continue;
        for (pugi::xml_node c : list.children()) {
            std::string text;
            // Looks only inside the first child of each comment, the text element in every
            // generated shape, taking its direct <t> and the first <t> of each run.
            for (pugi::xml_node t : c.first_child().children()) {
                if (local(t.name()) == "t") text += textOf(t);
                if (local(t.name()) == "r") {
                    for (pugi::xml_node rt : t.children())
                        if (local(rt.name()) == "t") {
                            text += textOf(rt);
                            break;
                        }
                }
            }
            out.push_back(text);
        }
    }
    return out;
}

// Edits of one text: replace what the input picks (a stretch of the text, or an insertion).
spreadsheet::TextEdits editsFor(FuzzedDataProvider& in, const std::string& text) {
    static const char* const kInserts[] = {
        "", "x", ">", "]", "]]", "&", "<", " ", "_x0041_", "\r", "\xF0\x9F\x98\x80", "ab"};
    spreadsheet::TextEdits edits;
    std::size_t at = 0;
    const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 3);
    // Edits come out ascending and apart: each next one starts at least one byte past the previous
    // end, and the loop stops once that passes the end of the text.
    for (std::size_t k = 0; k < count && at <= text.size(); ++k) {
        std::size_t offset = in.ConsumeIntegralInRange<std::size_t>(at, text.size());
        std::size_t length = in.ConsumeIntegralInRange<std::size_t>(0, text.size() - offset);
        // Whole characters only, as a match would be.
        while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) ++offset;
        // end is clamped and moved past continuation bytes like offset; in aé, bytes 61 C3 A9, an
        // offset of 2 moves to 3, so any length then gives an insertion at the end.
        std::size_t end = std::min(text.size(), offset + length);
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        if (offset > text.size()) break;
        // The index 0 to 11 covers every entry of kInserts; markup characters, a bare CR and
        // escape-like text test the writer's escaping.
        edits.push_back({offset, end - offset, kInserts[in.ConsumeIntegralInRange<std::size_t>(0, 11)]});
        at = end + 1;
    }
    return edits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Every decision, from part shape to breaks and edits, is drawn from this one provider in a
    // fixed order; reordering the calls changes what existing corpus inputs produce.
    FuzzedDataProvider in(data, size);
    const bool threads = in.ConsumeBool();
    Generated g = threads ? generateThreads(in) : generateNotes(in);
    breakPart(in, g);
    // The verdict is taken on the final, possibly broken, bytes and is the reference the engine's
    // reading must match.
    const bool expatOk = expatAccepts(g.xml);

    std::string error;
    if (!threads) {
        std::unique_ptr<spreadsheet::ooxml::CommentsPart> part;
        const bool read = fuzzing::guarded(
            [&] {
                part = std::make_unique<spreadsheet::ooxml::CommentsPart>("Book.xlsx", "xl/comments1.xml",
                                                                          g.xml);
            },
            &error);
        if (read && !expatOk) fault("a part expat refuses was read");
        if (!read) {
            // Refused although well-formed: only for what the engine itself cannot take.
            if (expatOk && !g.broken) fault("a well-formed generated part was refused: " + error);
            return 0;
        }
        if (g.broken) return 0;  // read as expat reads it; the texts were not generated for it
        std::vector<std::string> meant;
        for (std::size_t i = 0; i < part->positions().size(); ++i) {
            // The notes are in part order here (references ascend).
            const std::string text = part->text(i);
            if (text != g.texts[i])
                fault("note " + std::to_string(i) + " read as \"" + text + "\", not \"" + g.texts[i] +
                      "\", in " + g.xml);
            // Edits are drawn after the text is read, so their offsets fit its actual length.
            const spreadsheet::TextEdits edits = editsFor(in, text);
            // The expected text comes from applyEdits on the old text and must equal what the part
            // reports right after the rewrite.
            std::string now = spreadsheet::applyEdits(text, edits);
            part->rewrite(i, edits);
            if (part->text(i) != now) fault("note " + std::to_string(i) + " rewritten wrongly");
            meant.push_back(now);
        }
        std::string out;
        // Rendering a part that was read cleanly must not fail, so an Error here is a fault too.
        if (!fuzzing::guarded([&] { out = part->render(); }, &error))
            fault("the rewrite was refused: " + error);
        // The rewritten part then faces three independent readings: expat for well-formedness, the
        // quick read-back against expat, and pugixml with the local decoder for the texts.
        if (!expatAccepts(out)) fault("expat refuses the rewritten part");
        sameReadBack(out, false);
        // Parts carrying the document type stop here, since pugiTexts reads parts without
        // entities.
        if (g.entities) return 0;
        if (pugiTexts(out, false) != meant) fault("pugixml reads other texts from the rewritten part");
        return 0;
    }
    std::unique_ptr<spreadsheet::ooxml::ThreadedCommentsPart> part;
    const bool read = fuzzing::guarded(
        [&] {
            part = std::make_unique<spreadsheet::ooxml::ThreadedCommentsPart>(
                "Book.xlsx", "xl/threadedComments/threadedComment1.xml", g.xml);
        },
        &error);
    if (read && !expatOk) fault("a threaded part expat refuses was read");
    if (!read) {
        if (expatOk && !g.broken) fault("a well-formed generated threaded part was refused: " + error);
        return 0;
    }
    if (g.broken) return 0;
    std::vector<std::string> meant;
    for (std::size_t t = 0; t < part->threads().size(); ++t) {
        // Entry 0 of thread t is compared with the t-th generated text and is the one rewritten.
        const std::string text = part->texts(t).at(0);
        if (text != g.texts[t]) fault("thread " + std::to_string(t) + " read as \"" + text + "\"");
        const spreadsheet::TextEdits edits = editsFor(in, text);
        part->rewrite(t, 0, edits);
        meant.push_back(spreadsheet::applyEdits(text, edits));
        if (part->texts(t).at(0) != meant.back())
            fault("thread " + std::to_string(t) + " rewritten wrongly: \"" + part->texts(t).at(0) +
                  "\", not \"" + meant.back() + "\", from \"" + text + "\" in " + g.xml);
    }
    std::string out;
    if (!fuzzing::guarded([&] { out = part->render(); }, &error)) fault("the rewrite was refused: " + error);
    if (!expatAccepts(out)) fault("expat refuses the rewritten threaded part");
    sameReadBack(out, true);
    if (g.entities) return 0;
    if (pugiTexts(out, true) != meant) fault("pugixml reads other texts from the rewritten threaded part");
    return 0;
}
