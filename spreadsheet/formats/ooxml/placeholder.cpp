/*
 * Finds, inside a legacy placeholder note, the copy of each comment text and records where every
 * text byte stands, so that edits made to a text can be carried over to its copy. locateCopies
 * splits the note into lines, then matches the texts in order, each one starting after a non-blank
 * label line that follows the previous copy. copyIn matches one line from its end, so only indent
 * blanks may stand before the copy. placeholderEdits maps each edit through those positions and
 * turns newlines into the note's line end plus the copy's indent.
 */
#include "spreadsheet/formats/ooxml/placeholder.h"

namespace spreadsheet::ooxml {
namespace {

// The two UTF-8 bytes of U+00A0; a space in a text may appear as this in its copy.
constexpr std::string_view kNoBreakSpace = "\xC2\xA0";

// Byte range of one placeholder line; end stops before a trailing "\r\n" or "\n".
struct Line {
    std::size_t begin = 0, end = 0;  // its characters, without the line end
};

// Blanks that may indent a copy.
std::size_t indentAt(std::string_view s, std::size_t at) {
    // Width in bytes of an indent character at at: a space or tab is 1, a no-break space 2,
    // anything else 0, which ends an indent.
    if (s[at] == ' ' || s[at] == '\t') return 1;
    return s.substr(at).starts_with(kNoBreakSpace) ? kNoBreakSpace.size() : 0;
}

// Whether line (of placeholder p) is an indent followed by a copy of text; fills at with where
// each byte of text stands (and at[text size] with the line's end).
bool copyIn(std::string_view p, const Line& line, std::string_view text, std::vector<std::size_t>& at) {
    // Each at[t] becomes the start of the bytes in p that copy text[t]. For example, line "    hi"
    // (begin 0, end 6) with text "hi" gives at = {4, 5, 6}, and the four spaces pass as indent.
    at.assign(text.size() + 1, 0);
    at[text.size()] = line.end;
    std::size_t k = line.end, t = text.size();
    // From the end back, so that whatever is left in front is the indent.
    while (t > 0) {
        // A literal byte match is tried first; only when it fails may a text space take a no-break
        // space.
        if (k > line.begin && p[k - 1] == text[t - 1]) {
            --k;
        } else if (text[t - 1] == ' ' && k >= line.begin + kNoBreakSpace.size() &&
                   p.substr(k - kNoBreakSpace.size(), kNoBreakSpace.size()) == kNoBreakSpace) {
            k -= kNoBreakSpace.size();
        } else {
            return false;
        }
        at[--t] = k;
    }
    // Everything before the copy must be indent, so an empty text line matches any blank line.
    for (std::size_t i = line.begin; i < k;) {
        const std::size_t n = indentAt(p, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// True for an empty line or one made only of indent characters; such a line cannot serve as a
// label.
bool blank(std::string_view p, const Line& line) {
    for (std::size_t i = line.begin; i < line.end;) {
        const std::size_t n = indentAt(p, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t lf = text.find('\n', begin);
        // Splits on '\n' only and keeps empty pieces, so "a\n" gives {"a", ""}: one more line than
        // there are newlines.
        out.push_back(text.substr(begin, lf == std::string_view::npos ? std::string_view::npos : lf - begin));
        if (lf == std::string_view::npos) return out;
        begin = lf + 1;
    }
}

}  // namespace

std::optional<PlaceholderCopies> locateCopies(std::string_view placeholder,
                                              const std::vector<std::string>& texts) {
    PlaceholderCopies copies;
    // A single "\r\n" anywhere makes every inserted line break use it.
    copies.lineEnd = placeholder.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    std::vector<Line> lines;
    for (std::size_t begin = 0;;) {
        const std::size_t lf = placeholder.find('\n', begin);
        Line line{begin, lf == std::string_view::npos ? placeholder.size() : lf};
        // Drops the '\r' so that a line's end maps to just before its line break.
        if (line.end > line.begin && placeholder[line.end - 1] == '\r') --line.end;
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        begin = lf + 1;
    }
    std::size_t from = 1;  // a copy follows its label line
    std::vector<std::size_t> lineAt;
    for (const std::string& text : texts) {
        const std::vector<std::string_view> textLines = linesOf(text);
        bool found = false;
        for (std::size_t first = from; !found && first + textLines.size() <= lines.size(); ++first) {
            // The line before a copy must be a label, so a blank one rules out this start.
            if (blank(placeholder, lines[first - 1])) continue;
            std::vector<std::size_t> at(text.size() + 1);
            std::size_t offset = 0;
            bool all = true;
            for (std::size_t m = 0; m < textLines.size() && all; ++m) {
                all = copyIn(placeholder, lines[first + m], textLines[m], lineAt);
                // Byte b of text line m maps to lineAt[b]; b equal to the line's size is the
                // text's newline (or its end), mapped to the placeholder line's end before its
                // break.
                for (std::size_t b = 0; all && b <= textLines[m].size(); ++b) at[offset + b] = lineAt[b];
                offset += textLines[m].size() + 1;
            }
            if (!all) continue;
            found = true;
            const Line& last = lines[first + textLines.size() - 1];
            // The first byte of the last text line maps to where that line's indent ends.
            const std::size_t indentEnd = at[text.size() - textLines.back().size()];
            copies.indent.emplace_back(placeholder.substr(last.begin, indentEnd - last.begin));
            copies.at.push_back(std::move(at));
            // Leaves one line after the copy for the next text's label.
            from = first + textLines.size() + 1;
        }
        if (!found) return std::nullopt;
    }
    return copies;
}

TextEdits placeholderEdits(const PlaceholderCopies& copies, const std::vector<std::string>& texts,
                           const std::vector<TextEdits>& edits) {
    TextEdits out;
    // Edit offsets must lie within their text, since they index at directly. A deletion across a
    // text newline spans from one line's end through the next line's indent.
    for (std::size_t k = 0; k < texts.size() && k < edits.size(); ++k) {
        const std::vector<std::size_t>& at = copies.at[k];
        for (const TextEdit& e : edits[k]) {
            const std::size_t begin = at[e.offset];
            const std::size_t end = at[e.offset + e.length];
            std::string replacement;
            for (char c : e.text) {
                if (c == '\n')
                    replacement += copies.lineEnd + copies.indent[k];
                else
                    replacement.push_back(c);
            }
            // Copies follow one another in the placeholder, so if each text's edits are in order,
            // the combined result is too.
            out.push_back({begin, end - begin, std::move(replacement)});
        }
    }
    return out;
}

}  // namespace spreadsheet::ooxml
