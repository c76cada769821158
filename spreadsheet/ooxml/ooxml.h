// Zip-and-XML workbooks: .xlsx .xlsm .xltx .xltm (Transitional and Strict).
#pragma once

#include <memory>
#include <string>

#include "spreadsheet/document.h"
#include "spreadsheet/largebuffer.h"

namespace spreadsheet::ooxml {

// data is the whole file, which starts with a zip signature.
std::shared_ptr<detail::Document> openPackage(const std::string& path, detail::OwnedBytes data);

}  // namespace spreadsheet::ooxml
