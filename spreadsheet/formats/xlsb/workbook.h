// The workbook part of a binary workbook (xl/workbook.bin): its sheets in tab order, each a
// BrtBundleSh record naming the sheet and the relationship of its part.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/document/notespart.h"

namespace spreadsheet::xlsb {

struct BundleSheet {
    std::string name;
    std::string relationship;  // id in the workbook's relationships; empty when it names none
};

// Throws Error naming path, partName and the record's position when the part is damaged.
std::vector<BundleSheet> readBundleSheets(const std::string& path, const std::string& partName,
                                          std::string_view part);

// The readers a zip package uses for a binary workbook's parts.
const detail::BinaryPartReaders& binaryPartReaders();

}  // namespace spreadsheet::xlsb
