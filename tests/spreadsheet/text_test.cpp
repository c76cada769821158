// The shared text encodings and helpers: where they must decide what malformed input becomes.
#include <gtest/gtest.h>

#include "spreadsheet/error/error.h"
#include "spreadsheet/text/align.h"
#include "spreadsheet/text/ascii.h"
#include "spreadsheet/text/cellref.h"
#include "spreadsheet/text/encoding.h"

using namespace spreadsheet::text;

// Checks that the validity test, the repair and the strict decoder agree on each input; valid
// input must come back from sanitizedUtf8 unchanged.
TEST(TextEncoding, Utf8ValidityAndRepair) {
    struct Case {
        std::string bytes;
        bool valid;
        std::string sanitized;
    };
    // In the rejected rows the repaired text repeats one three-byte sequence once per rejected
    // byte (two, three and four copies for the two-, three- and four-byte rows), while a sequence
    // cut off at the end of the text gives a single copy after the kept "a".
    const Case cases[] = {
        {"plain \xC3\xA9 \xF0\x9F\x98\x80", true, "plain \xC3\xA9 \xF0\x9F\x98\x80"},
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong '/'
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an encoded surrogate
        {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // beyond U+10FFFF
        {"a\xE2\x82", false, "a\xEF\xBF\xBD"},  // cut short: one replacement for the sequence
    };
    for (const Case& c : cases) {
        // The expected repair is streamed only as context for a failure message.
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.sanitized;
        EXPECT_EQ(sanitizedUtf8(c.bytes), c.sanitized);
        std::u32string cps;
        // The strict decoder returns the same verdict as isValidUtf8 and must leave no partly
        // decoded code points behind when it fails.
        EXPECT_EQ(decodeUtf8Strict(c.bytes, cps), c.valid);
        if (!c.valid) {
            EXPECT_TRUE(cps.empty());
        }
    }
}

// The second argument is the byte offset where decoding starts (2 skips the two leading bytes of
// the first row), and the flag picks the byte order: false reads "A\0" as 'A', true reads "\0A" as
// 'A'.
TEST(TextEncoding, Utf16BytesInBothByteOrders) {
    EXPECT_EQ(utf16BytesToUtf8(std::string("\xFF\xFE"
                                           "A\0\x3D\xD8\x00\xDE",
                                           8),
                               2, false),
              "A\xF0\x9F\x98\x80");
    // The last two bytes are a surrogate with nothing after it to pair with, so they become one
    // replacement.
    EXPECT_EQ(utf16BytesToUtf8(std::string("\0A\xD8\x3D", 4), 0, true),
              "A\xEF\xBF\xBD");                                                      // lone high surrogate
    // Three bytes give one full unit and a single leftover byte, which becomes one replacement
    // after 'A'.
    EXPECT_EQ(utf16BytesToUtf8(std::string("A\0B", 3), 0, false), "A\xEF\xBF\xBD");  // odd last byte
}

// Byte 0x80 becomes a three-byte sequence under Windows1252 but a two-byte one under Latin1, so
// the two pages are not interchangeable. singleByteOf goes the other way and returns -1 when the
// page has no byte for the code point.
TEST(TextEncoding, SingleByteCodePages) {
    EXPECT_EQ(singleByteToUtf8("\x80\x81\xE9", CodePage::Windows1252), "\xE2\x82\xAC\xC2\x81\xC3\xA9");
    EXPECT_EQ(singleByteToUtf8("\x80\xE9", CodePage::Latin1), "\xC2\x80\xC3\xA9");
    EXPECT_EQ(singleByteOf(0x20AC, CodePage::Windows1252), 0x80);
    EXPECT_EQ(singleByteOf(0x20AC, CodePage::Latin1), -1);
    EXPECT_EQ(singleByteOf(0xE9, CodePage::Ascii), -1);
    EXPECT_EQ(singleByteOf(0x0178, CodePage::Windows1252), 0x9F);
    // codePageNamed reports an unknown name by returning false; the value left in page after that
    // is not checked.
    CodePage page{};
    EXPECT_TRUE(codePageNamed("cp1252", page));
    EXPECT_EQ(page, CodePage::Windows1252);
    EXPECT_FALSE(codePageNamed("shift_jis", page));
}

// hexNumber pads to the given digit count (0x1A2 with 4 gives 0x01A2) and still writes one digit
// for zero. cellReference takes a one-based row, then a one-based column: column 28 is 26 + 2, so
// it is written "AB".
TEST(TextHelpers, NamesAndNumbersInMessages) {
    EXPECT_EQ(spreadsheet::hexNumber(0x1A2), "0x1A2");
    EXPECT_EQ(spreadsheet::hexNumber(0x1A2, 4), "0x01A2");
    EXPECT_EQ(spreadsheet::hexNumber(0), "0x0");
    EXPECT_EQ(cellReference(1, 1), "A1");
    EXPECT_EQ(cellReference(7, 26), "Z7");
    EXPECT_EQ(cellReference(12, 28), "AB12");
    EXPECT_EQ(cellReference(1048576, 16384), "XFD1048576");
    // Only ASCII letters are lowered; the non-ASCII bytes at the end pass through as they are.
    EXPECT_EQ(asciiLowered("XL/Comments1.XML \xC3\x89"), "xl/comments1.xml \xC3\x89");
}

// Each row leaves out different pieces of the place to show that empty pieces drop out of the
// message together with their separators.
TEST(ErrorMessage, JoinsThePiecesGiven) {
    using spreadsheet::Error;
    using spreadsheet::ErrorPlace;
    struct Case {
        const char* name;
        std::string file;
        ErrorPlace place;
        const char* expected;
    };
    // The record offset is written as four hex digits (0x1A2 becomes 0x01A2), and commentInCell
    // turns "cell B2" into "comment in B2".
    const Case cases[] = {
        {"problem only", "", {}, "bad"},
        {"file", "Book.xlsx", {}, "Book.xlsx: bad"},
        {"part and line",
         "Book.xlsx",
         {.part = "xl/comments1.xml", .line = 3, .column = 7},
         "Book.xlsx: xl/comments1.xml: line 3, column 7: bad"},
        {"record",
         "Book.xls",
         {.part = "Workbook stream", .recordOffset = 0x1A2},
         "Book.xls: Workbook stream, record at 0x01A2: bad"},
        {"sheet and cell",
         "Book.xlsx",
         {.sheet = "Talk", .cell = "D4"},
         "Book.xlsx: sheet \"Talk\", cell D4: bad"},
        {"comment in a cell",
         "Book.xlsx",
         {.sheet = "Notes", .cell = "B2", .commentInCell = true},
         "Book.xlsx: sheet \"Notes\", comment in B2: bad"},
        {"part, sheet and cell",
         "Book.ods",
         {.part = "content.xml", .sheet = "S", .cell = "A1"},
         "Book.ods: content.xml: sheet \"S\", cell A1: bad"},
        {"sheet alone", "Book.xlsx", {.sheet = "S"}, "Book.xlsx: sheet \"S\": bad"},
    };
    for (const Case& c : cases) {
        const Error e(c.file, c.place, "bad");
        EXPECT_STREQ(e.what(), c.expected) << c.name;
        // located() is the message without its leading "file: ": for "Book.xlsx" that means
        // dropping 9 + 2 = 11 characters.
        EXPECT_EQ(e.located(), c.file.empty() ? std::string(c.expected)
                                              : std::string(c.expected).substr(c.file.size() + 2))
            << c.name;
    }
}

TEST(TextHelpers, CellReferencesReadAndWritten) {
    struct Case {
        const char* ref;
        std::uint32_t row, column;  // 0, 0: refused
        const char* written;        // how cellReference writes it back
    };
    // A '$' before the letters or the digits and lower-case letters are accepted but dropped when
    // written back. The limits are four letters and nine digits: ZZZZ is column 26 + 676 + 17576 +
    // 456976 = 475254. Row 0 and any stray character are refused.
    const Case cases[] = {
        {"A1", 1, 1, "A1"},
        {"$A$1", 1, 1, "A1"},
        {"b$2", 2, 2, "B2"},
        {"Z7", 7, 26, "Z7"},
        {"AA10", 10, 27, "AA10"},
        {"XFD1048576", 1048576, 16384, "XFD1048576"},
        {"ZZZZ999999999", 999999999, 475254, "ZZZZ999999999"},  // four letters, nine digits: the most
        {"AAAAA1", 0, 0, ""},                                   // five letters
        {"A1234567890", 0, 0, ""},                              // ten digits
        {"A0", 0, 0, ""},
        {"A", 0, 0, ""},
        {"12", 0, 0, ""},
        {"$$A1", 0, 0, ""},
        {"A1 ", 0, 0, ""},
        {"A-1", 0, 0, ""},
        {"", 0, 0, ""},
    };
    for (const Case& c : cases) {
        // 77 and 88 are sentinels, so a refused reference shows that it leaves both outputs
        // untouched.
        std::uint32_t row = 77, column = 88;
        const bool read = parseCellReference(c.ref, row, column);
        EXPECT_EQ(read, c.row != 0) << c.ref;
        if (read) {
            EXPECT_EQ(row, c.row) << c.ref;
            EXPECT_EQ(column, c.column) << c.ref;
            EXPECT_EQ(cellReference(row, column), c.written) << c.ref;
        } else {
            EXPECT_EQ(row, 77u) << c.ref;  // untouched
            EXPECT_EQ(column, 88u) << c.ref;
        }
    }
}

// The result has one entry per unit of the second text: the index of the unit kept from the first
// text, or -1 for a new one. In "aYbcd", b maps to 1 and c to 3 because X at 2 was removed.
TEST(TextAlign, KeptUnitsAndTheEffortBound) {
    // "abXcd" -> "aYbcd": a, b, c, d kept, X removed, Y new.
    const auto kept = alignTexts(std::u16string_view(u"abXcd"), std::u16string_view(u"aYbcd"), 100);
    EXPECT_EQ(kept, (std::vector<std::int32_t>{0, -1, 1, 3, 4}));
    // Beyond the bound the middle is one replaced block; prefix and suffix still stay.
    const auto bounded = alignTexts(std::u32string_view(U"[abcd]"), std::u32string_view(U"[dcba]"), 1);
    // With an effort bound of 1, all four middle units count as new, while the shared brackets at
    // 0 and 5 still align.
    EXPECT_EQ(bounded, (std::vector<std::int32_t>{0, -1, -1, -1, -1, 5}));
}
