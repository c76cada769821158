// The row heights and column widths of a sheet, as far as a note box's anchor needs them: a box
// is anchored to a cell corner plus an offset, so its size in rows and columns depends on the
// sizes of the rows and columns it spans. Read from the sheet's row and column records without
// loading its cells.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>

namespace spreadsheet::notebox {

// Screen pixels at 96 per inch, the unit of an anchor's offsets.
inline constexpr double kPixelsPerPoint = 96.0 / 72.0;

struct SheetGrid {
    double defaultRowHeightPt = 15.0;
    double defaultColumnWidthPx = 64.0;
    std::map<std::uint32_t, double> rowHeightPt;    // rows with their own height (0-based); hidden: 0
    std::map<std::uint32_t, double> columnWidthPx;  // columns with their own width (0-based); hidden: 0

    double rowPx(std::uint32_t row) const;
    double columnPx(std::uint32_t column) const;
};

// A position along rows or columns: an index (0-based) and an offset into it in pixels.
struct GridPoint {
    std::uint32_t index = 0;
    double offsetPx = 0;
};

// Pixels from a to b along the rows (rows = true) or the columns.
double distancePx(const SheetGrid& grid, bool rows, GridPoint a, GridPoint b);
// The point lengthPx further on from a along the rows or the columns; hidden rows and columns
// take no room, so the box passes over them.
GridPoint advance(const SheetGrid& grid, bool rows, GridPoint a, double lengthPx);

// The grid of a worksheet part (SpreadsheetML): <sheetFormatPr>, <cols><col>, <row ht hidden>.
// Markup it cannot read leaves the defaults.
SheetGrid readWorksheetGrid(std::string_view xml);

// Column width in characters (of the default font's digit width, 7 px) to pixels, as the
// spreadsheet program rounds it.
double columnCharsToPx(double chars);

}  // namespace spreadsheet::notebox
