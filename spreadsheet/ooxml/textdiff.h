// Aligning an old and a new text code point by code point, so that characters that stay keep
// their formatting.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace spreadsheet::ooxml {

// For every code point of b, the index of the code point of a it is kept from, or -1 when it is
// new. Common prefix and suffix are kept; the middle is aligned by a shortest edit script
// (Myers) of at most maxEdits insertions and deletions, beyond which the whole middle counts as
// replaced.
std::vector<std::int32_t> alignTexts(std::u32string_view a, std::u32string_view b, int maxEdits = 2000);

}  // namespace spreadsheet::ooxml

#include "spreadsheet/textedit.h"

namespace spreadsheet::ooxml {

// The edits that turn oldText into newText, from the alignment above: characters that stay are
// not touched, each stretch of changed ones is one edit. Both texts are valid UTF-8.
TextEdits editsBetween(std::string_view oldText, std::string_view newText);

}  // namespace spreadsheet::ooxml
