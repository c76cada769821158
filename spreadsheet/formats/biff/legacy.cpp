#include "spreadsheet/formats/biff/legacy.h"

#include <cstdint>

#include "spreadsheet/io/bytes.h"

namespace spreadsheet::biff {
namespace {

using detail::u16;

constexpr std::uint16_t kFilePass = 0x002F;
constexpr std::uint16_t kEof = 0x000A;

// The BOF record of each generation: BIFF2 0x0009, BIFF3 0x0209, BIFF4 0x0409, BIFF5 to 8 0x0809.
bool isBof(std::uint16_t type) {
    return type == 0x0009 || type == 0x0209 || type == 0x0409 || type == 0x0809;
}

// Substream types a BOF may name: globals, VB module, worksheet, chart, macro sheet, workspace
// or the globals of an Excel 4.0 workbook.
bool isSubstreamType(std::uint16_t type) {
    return type == 0x0005 || type == 0x0006 || type == 0x0010 || type == 0x0020 || type == 0x0040 ||
           type == 0x0100;
}

}  // namespace

std::string olderExcelVersion(std::string_view stream) {
    if (stream.size() < 8) return {};
    const std::uint16_t type = u16(stream, 0), size = u16(stream, 2);
    if (!isBof(type) || size < 4 || size > 20 || stream.size() < 4u + size) return {};
    if (!isSubstreamType(u16(stream, 6))) return {};
    switch (type) {
        case 0x0009:
            return "Excel 2.x";
        case 0x0209:
            return "Excel 3.0";
        case 0x0409:
            return "Excel 4.0";
        default:
            break;
    }
    // A BOF of the later kind says its version in its first field; some programs other than
    // Excel wrote the earlier versions with it.
    switch (u16(stream, 4)) {
        case 0x0500:
            return "Excel 5.0/95";
        case 0x0000:
        case 0x0002:
        case 0x0007:
        case 0x0200:
            return "Excel 2.x";
        case 0x0300:
            return "Excel 3.0";
        case 0x0400:
            return "Excel 4.0";
        default:
            return {};
    }
}

bool hasFilePass(std::string_view stream) {
    std::size_t pos = 0;
    for (int n = 0; pos + 4 <= stream.size() && n < 1000; ++n) {
        const std::uint16_t type = u16(stream, pos), size = u16(stream, pos + 2);
        if (type == kFilePass) return true;
        if (type == kEof) return false;
        pos += 4 + std::size_t(size);
    }
    return false;
}

std::string olderFormatMessage(std::string_view version, bool passwordProtected) {
    std::string text = passwordProtected ? "a password-protected " : "an ";
    text += version;
    text += " workbook: this older binary format is not supported; save it as .xls or .xlsx";
    return text;
}

std::string olderFormatMessageFor(std::string_view stream) {
    const std::string version = olderExcelVersion(stream);
    return version.empty() ? std::string() : olderFormatMessage(version, hasFilePass(stream));
}

}  // namespace spreadsheet::biff
