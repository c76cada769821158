// Compound files: legacy binary workbooks (.xls .xlt, BIFF8) and password-protected workbooks
// of the zip family, which are stored encrypted inside a compound file.
#pragma once

#include <memory>
#include <string>

#include "spreadsheet/document.h"

namespace spreadsheet::biff {

// data is the whole file, which starts with the compound file signature.
std::shared_ptr<detail::Document> openCompoundFile(const std::string& path, std::string data);

}  // namespace spreadsheet::biff
