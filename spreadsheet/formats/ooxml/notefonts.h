// The font each note of a comments part starts in: the <rFont> and <sz> of its first run (bold
// with <b>), or the spreadsheet program's default note font for a note without runs.
#pragma once

#include <map>
#include <string_view>
#include <utility>

#include "spreadsheet/notebox/notelayout.h"

namespace spreadsheet::ooxml {

// By (row, column), 1-based. A part that does not parse gives no fonts (the defaults serve).
std::map<std::pair<std::uint32_t, std::uint32_t>, notebox::NoteFont> noteFonts(std::string_view commentsXml);

}  // namespace spreadsheet::ooxml
