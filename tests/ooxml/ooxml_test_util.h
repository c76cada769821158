// Shared helpers of the zip-and-XML workbook tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "spreadsheet/document/document.h"
#include "spreadsheet/engine/application.h"

#include "tests/support/files.h"
#include "tests/support/tempfolder.h"

namespace ooxmltest {

std::string fixture(const std::string& name);
using testsupport::readFile;

// A fresh folder for one test's output, removed when the object goes.
class TempDir : public testsupport::TempFolder {
  public:
    TempDir() : TempFolder("vellumark-ooxml") {}
};

std::shared_ptr<spreadsheet::detail::Document> open(const std::string& path);

// Index of the comment at row/column on sheet (0-based sheet), or -1.
long findComment(spreadsheet::detail::Document& doc, int sheet, std::uint64_t row, std::uint64_t column);
// Text of the comment at an A1 reference; fails the test when there is none.
std::string textAt(spreadsheet::detail::Document& doc, int sheet, const std::string& ref);
void setTextAt(spreadsheet::detail::Document& doc, int sheet, const std::string& ref,
               const std::string& text);

// The uncompressed content of one part of a package, read with the engine's zip reader.
std::string partOf(const std::string& path, const std::string& part);

// Runs check_result.py (openpyxl and zipfile) on a result; returns its output, empty when fine.
std::string checkWithOpenpyxl(const std::string& source, const std::string& result,
                              const std::vector<std::string>& changedParts,
                              const std::vector<std::pair<std::string, std::string>>& expected);

// The replacement loop the run uses, through Comment::rewrite, over every sheet with cells; each
// comment found is rewritten once. Returns the number of comments changed.
int rewriteEverywhere(spreadsheet::Application& app, spreadsheet::Workbook& wb, const std::string& find,
                      const std::string& replacement, bool matchCase = false);

}  // namespace ooxmltest
