#include "spreadsheet/biff/biff.h"

namespace spreadsheet::biff {

// Placeholder until the compound file reader lands: tells encrypted packages from legacy
// workbooks by the UTF-16 stream names in the directory.
std::shared_ptr<detail::Document> openCompoundFile(const std::string& path, std::string data) {
    const std::string encrypted("E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0", 32);
    if (data.find(encrypted) != std::string::npos) {
        detail::fail(path, "the workbook is password-protected; remove the password and try again");
    }
    detail::fail(path, "legacy binary workbooks (.xls, .xlt) are not supported yet");
}

}  // namespace spreadsheet::biff
