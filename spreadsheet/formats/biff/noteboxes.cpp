// Grows the boxes of changed notes in a legacy binary workbook. A note's box is the client anchor
// of its drawing object: the OfficeArt record (0xF010) in the MsoDrawing record just before the
// note's Obj record, with the box's corners as columns and rows plus offsets in 1/1024 of a
// column's width and 1/256 of a row's height. Only the anchor's bottom-right corner changes; the
// row and column sizes come from the sheet's Row, ColInfo and default-size records.
#include <algorithm>
#include <cmath>
#include <map>

#include "spreadsheet/formats/biff/records.h"
#include "spreadsheet/formats/biff/workbook.h"
#include "spreadsheet/notebox/vmlboxes.h"

namespace spreadsheet::biff {

using namespace records;

namespace {

constexpr std::uint16_t kClientAnchor = 0xF010;  // an OfficeArt record in MsoDrawing
constexpr std::uint32_t kMaxRows = 65536;
constexpr std::uint32_t kMaxColumns = 256;

// The stream position of each client anchor's first corner field (colL) in an MsoDrawing
// record's data, walking OfficeArt records: containers (version 0xF) are stepped into, atoms
// over, so a container split across several MsoDrawing records is followed too.
void findAnchors(std::string_view data, std::uint32_t dataPos, std::vector<std::uint32_t>& out) {
    std::size_t at = 0;
    while (at + 8 <= data.size()) {
        const std::uint16_t verInstance = u16(data, at), type = u16(data, at + 2);
        const std::uint32_t length = u32(data, at + 4);
        if ((verInstance & 0x0F) == 0x0F) {
            at += 8;
            continue;
        }
        if (type == kClientAnchor && length >= 18 && at + 8 + 18 <= data.size())
            out.push_back(dataPos + static_cast<std::uint32_t>(at + 8 + 2));
        if (length > data.size() - at - 8) return;
        at += 8 + length;
    }
}

}  // namespace

std::vector<detail::GrownBox> BiffWorkbook::fitNoteBoxes(notebox::NoteLayout& layout) {
    std::vector<detail::GrownBox> grown;
    // The workbook's fonts, by the index runs use (index 4 is never stored).
    std::vector<notebox::NoteFont> fonts;
    {
        std::uint32_t pos = 0;
        Record r;
        int depth = 0;
        while (read(pos, r)) {
            if (r.type == kBof) ++depth;
            if (r.type == kEof && --depth == 0) break;
            if (r.type != kFont || r.size < 16) continue;
            notebox::NoteFont f;
            f.sizePt = u16(r.data, 0) / 20.0;
            f.bold = u16(r.data, 6) >= 700;
            const std::size_t count = static_cast<unsigned char>(r.data[14]);
            const bool wide = r.data[15] & 1;
            std::string name;
            for (std::size_t k = 0; k < count && 16 + (k + 1) * (wide ? 2 : 1) <= r.size; ++k) {
                const char16_t c = wide ? static_cast<char16_t>(u16(r.data, 16 + 2 * k))
                                        : static_cast<unsigned char>(r.data[16 + k]);
                if (c < 0x80) name.push_back(static_cast<char>(c));
            }
            if (!name.empty()) f.family = name;
            if (fonts.size() == 4) fonts.push_back(f);  // the gap at index 4
            fonts.push_back(f);
        }
    }

    for (std::size_t s = 0; s < sheets_.size(); ++s) {
        const BiffSheet& sheet = sheets_[s];
        std::vector<std::size_t> changed;
        for (std::size_t i = 0; i < sheet.textObjects.size(); ++i) {
            if (textObjects_[sheet.textObjects[i]].edit != TextObject::kUnchanged) changed.push_back(i);
        }
        if (changed.empty() || sheet.info.kind != SheetKind::Worksheet) continue;

        // Sizes, anchors by object id, and each note's object id.
        notebox::SheetGrid grid;
        grid.defaultColumnWidthPx = notebox::columnCharsToPx(8.43);
        std::map<std::uint16_t, std::uint32_t> anchorById;
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint16_t> idByCell;
        std::vector<std::uint32_t> anchors;  // of the latest MsoDrawing records
        std::uint32_t pos = sheet.bof;
        Record r;
        int depth = 0;
        while (read(pos, r)) {
            if (r.type == kBof) ++depth;
            if (r.type == kEof && --depth == 0) break;
            if (depth != 1) continue;
            switch (r.type) {
                case kDefaultRowHeight:
                    if (r.size >= 4)
                        grid.defaultRowHeightPt = (u16(r.data, 0) & 2) ? 0 : u16(r.data, 2) / 20.0;
                    break;
                case kDefColWidth:
                    if (r.size >= 2)
                        grid.defaultColumnWidthPx = notebox::columnCharsToPx(u16(r.data, 0) + 0.71);
                    break;
                case kRow:
                    if (r.size >= 16)
                        grid.rowHeightPt[u16(r.data, 0)] =
                            (u16(r.data, 12) & 0x20) ? 0 : (u16(r.data, 6) & 0x7FFF) / 20.0;
                    break;
                case kColInfo:
                    if (r.size >= 10) {
                        const double px =
                            (u16(r.data, 8) & 1) ? 0 : notebox::columnCharsToPx(u16(r.data, 4) / 256.0);
                        for (std::uint32_t c = u16(r.data, 0);
                             c <= std::min<std::uint32_t>(u16(r.data, 2), kMaxColumns - 1); ++c)
                            grid.columnWidthPx[c] = px;
                    }
                    break;
                case kMsoDrawing:
                    anchors.clear();
                    findAnchors(r.data, r.pos + 4, anchors);
                    break;
                case kObj:
                    if (r.size >= 8 && u16(r.data, 0) == 0x15 && u16(r.data, 4) == 0x19 && !anchors.empty())
                        anchorById[u16(r.data, 6)] = anchors.back();
                    anchors.clear();
                    break;
                case kNote:
                    if (r.size >= 8)
                        idByCell.emplace(std::make_pair(u16(r.data, 0), u16(r.data, 2)), u16(r.data, 6));
                    break;
                default:
                    break;
            }
        }

        for (std::size_t i : changed) {
            const detail::CommentPos cell = sheet.comments[i];
            auto id = idByCell.find({cell.row - 1, cell.column - 1});
            if (id == idByCell.end()) continue;
            auto anchorAt = anchorById.find(id->second);
            if (anchorAt == anchorById.end()) continue;
            const std::uint32_t a = anchorAt->second;
            std::uint16_t v[8];
            for (int k = 0; k < 8; ++k) v[k] = u16(stream_, a + 2 * k);
            // Offsets in the anchor are fractions of the column or row they lie in.
            auto colPoint = [&](std::uint16_t col, std::uint16_t dx) {
                return notebox::GridPoint{col,
                                          std::min(dx, std::uint16_t(1024)) / 1024.0 * grid.columnPx(col)};
            };
            auto rowPoint = [&](std::uint16_t row, std::uint16_t dy) {
                return notebox::GridPoint{row, std::min(dy, std::uint16_t(256)) / 256.0 * grid.rowPx(row)};
            };
            const notebox::GridPoint left = colPoint(v[0], v[1]), top = rowPoint(v[2], v[3]);
            notebox::BoxSize box;
            box.widthPt =
                notebox::distancePx(grid, false, left, colPoint(v[4], v[5])) / notebox::kPixelsPerPoint;
            box.heightPt =
                notebox::distancePx(grid, true, top, rowPoint(v[6], v[7])) / notebox::kPixelsPerPoint;
            if (box.widthPt <= 0 || box.heightPt < 0) continue;

            std::u16string text;
            std::vector<text::FontRun> runs;
            current(textObjects_[sheet.textObjects[i]], text, runs);
            notebox::NoteFont font;
            if (!runs.empty() && runs.front().font < fonts.size()) font = fonts[runs.front().font];
            const double inset[4] = {7.2, 3.6, 7.2, 3.6};
            const notebox::BoxSize size =
                notebox::neededBoxSize(layout, commentText(static_cast<int>(s), i), font, box, inset);
            if (size.widthPt <= box.widthPt && size.heightPt <= box.heightPt) continue;

            // The corner lengthPx on from start along the columns or rows, as an index and a
            // fraction of that column (1/1024) or row (1/256).
            auto corner = [&](bool rows, notebox::GridPoint start, double lengthPt, std::uint16_t& index,
                              std::uint16_t& fraction) {
                const notebox::GridPoint p =
                    notebox::advance(grid, rows, start, lengthPt * notebox::kPixelsPerPoint);
                const std::uint32_t at = std::min(p.index, (rows ? kMaxRows : kMaxColumns) - 1);
                const double cellPx = rows ? grid.rowPx(at) : grid.columnPx(at);
                const double parts = rows ? 256 : 1024;
                index = static_cast<std::uint16_t>(at);
                fraction = static_cast<std::uint16_t>(
                    cellPx > 0 ? std::min(parts - 1, std::ceil(p.offsetPx / cellPx * parts)) : 0);
            };
            std::uint16_t colR = v[4], dxR = v[5], rwB = v[6], dyB = v[7];
            if (size.widthPt > box.widthPt) corner(false, left, size.widthPt, colR, dxR);
            if (size.heightPt > box.heightPt) corner(true, top, size.heightPt, rwB, dyB);
            anchorPatches_.emplace_back(a + 8, std::uint32_t(colR) | std::uint32_t(dxR) << 16);
            anchorPatches_.emplace_back(a + 12, std::uint32_t(rwB) | std::uint32_t(dyB) << 16);
            grown.push_back(
                {static_cast<int>(s), cell, box.widthPt, box.heightPt, size.widthPt, size.heightPt});
        }
    }
    return grown;
}

}  // namespace spreadsheet::biff
