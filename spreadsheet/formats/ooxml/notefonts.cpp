/*
 * Reads the starting font of each note from a comments part with pugixml. For each comment under
 * commentList that has a valid ref, the rPr of the first run of its text gives the family, size
 * and bold. Values the code does not accept leave the NoteFont defaults in place, and a part that
 * fails to parse gives an empty map.
 */
#include "spreadsheet/formats/ooxml/notefonts.h"

#include <pugixml.hpp>

#include <cstdlib>
#include <string>

#include "spreadsheet/formats/ooxml/comments.h"
#include "spreadsheet/text/cellref.h"
#include "spreadsheet/xml/xml.h"

namespace spreadsheet::ooxml {
namespace {

pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
    return xml::childByLocalName(node, name);
}

}  // namespace

std::map<std::pair<std::uint32_t, std::uint32_t>, notebox::NoteFont> noteFonts(std::string_view commentsXml) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, notebox::NoteFont> fonts;
    pugi::xml_document doc;
    // The buffer is parsed as UTF-8 whatever its declaration says.
    if (!doc.load_buffer(commentsXml.data(), commentsXml.size(), pugi::parse_default, pugi::encoding_utf8))
        return fonts;
    pugi::xml_node list = child(doc.document_element(), "commentList");
    for (pugi::xml_node comment : list.children()) {
        if (xml::localName(comment.name()) != "comment") continue;
        detail::CommentPos pos;
        if (!text::parseCellReference(comment.attribute("ref").value(), pos.row, pos.column)) continue;
        notebox::NoteFont font;
        pugi::xml_node rPr = child(child(child(comment, "text"), "r"), "rPr");
        // An rFont with an empty val is ignored.
        if (pugi::xml_node name = child(rPr, "rFont"); name && *name.attribute("val").value())
            font.family = name.attribute("val").value();
        if (pugi::xml_node size = child(rPr, "sz")) {
            // strtod gives 0 for a non-number, which the 1 to 409 point range then rejects.
            const double pt = std::strtod(size.attribute("val").value(), nullptr);
            if (pt >= 1 && pt <= 409) font.sizePt = pt;
        }
        if (pugi::xml_node bold = child(rPr, "b")) {
            const std::string_view v = bold.attribute("val").value();
            // A b element with no val, "1" or "true" means bold; "0" or any other value does not.
            font.bold = v.empty() || v == "1" || v == "true";
        }
        // emplace keeps the first note when a cell is listed twice.
        fonts.emplace(std::make_pair(pos.row, pos.column), font);
    }
    return fonts;
}

}  // namespace spreadsheet::ooxml
