/*
 * Converts text between UTF-8, UTF-16 and three single-byte code pages. UTF-8 is decoded with
 * ICU's U8_NEXT where invalid sequences only need to be found or replaced, and by hand in toUtf16
 * so that each undecodable byte is counted. UTF-16 goes to UTF-8 through ICU's u_strToUTF8WithSub,
 * or by hand from raw bytes in either byte order. Windows-1252's range from 0x80 to 0x9F is served
 * by kWindows1252High in both directions.
 */
#include "spreadsheet/text/encoding.h"

#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace spreadsheet::text {
namespace {

// Bytes 0x80 to 0x9F of Windows-1252. A table of 32 is all the code page needs beyond Latin-1;
// an ICU converter would load conversion data into every run for it.
constexpr char16_t kWindows1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                           0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The ICU macros and functions take lengths as int32_t.
std::int32_t lengthOf(std::size_t size) {
    return static_cast<std::int32_t>(size);
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::int32_t length = lengthOf(text.size());
    // U8_NEXT moves i past one sequence, or past its ill-formed part, and sets c negative for the
    // latter.
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string sanitizedUtf8(std::string_view text) {
    // The common case of valid input is a plain copy.
    if (isValidUtf8(text)) return std::string(text);
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::int32_t length = lengthOf(text.size());
    std::string out;
    out.reserve(text.size() + 8);
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // Each ill-formed stretch, as U8_NEXT steps over it, becomes the three UTF-8 bytes of
        // U+FFFD; well-formed sequences are copied byte for byte.
        if (c < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return out;
}

bool decodeUtf8Strict(std::string_view text, std::u32string& out) {
    out.clear();
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::int32_t length = lengthOf(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            // On failure out is left empty, never partly filled.
            out.clear();
            return false;
        }
        out.push_back(static_cast<char32_t>(c));
    }
    return true;
}

std::string toUtf8(std::u16string_view text) {
    // Most comments are ASCII throughout: that part is copied unit for byte, without ICU.
    std::size_t ascii = 0;
    while (ascii < text.size() && text[ascii] < 0x80) ++ascii;
    // Units below 0x80 are ASCII, so each becomes the byte of the same value.
    std::string out(ascii, '\0');
    for (std::size_t i = 0; i < ascii; ++i) out[i] = static_cast<char>(text[i]);
    if (ascii == text.size()) return out;
    const std::u16string_view rest = text.substr(ascii);
    // Each UTF-16 unit needs at most 3 bytes (a surrogate pair 4 for its 2 units).
    out.resize(ascii + rest.size() * 3);
    std::int32_t written = 0;
    UErrorCode status = U_ZERO_ERROR;
    // Unpaired surrogates become U+FFFD. If ICU reports an error, only the ASCII prefix is kept.
    u_strToUTF8WithSub(out.data() + ascii, lengthOf(rest.size() * 3), &written, rest.data(),
                       lengthOf(rest.size()), 0xFFFD, nullptr, &status);
    out.resize(U_SUCCESS(status) ? ascii + static_cast<std::size_t>(written) : ascii);
    return out;
}

std::u16string toUtf16(std::string_view text) {
    // Decoded here rather than by ICU's u_strFromUTF8WithSub, which replaces a cut sequence as
    // a whole: here every byte that does not decode becomes one U+FFFD, as the binary format's
    // writer has always saved such text.
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4;
        // continuation bytes and 0xF8 and above give 0.
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = len > 0 && i + static_cast<std::size_t>(len) <= text.size();
        for (int k = 1; ok && k < len; ++k) {
            const unsigned char t = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            ok = (t & 0xC0) == 0x80;
            c = (c << 6) | (t & 0x3F);
        }
        if (ok) {
            const char32_t minimum = len == 2 ? 0x80 : len == 3 ? 0x800 : len == 4 ? 0x10000 : 0;
            // Overlong forms, values beyond U+10FFFF and surrogate code points are refused.
            ok = c >= minimum && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        }
        // Only one byte is consumed, so "\xE2\x82" at the end gives two U+FFFD: the first for the
        // cut lead byte, the second for the stray continuation byte.
        if (!ok) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        i += static_cast<std::size_t>(len);
        // U+1F600 gives 0xF600 after the subtraction, so the pair is D83D DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::string utf16BytesToUtf8(std::string_view bytes, std::size_t from, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size());
    auto unit = [&](std::size_t at) {
        const auto b0 = static_cast<unsigned char>(bytes[at]);
        const auto b1 = static_cast<unsigned char>(bytes[at + 1]);
        return static_cast<char32_t>(bigEndian ? (b0 << 8) | b1 : b0 | (b1 << 8));
    };
    std::size_t i = from;
    while (i + 1 < bytes.size()) {
        char32_t c = unit(i);
        i += 2;
        // A high surrogate followed by a low one forms one code point; any other surrogate becomes
        // U+FFFD.
        if (isHighSurrogate(c) && i + 1 < bytes.size() && isLowSurrogate(unit(i))) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i) - 0xDC00);
            i += 2;
        } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
            c = 0xFFFD;
        }
        appendUtf8(out, c);
    }
    // A trailing odd byte cannot form a unit, so it adds one U+FFFD.
    if (i < bytes.size()) appendUtf8(out, 0xFFFD);
    return out;
}

// Names are compared exactly, so only the lower-case spellings listed here are recognised.
bool codePageNamed(std::string_view name, CodePage& page) {
    if (name == "iso-8859-1" || name == "iso8859-1" || name == "iso_8859-1" || name == "latin1" ||
        name == "latin-1" || name == "l1" || name == "cp819" || name == "ibm819") {
        page = CodePage::Latin1;
    } else if (name == "windows-1252" || name == "cp1252" || name == "x-cp1252") {
        page = CodePage::Windows1252;
    } else if (name == "us-ascii" || name == "ascii" || name == "iso646-us") {
        page = CodePage::Ascii;
    } else {
        return false;
    }
    return true;
}

std::string singleByteToUtf8(std::string_view bytes, CodePage page) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        // Bytes from 0x80 up under Latin1 and Ascii, and from 0xA0 up under Windows1252, become
        // the code point of the same value.
        if (b < 0x80)
            out.push_back(ch);
        else if (b < 0xA0 && page == CodePage::Windows1252)
            appendUtf8(out, kWindows1252High[b - 0x80]);
        else
            appendUtf8(out, b);
    }
    return out;
}

// This is the reverse of singleByteToUtf8: it returns the byte for c, or -1 when the page cannot
// carry it.
int singleByteOf(char32_t c, CodePage page) {
    if (c < 0x80) return static_cast<int>(c);
    switch (page) {
        case CodePage::Ascii:
            return -1;
        case CodePage::Latin1:
            return c < 0x100 ? static_cast<int>(c) : -1;
        case CodePage::Windows1252:
            if (c >= 0xA0 && c < 0x100) return static_cast<int>(c);
            // A linear search suffices for 32 entries; a match at index k is the byte 0x80 + k.
            for (int k = 0; k < 32; ++k) {
                if (kWindows1252High[k] == c) return 0x80 + k;
            }
            return -1;
    }
    return -1;
}

}  // namespace spreadsheet::text
