// The A1-style reference of a cell, as reports and messages name cells.
#pragma once

#include <cstdint>
#include <string>

namespace spreadsheet::text {

// Column letters, then the row, both 1-based: "A1", "AB12".
inline std::string cellReference(std::uint32_t row, std::uint32_t column) {
    std::string letters;
    for (std::uint32_t c = column; c > 0; c = (c - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    return letters + std::to_string(row);
}

}  // namespace spreadsheet::text
