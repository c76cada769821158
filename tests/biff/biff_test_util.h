// Shared helpers of the legacy workbook tests: fixture paths, scratch folders, byte patches and
// the independent check of an output file (xlrd, olefile, LibreOffice).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/tempfolder.h"

namespace biff_test {

std::string fixture(const std::string& name);
using testsupport::readFile;
using testsupport::writeFile;

// A fresh folder under the system temporary folder, removed with the object.
class ScratchDir : public testsupport::TempFolder {
  public:
    ScratchDir() : TempFolder("vellumark-biff") {}
};

std::uint32_t get32(const std::string& d, std::size_t at);
void set32(std::string& d, std::size_t at, std::uint32_t v);
// Offset of the directory entry whose UTF-16 name is name (ASCII), or npos.
std::size_t directoryEntry(const std::string& file, const std::string& name);

struct Expected {
    std::map<std::string, std::string> texts;                      // "Sheet!row,col" (0-based)
    std::map<std::string, std::vector<std::pair<int, int>>> runs;  // the same keys
};
// Runs check_xls.py on output against source; empty when fine, else its message.
std::string independentCheck(const std::string& source, const std::string& output, const Expected& expected,
                             bool withLibreOffice);

}  // namespace biff_test
