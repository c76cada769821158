// The help text fitted to the width of the terminal it is shown on.
#pragma once

#include <string>

namespace cli {

// The column where the option parser starts each option's description.
inline constexpr unsigned kHelpDescriptionColumn = 34;

// text with every line longer than width broken at blanks: an option's description goes on under
// itself, other lines under their own indentation. A word longer than a line stays whole.
std::string wrapHelp(const std::string& text, unsigned width);

// The width of the terminal on standard output; 80 when it is no terminal.
unsigned helpWidth();

}  // namespace cli
