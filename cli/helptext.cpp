/*
 * Fits the help text to the terminal width from helpWidth. wrapHelp splits the text into lines and
 * hands each to wrapLine, which breaks it at blanks and asks continuationIndent where the
 * broken-off words go. An option line whose description starts at kHelpDescriptionColumn continues
 * under that column; any other line continues under its own leading blanks.
 */
#include "cli/helptext.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

namespace cli {

namespace {

// Where the continuation lines of line start.
std::size_t continuationIndent(const std::string& line) {
    const std::size_t d = kHelpDescriptionColumn;
    // Example: a line with blanks at columns 32 and 33 and a word at 34 is an option row, so its
    // continuations start at column 34.
    if (line.size() > d && line[d] != ' ' && line.compare(d - 2, 2, "  ") == 0) return d;
    return std::min(line.find_first_not_of(' '), line.size());
}

void wrapLine(const std::string& line, unsigned width, std::string& out) {
    if (line.size() <= width) {
        out += line;
        out += '\n';
        return;
    }
    const std::size_t head = continuationIndent(line);
    std::size_t indent = head;
    // With width 40 and indent 34, 34 + 20 exceeds 40, so continuations drop to column 8 and leave
    // room for words.
    if (indent + 20 > width) indent = std::min<std::size_t>(indent, 8);  // a narrow terminal
    // The head up to the first word that may be broken off keeps its place.
    std::size_t at = line.find_first_not_of(' ', head);
    std::string current = line.substr(0, at);
    bool wordOnLine = current.find_first_not_of(' ') != std::string::npos;
    while (at != std::string::npos && at < line.size()) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        const std::string word = line.substr(at, end - at);
        if (wordOnLine && current.size() + 1 + word.size() > width) {
            out += current;
            out += '\n';
            current.assign(indent, ' ');
            wordOnLine = false;
        }
        if (wordOnLine && current.back() != ' ') current += ' ';
        current += word;
        wordOnLine = true;
        at = line.find_first_not_of(' ', end);
    }
    out += current;
    out += '\n';
}

}  // namespace

std::string wrapHelp(const std::string& text, unsigned width) {
    std::string out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) wrapLine(line, width, out);
    // getline drops the final newline. When the input had none, the newline that wrapLine added is
    // taken off again.
    if (!text.empty() && text.back() != '\n' && !out.empty()) out.pop_back();
    return out;
}

unsigned helpWidth() {
    winsize size{};
    if (::isatty(STDOUT_FILENO) && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

}  // namespace cli
