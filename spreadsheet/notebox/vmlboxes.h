// Grows note boxes in a sheet's legacy drawing (VML): each note is a <v:shape> whose style gives
// its width and height in points and whose <x:ClientData ObjectType="Note"> anchors it to the
// grid (<x:Anchor>: left column, offset, top row, offset, right column, offset, bottom row,
// offset; offsets in pixels) and names its cell (<x:Row>, <x:Column>). Only the numbers that
// change are rewritten; every other byte of the part stays as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/notebox/notelayout.h"
#include "spreadsheet/notebox/sheetgrid.h"

namespace spreadsheet::notebox {

// A note whose text changed: its cell (0-based, as the drawing names it), new text and font.
struct NoteToFit {
    std::uint32_t row = 0;
    std::uint32_t column = 0;
    std::string text;
    NoteFont font;
};

struct BoxSize {
    double widthPt = 0;
    double heightPt = 0;
};

struct GrownBox {
    std::uint32_t row = 0;
    std::uint32_t column = 0;
    BoxSize before, after;
};

struct VmlFit {
    std::string xml;              // the new part; empty when no box grew
    std::vector<GrownBox> grown;  // in the order of the drawing
    std::string problem;          // why the part was left as it was, when it could not be read
};

VmlFit fitNoteBoxes(std::string_view vml, const SheetGrid& grid, const std::vector<NoteToFit>& notes,
                    NoteLayout& layout);

// The height and width a note box needs for text in font within a box widthPt wide with the
// given inner margins (left, top, right, bottom, in points): grown only, never shrunk.
BoxSize neededBoxSize(NoteLayout& layout, std::string_view text, const NoteFont& font, BoxSize current,
                      const double insetPt[4]);

}  // namespace spreadsheet::notebox
