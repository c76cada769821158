// Differential target for the read-back of written parts: the same bytes go to the quick reader
// (pugixml with the checks of loadVouched, falling back to expat where it cannot vouch) and to
// expat alone. They must agree on whether the part is well-formed, on the comments read and on
// each one's cell, text and mentions.
//
// The first byte of an input says whether the part is read as threaded comments (bit 0) and
// whether the rest is the part itself (bit 1 clear) or a list of pieces of markup (bit 1 set),
// which reaches near-miss XML far sooner than single bytes do.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_common.h"
#include "spreadsheet/xml/readback.h"

namespace {

using fuzzing::fault;

const char* const kPieces[] = {
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n",
    "<?xml version=\"1.0\"?>",
    "<?xml version='1.0' encoding='utf-8'?>",
    "<?xml version=\"1.1\"?>",
    "<?xml  version=\"1.0\"standalone=\"no\"?>",
    "<?xml-stylesheet x?>",
    "<comments xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">",
    "</comments>",
    "<commentList>",
    "</commentList>",
    "<comment ref=\"A1\">",
    "<comment ref=\"B2\" authorId=\"0\" shapeId=\"0\">",
    "<comment x:ref=\"C3\" ref=\"D4\">",
    "</comment>",
    "<text>",
    "</text>",
    "<text/>",
    "<t>",
    "</t>",
    "<t xml:space=\"preserve\">",
    "<r>",
    "</r>",
    "<rPr><b/><sz val=\"9\"/></rPr>",
    "<rPh sb=\"0\" eb=\"1\"><t>ph</t></rPh>",
    "<x:t>",
    "</x:t>",
    "<ThreadedComments xmlns=\"http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments\">",
    "</ThreadedComments>",
    "<threadedComment ref=\"A1\" id=\"{1}\">",
    "</threadedComment>",
    "<mentions>",
    "</mentions>",
    "<mention mentionpersonId=\"{0}\" mentionId=\"{1}\" startIndex=\"0\" length=\"2\"/>",
    "<mention startIndex=\"&#49;\" length=\" 1\"/>",
    "a",
    "e",
    "\xC3\xA9",
    " ",
    "\t",
    "\r\n",
    "\r",
    "\n",
    "&amp;",
    "&lt;",
    "&gt;",
    "&quot;",
    "&apos;",
    "&#65;",
    "&#x41;",
    "&#x1F600;",
    "&#9;",
    "&#13;",
    "&#0;",
    "&#xD800;",
    "&#xFFFE;",
    "&#x110000;",
    "&#99999999999;",
    "&zz;",
    "&",
    "&#;",
    "&#x;",
    "&#X41;",
    "&#x4g;",
    "<",
    ">",
    "]]>",
    "]]",
    "]",
    "<![CDATA[",
    "<![CDATA[x<&]]>",
    "<!-- c -->",
    "<!--",
    "-->",
    "--",
    "-",
    "<?pi x?>",
    "<!DOCTYPE comments>",
    "<!DOCTYPE comments [<!ENTITY e \"x\">]>",
    "&e;",
    "<!ELEMENT a ANY>",
    "\xEF\xBB\xBF",
    "\xC3",
    "\xED\xA0\x80",
    "\xEF\xBF\xBE",
    "\xEF\xBF\xBF",
    "\xF4\x90\x80\x80",
    "\xC0\x80",
    "\xE0\x80\x80",
    "\x01",
    "",  // a NUL byte
    "\x7F",
    "_x000D_",
    "_x0041_",
    "\xC2\xB7",
    "<a>",
    "</a>",
    "</a >",
    "</a b>",
    "<a/>",
    "<a />",
    "<a/ >",
    "<a b=\"1\" b=\"2\"/>",
    "<a b=\"1\"c=\"2\"/>",
    "<a b='<'/>",
    "<a b=\"&amp;&#x9;\"/>",
    "<a b=\"\t\r\n\"/>",
    "<a b=1/>",
    "<a b/>",
    "<\xC3\xA9/>",
    "<a\xC2\xB7/>",
    "<1a/>",
    "<-a/>",
    "<:a/>",
    "<a:b/>",
    "<a.b-c_d/>",
    " ref=\"A1\"",
    " ref=\"A&#10;1\"",
    " ref=\"A\r\n1\"",
    "=",
    "\"",
    "'",
    "/>",
    "</",
    "<!",
    "<?",
    "?>",
    "x",
    "ref",
};
constexpr std::size_t kPieceCount = sizeof(kPieces) / sizeof(kPieces[0]);

std::string assemble(const std::uint8_t* data, std::size_t size) {
    std::string xml;
    for (std::size_t k = 0; k < size; ++k) {
        const char* piece = kPieces[data[k] % kPieceCount];
        if (*piece)
            xml += piece;
        else
            xml.push_back('\0');
    }
    return xml;
}

struct Reading {
    spreadsheet::xml::ReadBackResult result;
    std::vector<std::string> items;  // index, cell, text and mentions of each, in one string
};

template <class Reader>
Reading readWith(Reader&& read, std::string_view xml, bool threads) {
    Reading out;
    out.result = read(xml, threads, [&](const spreadsheet::xml::ReadBackItem& item) {
        std::string line =
            std::to_string(item.index) + "|" + std::string(item.ref) + "|" + std::string(item.text) + "|";
        if (item.mentions) {
            for (const auto& [start, length] : *item.mentions)
                line += std::to_string(start) + "," + std::to_string(length) + ";";
        }
        out.items.push_back(std::move(line));
        return true;
    });
    return out;
}

std::string shown(std::string_view xml) {
    std::string out;
    for (const char c : xml.substr(0, 2000)) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) {
            out.push_back(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool threads = data[0] & 1;
    const std::string xml = (data[0] & 2) ? assemble(data + 1, size - 1)
                                          : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    const Reading quick = readWith(spreadsheet::xml::readBack, xml, threads);
    const Reading expat = readWith(spreadsheet::xml::readBackWithExpat, xml, threads);
    const bool quickOk = quick.result.problem.empty(), expatOk = expat.result.problem.empty();
    if (quickOk != expatOk)
        fault(std::string(quickOk ? "only the quick reader" : "only expat") + " takes the part" +
              (quick.result.quick ? " (read by pugixml)" : "") + ": " + expat.result.problem + "\n" +
              shown(xml));
    if (quick.items != expat.items || quick.result.items != expat.result.items)
        fault("the readers read other comments" +
              std::string(quick.result.quick ? " (read by pugixml)" : "") + "\n" + shown(xml));
    return 0;
}
