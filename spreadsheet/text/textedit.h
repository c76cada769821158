// Edits of a comment text: which bytes a replacement takes out and what it puts in. The rewrite
// of a comment works from these rather than from a finished new text, so the formats know
// exactly which characters were replaced and which stay (with their formatting).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace spreadsheet {

// Bytes [offset, offset + length) of the old UTF-8 text become `text`. Offsets fall on code
// point boundaries.
struct TextEdit {
    std::size_t offset = 0;
    std::size_t length = 0;
    std::string text;

    friend bool operator==(const TextEdit&, const TextEdit&) = default;
};

// Sorted by offset and not overlapping.
using TextEdits = std::vector<TextEdit>;

// The text with the edits made.
std::string applyEdits(std::string_view text, const TextEdits& edits);

// What a rewrite does to one text of a comment: the edits to make (none: leave it as it is).
using TextRewrite = std::function<TextEdits(std::string_view text)>;

}  // namespace spreadsheet
