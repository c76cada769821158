#include "cli/arguments.h"

#include "cli/messages.h"

namespace cli {

namespace {

// The option a word names, as the parser would take it: "--out", "--out=x" and "-o" all name one;
// "-" (standard input or output) and words that do not begin with "-" name none.
std::optional<OptionShape> namedOption(const std::string& word, const OptionLookup& lookup) {
    if (word.size() < 2 || word[0] != '-') return std::nullopt;
    if (word[1] == '-') return lookup(word.substr(0, word.find('=')));
    return lookup(word.substr(0, 2));
}

}  // namespace

std::vector<std::string> normaliseArguments(const std::vector<std::string>& args,
                                            const OptionLookup& lookup) {
    std::vector<std::string> out;
    out.reserve(args.size() + 1);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--") {
            out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
            break;
        }
        const bool isLong = word.starts_with("--") && word.size() > 2;
        const bool isShort = !isLong && word.size() == 2 && word[0] == '-' && word[1] != '-';
        if (!isLong && !isShort) {
            out.push_back(word);
            continue;
        }
        const std::size_t equals = isLong ? word.find('=') : std::string::npos;
        const std::string name = word.substr(0, equals);
        const std::optional<OptionShape> shape = lookup(name);
        if (!shape || !shape->takesValue) {
            out.push_back(word);
            continue;
        }
        if (equals != std::string::npos) {
            // "--name=value" is taken as written; "--name=" is an empty value, never the next word.
            out.push_back(name);
            out.push_back(word.substr(equals + 1));
            continue;
        }
        out.push_back(word);
        if (i + 1 == args.size()) continue;  // the parser says the value is missing
        const std::string& value = args[i + 1];
        if (const auto other = namedOption(value, lookup)) {
            throw ArgumentError(shape->longName + " needs a value, but " + displayText(value) +
                                " after it is an option; write " + shape->longName + "=" +
                                displayText(value) + " if that is the value meant");
        }
        out.push_back(value);
        ++i;
    }
    return out;
}

std::optional<unsigned> parseCount(const std::string& text, unsigned max) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    unsigned n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n < 1 || n > max) return std::nullopt;
    return n;
}

}  // namespace cli
