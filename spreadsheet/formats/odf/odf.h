// OpenDocument spreadsheets: .ods (a zip package whose first entry, "mimetype", names the kind
// of document) and flat .fods (the same content in one XML file).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "spreadsheet/document/document.h"
#include "spreadsheet/io/largebuffer.h"

namespace spreadsheet::odf {

inline constexpr std::string_view kSpreadsheetType = "application/vnd.oasis.opendocument.spreadsheet";

// The media type a zip package names in its first entry "mimetype" (stored, as OpenDocument
// packages keep it); empty when data does not start that way.
std::string packageMediaType(std::string_view data);
// Whether data is a zip package that holds OpenDocument parts (content.xml, with
// META-INF/manifest.xml or "mimetype") although it does not start with its stored "mimetype"
// entry, as some libraries and web exports write them.
bool isUnmarkedPackage(std::string_view data);

// The media type the root element office:document of a flat XML file names; empty when data is
// no such file.
std::string flatMediaType(std::string_view data);
// Whether a media type is a spreadsheet's (or a spreadsheet template's).
bool isSpreadsheetType(std::string_view mediaType);
// "not a workbook: the file is an OpenDocument text document, not a spreadsheet".
std::string notASpreadsheet(std::string_view mediaType);

// data is a zip package whose media type is a spreadsheet's.
std::shared_ptr<detail::Document> openPackage(const std::string& path, detail::OwnedBytes data);
// data is such an unmarked package: its media type is read from its "mimetype" entry wherever it
// lies, else from the manifest's entry for the package itself, else the content alone tells.
// Throws Error when that type is not a spreadsheet's.
std::shared_ptr<detail::Document> openUnmarkedPackage(const std::string& path, detail::OwnedBytes data);
// data is a flat XML spreadsheet.
std::shared_ptr<detail::Document> openFlat(const std::string& path, std::string data);

}  // namespace spreadsheet::odf
