// Compound files: legacy binary workbooks (.xls .xlt, BIFF8) and password-protected workbooks
// of the zip family, which are stored encrypted inside a compound file.
#pragma once

#include <memory>
#include <string>

#include "spreadsheet/document.h"
#include "spreadsheet/fileio.h"

namespace spreadsheet::biff {

// data is the whole file, which starts with the compound file signature.
// A protected workbook (of the zip family, or an encrypted legacy one) asks options.passwords
// for its password.
std::shared_ptr<detail::Document> openCompoundFile(const std::string& path, std::string data,
                                                   const OpenOptions& options = {});
// The same for a file read where it lies: only its tables and the Workbook stream are read into
// memory; a save copies the sectors that stay from the file, which is kept open meanwhile.
std::shared_ptr<detail::Document> openCompoundFile(const std::string& path, detail::InputFile file,
                                                   const OpenOptions& options = {});

}  // namespace spreadsheet::biff
