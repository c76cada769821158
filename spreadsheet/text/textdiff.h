// The edits between an old and a new comment text, so that characters that stay keep their
// formatting.
#pragma once

#include <string_view>

#include "spreadsheet/text/textedit.h"

namespace spreadsheet::text {

// The edits that turn oldText into newText, from their alignment code point by code point: characters that
// stay are not touched, each stretch of changed ones is one edit. Both texts are valid UTF-8.
TextEdits editsBetween(std::string_view oldText, std::string_view newText);

}  // namespace spreadsheet::text
