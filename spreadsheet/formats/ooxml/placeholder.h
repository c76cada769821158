// The placeholder note of a thread (the legacy note that programs without threads show): the
// saving program's notice, then for the first comment and each reply a label line and a copy of
// the text. Copies are found by the texts themselves, line by line, whatever indents them (four
// spaces, a tab, nothing) and with a no-break space standing for a space; the notice and the
// labels (the saving program's words, perhaps translated) are never touched.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/text/textedit.h"

namespace spreadsheet::ooxml {

struct PlaceholderCopies {
    // at[k][o]: where byte o of text k stands in the placeholder; at[k][size] is the end of its copy.
    std::vector<std::vector<std::size_t>> at;
    std::vector<std::string> indent;  // per text: what indents the last line of its copy
    std::string lineEnd;              // as the placeholder ends its lines
};

// The copies of texts, in order, in placeholder; nothing when they cannot all be found.
std::optional<PlaceholderCopies> locateCopies(std::string_view placeholder,
                                              const std::vector<std::string>& texts);

// The edits of the placeholder that make each copy follow the edits of its text.
TextEdits placeholderEdits(const PlaceholderCopies& copies, const std::vector<std::string>& texts,
                           const std::vector<TextEdits>& edits);

}  // namespace spreadsheet::ooxml
