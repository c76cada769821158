// A1-style cell references: as workbooks store them and as reports and messages name cells.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace spreadsheet::text {

// Column letters, then the row, both 1-based: "A1", "AB12".
inline std::string cellReference(std::uint64_t row, std::uint64_t column) {
    std::string letters;
    for (std::uint64_t c = column; c > 0; c = (c - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    return letters + std::to_string(row);
}

// Row and column, both 1-based, of an A1 reference ("B2", "$B$2", letters in either case): up to
// four column letters and nine row digits, row 0 refused. False, row and column untouched, when
// ref is not one.
inline bool parseCellReference(std::string_view ref, std::uint32_t& row, std::uint32_t& column) {
    std::size_t i = 0;
    if (i < ref.size() && ref[i] == '$') ++i;
    std::uint32_t letters = 0, col = 0;
    for (; i < ref.size(); ++i) {
        const char c = ref[i];
        const bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
        if (!upper && !lower) break;
        if (++letters > 4) return false;
        col = col * 26 + static_cast<std::uint32_t>(c - (upper ? 'A' : 'a') + 1);
    }
    if (letters == 0) return false;
    if (i < ref.size() && ref[i] == '$') ++i;
    std::uint32_t digits = 0, r = 0;
    for (; i < ref.size() && ref[i] >= '0' && ref[i] <= '9'; ++i) {
        if (++digits > 9) return false;
        r = r * 10 + static_cast<std::uint32_t>(ref[i] - '0');
    }
    if (digits == 0 || i != ref.size() || r == 0) return false;
    row = r;
    column = col;
    return true;
}

// The same into 64-bit places.
inline bool parseCellReference(std::string_view ref, std::uint64_t& row, std::uint64_t& column) {
    std::uint32_t r = 0, c = 0;
    if (!parseCellReference(ref, r, c)) return false;
    row = r;
    column = c;
    return true;
}

}  // namespace spreadsheet::text
