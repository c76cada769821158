// The command line as users type it, read before the option parser sees it: "--opt=" is an empty
// value for every option, and an option's separate value that is itself an option is refused
// (a forgotten value would otherwise swallow the next option silently).
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace cli {

// What the parser knows of an option name ("--out", "-o").
struct OptionShape {
    bool takesValue = false;
    std::string longName;  // "--out": how messages name it
};
// The shape of a name, or nothing when no option has that name.
using OptionLookup = std::function<std::optional<OptionShape>(const std::string& name)>;

// A command line that cannot be meant as typed; what() is the one-line message.
class ArgumentError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The arguments (without the program name) as the parser is to read them: "--name=" of an option
// that takes a value becomes "--name" followed by an empty value. Everything after "--" is left as
// it is. Throws ArgumentError when an option that takes a value is followed by a word that names
// another option ("--out --keep-tree"): the "--name=VALUE" form says such a value is meant.
std::vector<std::string> normaliseArguments(const std::vector<std::string>& args, const OptionLookup& lookup);

// A count from 1 to max written in decimal digits; nothing otherwise.
std::optional<unsigned> parseCount(const std::string& text, unsigned max);

}  // namespace cli
