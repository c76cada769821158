// Legacy binary workbooks (.xls .xlt, BIFF8): the Workbook stream of a compound file, read where
// it lies and saved by replacing that stream in a copy of the file.
#pragma once

#include <memory>
#include <string>

#include "spreadsheet/container/cfb/cfb.h"
#include "spreadsheet/document/document.h"

namespace spreadsheet::biff {

// Opens the Workbook stream of container. An encrypted stream asks passwords for its password
// (none given: it is refused as password-protected).
std::shared_ptr<detail::Document> openWorkbook(const std::string& path,
                                               std::shared_ptr<const cfb::Container> container,
                                               PasswordSource* passwords);

}  // namespace spreadsheet::biff
