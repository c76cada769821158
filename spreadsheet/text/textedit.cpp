/*
 * Builds the edited text in one pass over the edits, reserving room for the old text plus every
 * replacement.
 */
#include "spreadsheet/text/textedit.h"

namespace spreadsheet {

std::string applyEdits(std::string_view text, const TextEdits& edits) {
    std::string out;
    std::size_t grow = 0;
    for (const TextEdit& e : edits) grow += e.text.size();
    out.reserve(text.size() + grow);
    std::size_t pos = 0;
    for (const TextEdit& e : edits) {
        // Needs edits sorted by offset: the gap since the previous edit's end is copied unchanged.
        out.append(text.substr(pos, e.offset - pos));
        out.append(e.text);
        pos = e.offset + e.length;
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace spreadsheet
