/*
 * Finds the note shapes in a VML drawing part and grows their boxes to fit new note text, changing
 * only the bytes of the numbers involved. Scan runs expat over the part once and records byte
 * spans rather than building a tree: each shape's start tag, its style attribute, the text of its
 * Anchor, Row and Column elements, and its textbox inset. fitNoteBoxes matches those shapes to the
 * requested notes by Row and Column. It measures each box from its anchor on the sheet grid, lets
 * the style's width and height override that, and asks neededBoxSize, through NoteLayout, how big
 * the new text needs the box. The resulting splices are applied in byte order to a copy of the
 * part. The copy is accepted only if it still parses and still holds as many note shapes.
 */
#include "spreadsheet/notebox/vmlboxes.h"

#include <expat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

namespace spreadsheet::notebox {
namespace {

// A little more room rather than less: the program's own line breaking and its rounding of
// metrics differ slightly from ours.
constexpr double kSlackPt = 3.0;

// "x:Anchor" and "Anchor" compare alike after the first colon is cut off; a name with no colon is
// returned whole.
std::string_view localName(std::string_view n) {
    const std::size_t cut = n.find(':');
    return cut == std::string_view::npos ? n : n.substr(cut + 1);
}

// A length of VML in points: "59.25pt", "80px", "0.1in", "2.5mm", "1cm"; a bare number is EMUs.
std::optional<double> lengthPt(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    if (s.empty()) return std::nullopt;
    // strtod needs a NUL-terminated string, which a string_view does not give, hence the copy.
    const std::string text(s);
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // No digits read, or an infinite or NaN value, means no length.
    if (end == text.c_str() || !std::isfinite(v)) return std::nullopt;
    // The unit is exactly what follows the number, so "59.25 pt" leaves " pt", which matches no
    // unit and gives no length.
    const std::string_view unit(end);
    if (unit == "pt") return v;
    if (unit == "px") return v * 72.0 / 96.0;
    if (unit == "in") return v * 72.0;
    if (unit == "cm") return v * 72.0 / 2.54;
    if (unit == "mm") return v * 72.0 / 25.4;
    if (unit == "pc") return v * 12.0;
    // A bare number counts 12700 EMUs to the point: "635000" is 50pt.
    if (unit.empty()) return v / 12700.0;
    return std::nullopt;
}

// "59.25pt" for 59.25 in the unit of the original value.
std::string formatLength(double pt, std::string_view original) {
    // The unit is what remains once leading digits, signs, dots and spaces and trailing spaces are
    // stripped: "80px" gives "px", "59.25pt" gives "pt", and "635000" gives "" (EMUs).
    std::string_view unit = original;
    while (!unit.empty() && (std::isdigit(static_cast<unsigned char>(unit.front())) || unit.front() == '.' ||
                             unit.front() == '-' || unit.front() == '+' || unit.front() == ' '))
        unit.remove_prefix(1);
    while (!unit.empty() && unit.back() == ' ') unit.remove_suffix(1);
    // Converts back from points into the original's unit; "pt", and any unit not listed, keeps the
    // points as they are.
    double value = pt;
    if (unit == "px")
        value = pt * 96.0 / 72.0;
    else if (unit == "in")
        value = pt / 72.0;
    else if (unit == "cm")
        value = pt * 2.54 / 72.0;
    else if (unit == "mm")
        value = pt * 25.4 / 72.0;
    else if (unit == "pc")
        value = pt / 12.0;
    else if (unit.empty())
        value = std::ceil(pt * 12700.0);
    char buf[64];
    // Prints two decimals and then drops trailing zeros and a bare dot: 59.25 stays "59.25", 60
    // goes "60.00" to "60."; EMUs were rounded up to a whole number first, so "635000.00" prints
    // as "635000".
    std::snprintf(buf, sizeof buf, "%.2f", value);
    std::string out(buf);
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
    return out + std::string(unit);
}

// Byte offsets [begin, end) into the text being scanned.
struct Span {
    std::size_t begin = 0, end = 0;
};

// One note shape as it stands in the part.
struct Shape {
    // style is the attribute's value without its quotes, as offsets into the whole part; note is
    // set only by a ClientData with ObjectType "Note"; anchor, row and column span the text of
    // their elements.
    Span startTag;  // the whole <v:shape ...> start tag
    std::optional<Span> style;
    bool note = false;
    std::optional<Span> anchor, row, column;
    // Order is left, top, right, bottom, the order neededBoxSize takes.
    double inset[4] = {7.2, 3.6, 7.2, 3.6};  // the textbox's inner margins: 0.1in, 0.05in
};

// Expat user data for one pass; shapes collects only the note shapes, each completed when its
// outermost element ends.
struct Scan {
    XML_Parser parser = nullptr;
    std::string_view xml;
    std::vector<Shape> shapes;
    // Zero means outside any shape; the shape element itself counts as 1, so a shape nested inside
    // another only deepens the count.
    int shapeDepth = 0;                       // nesting inside the current shape
    std::optional<std::size_t> contentBegin;  // of the element whose text we want
    // target points into the last Shape's optional span; pending holds its begin until the next
    // end tag supplies the end.
    Span* target = nullptr;
    std::optional<Span> pending;

    // Byte offset of the current event in the input, valid only while a handler runs; tagEnd adds
    // the event's byte count, which lands just past a start tag's '>'.
    std::size_t at() const { return static_cast<std::size_t>(XML_GetCurrentByteIndex(parser)); }
    std::size_t tagEnd() const { return at() + static_cast<std::size_t>(XML_GetCurrentByteCount(parser)); }

    static void start(void* data, const char* name, const char** attrs) {
        auto* self = static_cast<Scan*>(data);
        const std::string_view local = localName(name);
        if (self->shapeDepth == 0) {
            if (local != "shape") return;
            Shape shape;
            // The start tag's raw bytes are searched again so the style span points at the exact
            // bytes to splice, which expat's decoded attribute values cannot give.
            shape.startTag = {self->at(), self->tagEnd()};
            shape.style = attributeSpan(
                self->xml.substr(shape.startTag.begin, shape.startTag.end - shape.startTag.begin), "style");
            if (shape.style) {
                shape.style->begin += shape.startTag.begin;
                shape.style->end += shape.startTag.begin;
            }
            self->shapes.push_back(shape);
            self->shapeDepth = 1;
            return;
        }
        ++self->shapeDepth;
        Shape& shape = self->shapes.back();
        if (local == "ClientData") {
            // attrs is a null-terminated array of name and value pairs.
            for (int i = 0; attrs[i]; i += 2) {
                if (localName(attrs[i]) == "ObjectType" && std::string_view(attrs[i + 1]) == "Note")
                    shape.note = true;
            }
        } else if (local == "textbox") {
            for (int i = 0; attrs[i]; i += 2) {
                if (localName(attrs[i]) != "inset") continue;
                std::string_view v(attrs[i + 1]);
                // Up to four comma-separated lengths; an empty or unreadable one keeps its
                // default, so "2pt,,2pt" sets left and right to 2 and keeps top and bottom.
                for (int k = 0; k < 4 && !v.empty(); ++k) {
                    const std::size_t comma = v.find(',');
                    if (auto pt = lengthPt(v.substr(0, comma))) shape.inset[k] = *pt;
                    v = comma == std::string_view::npos ? std::string_view() : v.substr(comma + 1);
                }
            }
        } else if (local == "Anchor" || local == "Row" || local == "Column") {
            // The text starts just after this start tag; these elements hold only text, so the
            // next end tag in the shape is their own and closes the span.
            self->pending = Span{self->tagEnd(), 0};
            self->target = local == "Anchor" ? &shape.anchor.emplace()
                           : local == "Row"  ? &shape.row.emplace()
                                             : &shape.column.emplace();
        }
    }
    static void end(void* data, const char*) {
        auto* self = static_cast<Scan*>(data);
        if (self->shapeDepth == 0) return;
        if (self->target && self->pending) {
            *self->target = {self->pending->begin, self->at()};
            self->target = nullptr;
            self->pending.reset();
        }
        // Leaving the outermost shape element: a shape with no Note ClientData is dropped, so
        // shapes holds notes only.
        if (--self->shapeDepth == 0) {
            // Shapes that are not notes are of no interest.
            if (!self->shapes.back().note) self->shapes.pop_back();
        }
    }

    // The value of attribute name (no prefix) inside a raw start tag, without its quotes.
    static std::optional<Span> attributeSpan(std::string_view tag, std::string_view name) {
        // Starts at the first whitespace, skipping the element name; spans returned are relative
        // to tag.
        std::size_t i = tag.find_first_of(" \t\r\n");
        while (i != std::string_view::npos && i < tag.size()) {
            while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
            const std::size_t nameBegin = i;
            while (i < tag.size() && tag[i] != '=' && !std::isspace(static_cast<unsigned char>(tag[i])) &&
                   tag[i] != '>' && tag[i] != '/')
                ++i;
            const std::string_view attr = tag.substr(nameBegin, i - nameBegin);
            while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
            // A name with no '=' after it ends the search with no result, and so does reaching the
            // tag's closing '>' or '/'.
            if (i >= tag.size() || tag[i] != '=') return std::nullopt;
            ++i;
            while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
            if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) return std::nullopt;
            const char quote = tag[i++];
            const std::size_t close = tag.find(quote, i);
            if (close == std::string_view::npos) return std::nullopt;
            // The name is compared exactly as written, so a prefixed attribute does not match an
            // unprefixed name.
            if (attr == name) return Span{i, close};
            i = close + 1;
        }
        return std::nullopt;
    }
};

// Parses vml; the note shapes, or the parser's complaint.
std::optional<std::vector<Shape>> scanShapes(std::string_view vml, std::string& problem) {
    Scan scan;
    scan.xml = vml;
    scan.parser = XML_ParserCreate(nullptr);
    XML_SetUserData(scan.parser, &scan);
    XML_SetElementHandler(scan.parser, &Scan::start, &Scan::end);
    // The whole part goes to expat in one final call.
    const bool ok =
        XML_Parse(scan.parser, vml.data(), static_cast<int>(vml.size()), XML_TRUE) == XML_STATUS_OK;
    if (!ok) {
        // Expat's column number counts from 0, hence the +1.
        problem = "line " + std::to_string(XML_GetCurrentLineNumber(scan.parser)) + ", column " +
                  std::to_string(XML_GetCurrentColumnNumber(scan.parser) + 1) + ": " +
                  XML_ErrorString(XML_GetErrorCode(scan.parser));
    }
    // The parser is freed on both paths before returning.
    XML_ParserFree(scan.parser);
    if (!ok) return std::nullopt;
    return std::move(scan.shapes);
}

// Surrounding whitespace is allowed, signs are not; at most nine digits keeps any value below
// 10^9, so 32 bits cannot overflow.
std::optional<std::uint32_t> integer(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    if (s.empty() || s.size() > 9) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return v;
}

// The numbers of an anchor with where each lies.
struct AnchorNumbers {
    // value holds the anchor's eight numbers in order; at holds each number's byte span, so a
    // changed number replaces just those bytes.
    std::uint32_t value[8] = {};
    Span at[8];
};

// Between numbers only commas and whitespace may appear; fewer than eight numbers fail, since an
// empty digit run is no integer. "1, 15, 0, 2, 3, 31, 4, 8" reads as left column 1 offset 15, top
// row 0 offset 2, right column 3 offset 31, bottom row 4 offset 8.
std::optional<AnchorNumbers> readAnchor(std::string_view xml, Span span) {
    AnchorNumbers a;
    std::size_t i = span.begin;
    for (int k = 0; k < 8; ++k) {
        while (i < span.end && !std::isdigit(static_cast<unsigned char>(xml[i]))) {
            if (xml[i] != ',' && !std::isspace(static_cast<unsigned char>(xml[i]))) return std::nullopt;
            ++i;
        }
        const std::size_t begin = i;
        while (i < span.end && std::isdigit(static_cast<unsigned char>(xml[i]))) ++i;
        auto v = integer(xml.substr(begin, i - begin));
        if (!v) return std::nullopt;
        a.value[k] = *v;
        a.at[k] = {begin, i};
    }
    return a;
}

// The value of a declaration ("height") inside a style's text, with where it lies.
std::optional<Span> styleValue(std::string_view xml, Span style, std::string_view property) {
    std::size_t i = style.begin;
    while (i < style.end) {
        // A ';' past the style's end is cut back to the end, so the last declaration needs no ';'.
        std::size_t semi = xml.find(';', i);
        if (semi == std::string_view::npos || semi > style.end) semi = style.end;
        const std::size_t colon = xml.find(':', i);
        // A declaration with no ':' before its ';' is skipped; names and values are trimmed of
        // whitespace, so in "width: 96pt ;height:55.5pt" width's span covers "96pt".
        if (colon != std::string_view::npos && colon < semi) {
            std::string_view name = xml.substr(i, colon - i);
            while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front())))
                name.remove_prefix(1);
            while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())))
                name.remove_suffix(1);
            if (name == property) {
                std::size_t b = colon + 1, e = semi;
                while (b < e && std::isspace(static_cast<unsigned char>(xml[b]))) ++b;
                while (e > b && std::isspace(static_cast<unsigned char>(xml[e - 1]))) --e;
                return Span{b, e};
            }
        }
        i = semi + 1;
    }
    return std::nullopt;
}

}  // namespace

BoxSize neededBoxSize(NoteLayout& layout, std::string_view text, const NoteFont& font, BoxSize current,
                      const double insetPt[4]) {
    // The text wraps at the box width less the left and right insets; the top and bottom insets
    // add to its height.
    const double horizontal = insetPt[0] + insetPt[2], vertical = insetPt[1] + insetPt[3];
    BoxSize size = current;
    TextExtent extent = layout.measure(text, font, current.widthPt - horizontal);
    if (extent.widestWordPt > current.widthPt - horizontal) {
        // Only a word that cannot fit widens the box.
        size.widthPt = std::ceil((extent.widestWordPt + horizontal + kSlackPt) * 4 / 3) * 3 / 4;
        // The text is measured again at the new width, since its wrapping and so its height
        // change.
        extent = layout.measure(text, font, size.widthPt - horizontal);
    }
    const double height = extent.heightPt + vertical + kSlackPt;
    // Whole pixels, as the program stores them.
    if (height > current.heightPt) size.heightPt = std::ceil(height * 4 / 3) * 3 / 4;
    return size;
}

VmlFit fitNoteBoxes(std::string_view vml, const SheetGrid& grid, const std::vector<NoteToFit>& notes,
                    NoteLayout& layout) {
    VmlFit fit;
    // No notes, no work: the part is not even parsed, and xml stays empty.
    if (notes.empty()) return fit;
    // A part that does not parse sets problem and returns with nothing grown.
    auto shapes = scanShapes(vml, fit.problem);
    if (!shapes) return fit;

    std::map<std::pair<std::uint32_t, std::uint32_t>, const NoteToFit*> wanted;
    // emplace keeps the first note given for a cell; a later one for the same cell is ignored.
    for (const NoteToFit& n : notes) wanted.emplace(std::make_pair(n.row, n.column), &n);

    std::vector<std::pair<Span, std::string>> splices;
    for (const Shape& shape : *shapes) {
        // Shapes without a readable Row and Column cannot be matched to a note.
        if (!shape.row || !shape.column) continue;
        auto row = integer(vml.substr(shape.row->begin, shape.row->end - shape.row->begin));
        auto column = integer(vml.substr(shape.column->begin, shape.column->end - shape.column->begin));
        if (!row || !column) continue;
        auto it = wanted.find({*row, *column});
        if (it == wanted.end()) continue;
        const NoteToFit& note = *it->second;

        std::optional<AnchorNumbers> anchor;
        if (shape.anchor) anchor = readAnchor(vml, *shape.anchor);
        std::optional<Span> width, height;
        if (shape.style) {
            width = styleValue(vml, *shape.style, "width");
            height = styleValue(vml, *shape.style, "height");
        }
        BoxSize current;
        std::optional<double> styleWidth, styleHeight;
        if (width) styleWidth = lengthPt(vml.substr(width->begin, width->end - width->begin));
        if (height) styleHeight = lengthPt(vml.substr(height->begin, height->end - height->begin));
        // Without an anchor, left and top go unused; the size must then come wholly from the
        // style.
        const GridPoint left = anchor ? GridPoint{anchor->value[0], double(anchor->value[1])} : GridPoint{};
        const GridPoint top = anchor ? GridPoint{anchor->value[2], double(anchor->value[3])} : GridPoint{};
        if (anchor) {
            // Anchor distances are in pixels; dividing by pixels per point gives points, as the
            // style uses.
            current.widthPt =
                distancePx(grid, false, left, {anchor->value[4], double(anchor->value[5])}) / kPixelsPerPoint;
            current.heightPt =
                distancePx(grid, true, top, {anchor->value[6], double(anchor->value[7])}) / kPixelsPerPoint;
        }
        // The style is what the box is drawn with when the two disagree.
        if (styleWidth) current.widthPt = *styleWidth;
        if (styleHeight) current.heightPt = *styleHeight;
        // A box of no width, or one whose sides could not be read, is left alone.
        if (current.widthPt <= 0 || current.heightPt < 0) continue;

        const BoxSize grown = neededBoxSize(layout, note.text, note.font, current, shape.inset);
        // Boxes the text already fits are neither reported nor rewritten.
        if (grown.widthPt <= current.widthPt && grown.heightPt <= current.heightPt) continue;
        fit.grown.push_back({*row, *column, current, grown});

        // Only a style length that was read and whose dimension grew is rewritten, in its own
        // unit.
        if (styleWidth && grown.widthPt > current.widthPt)
            splices.push_back(
                {*width, formatLength(grown.widthPt, vml.substr(width->begin, width->end - width->begin))});
        if (styleHeight && grown.heightPt > current.heightPt)
            splices.push_back(
                {*height,
                 formatLength(grown.heightPt, vml.substr(height->begin, height->end - height->begin))});
        // The left and top stay put; right and bottom are found again by walking the grown size in
        // pixels from them on the grid, offsets rounded to whole pixels, and only numbers that
        // differ are spliced.
        if (anchor) {
            GridPoint right{anchor->value[4], double(anchor->value[5])};
            GridPoint bottom{anchor->value[6], double(anchor->value[7])};
            if (grown.widthPt > current.widthPt)
                right = advance(grid, false, left, grown.widthPt * kPixelsPerPoint);
            if (grown.heightPt > current.heightPt)
                bottom = advance(grid, true, top, grown.heightPt * kPixelsPerPoint);
            const std::uint32_t now[4] = {
                right.index, static_cast<std::uint32_t>(std::lround(right.offsetPx)), bottom.index,
                static_cast<std::uint32_t>(std::lround(bottom.offsetPx))};
            for (int k = 0; k < 4; ++k) {
                if (now[k] != anchor->value[4 + k])
                    splices.push_back({anchor->at[4 + k], std::to_string(now[k])});
            }
        }
    }
    // Nothing to splice leaves the part as it was, with xml empty.
    if (splices.empty()) return fit;
    // The spans spliced are distinct numbers and style values, so sorting them by start lets one
    // forward pass copy the part.
    std::sort(splices.begin(), splices.end(),
              [](const auto& a, const auto& b) { return a.first.begin < b.first.begin; });
    std::string out;
    out.reserve(vml.size() + 64 * splices.size());
    std::size_t at = 0;
    for (const auto& [span, text] : splices) {
        // Copies the untouched bytes before each span, then the new text, then skips the old span.
        out.append(vml.substr(at, span.begin - at));
        out += text;
        at = span.end;
    }
    out.append(vml.substr(at));

    // Read back: the new part must parse, and hold the same note shapes.
    std::string problem;
    // The copy must parse and hold as many note shapes; otherwise nothing is reported grown and
    // the problem says why.
    auto again = scanShapes(out, problem);
    if (!again || again->size() != shapes->size()) {
        fit.grown.clear();
        fit.problem = problem.empty() ? "the rewritten drawing lost a note shape" : problem;
        return fit;
    }
    fit.xml = std::move(out);
    return fit;
}

}  // namespace spreadsheet::notebox
