// Zip-and-XML workbooks: .xlsx .xlsm .xltx .xltm (Transitional and Strict).
#pragma once

#include <memory>
#include <string>

#include "spreadsheet/document/document.h"
#include "spreadsheet/document/notespart.h"
#include "spreadsheet/io/largebuffer.h"

namespace spreadsheet::ooxml {

// data is the whole file, which starts with a zip signature. A package whose workbook part is
// stored as binary records (.xlsb) is read with binaryReaders, and refused without them.
std::shared_ptr<detail::Document> openPackage(const std::string& path, detail::OwnedBytes data,
                                              const detail::BinaryPartReaders* binaryReaders = nullptr);

}  // namespace spreadsheet::ooxml
