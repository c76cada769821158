/*
 * Reads a worksheet's row heights and column widths from its XML with expat. A Reader fills a
 * SheetGrid from the sheetFormatPr, col and row start tags and stops the parse at the end of
 * sheetData. The grid returns each row's or column's size in pixels, falling back to its defaults,
 * and distancePx and advance walk it to convert between grid positions (an index plus a pixel
 * offset) and pixel lengths. Widths given in characters become pixels through columnCharsToPx,
 * based on a 7 px digit.
 */
#include "spreadsheet/notebox/sheetgrid.h"

#include <expat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace spreadsheet::notebox {
namespace {

constexpr std::uint32_t kMaxRows = 1048576;
constexpr std::uint32_t kMaxColumns = 16384;
constexpr double kDigitWidthPx = 7.0;  // Calibri 11, the default font's widest digit

std::string_view localName(const char* name) {
    std::string_view n(name);
    // expat reports namespaced names as "uri|local" when asked to; without, "prefix:local".
    const std::size_t cut = n.find_last_of("|:");
    // Keeps what follows the last '|' or ':', so "x:row" and "uri|row" both match "row".
    return cut == std::string_view::npos ? n : n.substr(cut + 1);
}

const char* attribute(const char** attrs, std::string_view name) {
    // attrs holds name/value pairs ending in a null name; the first pair whose local name matches
    // wins.
    for (int i = 0; attrs[i]; i += 2) {
        if (localName(attrs[i]) == name) return attrs[i + 1];
    }
    return nullptr;
}

bool truthy(const char* v) {
    return v && (std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0);
}

double number(const char* v, double fallback) {
    if (!v) return fallback;
    char* end = nullptr;
    const double d = std::strtod(v, &end);
    // Text that does not parse, and values that are infinite, NaN or negative, all give the
    // fallback.
    return end != v && std::isfinite(d) && d >= 0 ? d : fallback;
}

struct Reader {
    SheetGrid grid;
    bool haveDefaultColumn = false;
    double baseColumnWidth = 8;
    XML_Parser parser = nullptr;

    static void start(void* data, const char* name, const char** attrs) {
        auto* self = static_cast<Reader*>(data);
        const std::string_view local = localName(name);
        if (local == "sheetFormatPr") {
            self->grid.defaultRowHeightPt = number(attribute(attrs, "defaultRowHeight"), 15.0);
            // zeroHeight sets every row without an entry of its own to zero height; an explicit ht
            // on a row still applies to that row.
            if (truthy(attribute(attrs, "zeroHeight"))) self->grid.defaultRowHeightPt = 0;
            if (const char* w = attribute(attrs, "defaultColWidth")) {
                self->grid.defaultColumnWidthPx = columnCharsToPx(number(w, 8.43));
                self->haveDefaultColumn = true;
            } else if (const char* b = attribute(attrs, "baseColWidth")) {
                self->baseColumnWidth = number(b, 8);
            }
        } else if (local == "col") {
            const double min = number(attribute(attrs, "min"), 0), max = number(attribute(attrs, "max"), 0);
            // Ranges starting below 1 or running backwards are skipped. max is clamped to the
            // sheet's column count, and entries are stored under zero-based indexes.
            if (min < 1 || max < min) return;
            const double px = truthy(attribute(attrs, "hidden"))
                                  ? 0
                                  : columnCharsToPx(number(attribute(attrs, "width"), 8.43));
            const auto last = static_cast<std::uint32_t>(std::min<double>(max, kMaxColumns));
            for (auto c = static_cast<std::uint32_t>(min); c <= last; ++c)
                self->grid.columnWidthPx[c - 1] = px;
        } else if (local == "row") {
            const double r = number(attribute(attrs, "r"), 0);
            if (r < 1 || r > kMaxRows) return;
            const auto row = static_cast<std::uint32_t>(r) - 1;
            // hidden wins over ht. A row with neither gets no entry and keeps the default height.
            if (truthy(attribute(attrs, "hidden"))) {
                self->grid.rowHeightPt[row] = 0;
            } else if (const char* ht = attribute(attrs, "ht")) {
                // An ht that does not parse takes the default row height in force at that point,
                // which sheetFormatPr sets before any rows appear.
                self->grid.rowHeightPt[row] = number(ht, self->grid.defaultRowHeightPt);
            }
        }
    }
    static void end(void* data, const char* name) {
        auto* self = static_cast<Reader*>(data);
        // Nothing after the cell data sizes rows or columns.
        if (localName(name) == "sheetData") XML_StopParser(self->parser, XML_FALSE);
    }
};

}  // namespace

double columnCharsToPx(double chars) {
    // For 8.43 characters: 128 / 7 truncates to 18, and (2158.08 + 18) / 256 × 7 = 59.50, which
    // truncates to 59 px.
    return std::trunc((256.0 * chars + std::trunc(128.0 / kDigitWidthPx)) / 256.0 * kDigitWidthPx);
}

double SheetGrid::rowPx(std::uint32_t row) const {
    auto it = rowHeightPt.find(row);
    return (it == rowHeightPt.end() ? defaultRowHeightPt : it->second) * kPixelsPerPoint;
}

double SheetGrid::columnPx(std::uint32_t column) const {
    auto it = columnWidthPx.find(column);
    return it == columnWidthPx.end() ? defaultColumnWidthPx : it->second;
}

double distancePx(const SheetGrid& grid, bool rows, GridPoint a, GridPoint b) {
    double px = 0;
    // Adds the full sizes from a.index up to b.index, then corrects for both offsets. When b.index
    // is not past a.index, only the offsets count.
    for (std::uint32_t i = a.index; i < b.index; ++i) px += rows ? grid.rowPx(i) : grid.columnPx(i);
    return px - a.offsetPx + b.offsetPx;
}

GridPoint advance(const SheetGrid& grid, bool rows, GridPoint a, double lengthPx) {
    const std::uint32_t limit = rows ? kMaxRows : kMaxColumns;
    double left = a.offsetPx + lengthPx;
    std::uint32_t index = a.index;
    // Zero-sized (hidden) entries are always passed over. The walk stops at the last index, where
    // the leftover offset may exceed that entry's size. With 20 px rows, a = {2, 5} and a length
    // of 30, left is 35, row 2 consumes 20 and the result is {3, 15}.
    while (index + 1 < limit) {
        const double size = rows ? grid.rowPx(index) : grid.columnPx(index);
        if (left <= size && size > 0) break;
        left -= size;
        ++index;
    }
    // A negative length can leave a negative offset, so the result is clamped to 0.
    return {index, std::max(0.0, left)};
}

SheetGrid readWorksheetGrid(std::string_view xml) {
    Reader reader;
    XML_Parser parser = XML_ParserCreate(nullptr);
    reader.parser = parser;
    XML_SetUserData(parser, &reader);
    XML_SetElementHandler(parser, &Reader::start, &Reader::end);
    // Parsed in slices, so a very large sheet stops soon after its rows are passed.
    constexpr std::size_t kSlice = 1 << 20;
    for (std::size_t at = 0; at < xml.size(); at += kSlice) {
        const std::size_t n = std::min(kSlice, xml.size() - at);
        if (XML_Parse(parser, xml.data() + at, static_cast<int>(n), at + n == xml.size()) != XML_STATUS_OK)
            break;
    }
    XML_ParserFree(parser);
    // With a base width of 10, the default column is 10.71 characters: (2741.76 + 18) / 256 × 7 =
    // 75.46, which truncates to 75 px. A base of 8 leaves the grid's own default unchanged.
    if (!reader.haveDefaultColumn && reader.baseColumnWidth != 8)
        reader.grid.defaultColumnWidthPx = columnCharsToPx(reader.baseColumnWidth + 0.71);
    return reader.grid;
}

}  // namespace spreadsheet::notebox
