// How the command line shows text it did not write itself (paths, engine messages): on one
// line, whatever bytes a file name holds.
#pragma once

#include <string>

namespace cli {

// text with control characters escaped (\n, \r, \t, \e, \xNN) and every byte that is not part of
// valid UTF-8 shown as \xNN, so a file name with a line break in it stays on its line.
std::string displayText(const std::string& text);

// A message on one line: line breaks (CR LF, CR, LF) become blanks, other control characters and
// bytes that are not UTF-8 are escaped as displayText does.
std::string oneLine(const std::string& text);

// folder without trailing separators ("out/" and "out//" are "out"; "/" stays).
std::string withoutTrailingSeparators(std::string folder);

}  // namespace cli
