/*
 * Turns arbitrary bytes into text that stays on its line. escaped walks the string one UTF-8 code
 * point at a time with ICU's U8_NEXT. It copies printable code points unchanged and hands each
 * byte of an ill-formed sequence, or of a C0, DEL or C1 control, to escapeByte. displayText and
 * oneLine differ only in whether CR, LF and CR LF become a single blank.
 */
#include "cli/messages.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>

namespace cli {

namespace {

void escapeByte(std::string& out, unsigned char c) {
    switch (c) {
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        case 0x1B:
            out += "\\e";
            return;
        default: {
            char hex[5];
            // hex fits backslash, x, two hex digits and the terminator, so the byte 0x07 gives
            // \x07.
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
}

std::string escaped(const std::string& text, bool breaksAsBlanks) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // U8_NEXT sets c negative for an ill-formed sequence and moves i past it, so each of its
        // bytes from start to i is escaped on its own.
        if (c < 0) {
            for (int32_t k = start; k < i; ++k) escapeByte(out, s[k]);
        } else if (breaksAsBlanks && (c == '\r' || c == '\n')) {
            // A CR directly followed by LF is one break: consuming the LF here gives one blank,
            // not two.
            if (c == '\r' && i < length && s[i] == '\n') ++i;
            out += ' ';
        } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
            // C1 controls take two bytes in UTF-8, so both are escaped, e.g. U+0085 shows as
            // \xC2\x85.
            for (int32_t k = start; k < i; ++k) escapeByte(out, s[k]);
        } else {
            out.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        }
    }
    return out;
}

}  // namespace

std::string displayText(const std::string& text) {
    return escaped(text, false);
}

std::string oneLine(const std::string& text) {
    return escaped(text, true);
}

// A lone "/" is kept as the root, and an empty string stays empty.
std::string withoutTrailingSeparators(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

}  // namespace cli
