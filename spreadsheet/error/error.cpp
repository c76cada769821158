/*
 * Builds the text of every engine error from its parts and throws errors that name a file by the
 * last component of its path. Error's constructor calls message to form what(), and located calls
 * it with an empty file, so both texts follow the same joining rule. The fail helpers strip the
 * folder from the path before throwing.
 */
#include "spreadsheet/error/error.h"

namespace spreadsheet {

// Digits are prepended from the lowest nibble up, and the do-while gives one digit even for v = 0;
// e.g. v = 0x1A2 with minDigits 4 gives digits 1A2, padded to 01A2, returned as 0x01A2.
std::string hexNumber(std::uint64_t v, std::size_t minDigits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s;
    do {
        s.insert(s.begin(), kDigits[v & 15]);
        v >>= 4;
    } while (v);
    while (s.size() < minDigits) s.insert(s.begin(), '0');
    return "0x" + s;
}

std::string Error::message(const std::string& file, const ErrorPlace& place, const std::string& problem) {
    std::string out = file;
    // ": " goes before a piece only when out already holds text, so with an empty file, as from
    // located, the text starts with the first piece.
    auto piece = [&out](const std::string& text) {
        if (!out.empty()) out += ": ";
        out += text;
    };
    std::string where = place.part;
    // The record offset shares one piece with the part: part "Workbook stream" and offset 0x1A2
    // give "Workbook stream, record at 0x01A2"; with no part it reads "record at 0x01A2".
    if (place.recordOffset)
        where += (where.empty() ? "record at " : ", record at ") + hexNumber(*place.recordOffset, 4);
    if (!where.empty()) piece(where);
    std::string cell;
    if (!place.sheet.empty()) cell = "sheet \"" + place.sheet + "\"";
    if (!place.cell.empty()) {
        if (!cell.empty()) cell += ", ";
        cell += (place.commentInCell ? "comment in " : "cell ") + place.cell;
    }
    if (!cell.empty()) piece(cell);
    if (place.line > 0) {
        std::string line = "line " + std::to_string(place.line);
        // A column is shown only inside the line piece, so a column with no line is dropped.
        if (place.column > 0) line += ", column " + std::to_string(place.column);
        piece(line);
    }
    piece(problem);
    return out;
}

namespace detail {

std::string displayName(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void fail(const std::string& path, const std::string& what) {
    throw Error(displayName(path), {}, what);
}

void fail(const std::string& path, ErrorPlace place, const std::string& what) {
    throw Error(displayName(path), std::move(place), what);
}

}  // namespace detail
}  // namespace spreadsheet
