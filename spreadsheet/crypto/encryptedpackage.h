// A password-protected workbook of the zip family: the package decrypted in memory, opened by the
// zip engine, and on save encrypted anew into a copy of its compound file.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "spreadsheet/container/cfb/cfb.h"
#include "spreadsheet/document/document.h"

namespace spreadsheet::crypto {

// Opens a decrypted package (a zip package) as a workbook: the engine knows which format it is.
using PackageOpener =
    std::function<std::shared_ptr<detail::Document>(const std::string& path, std::string package)>;

// Opens the package in container's EncryptionInfo and EncryptedPackage streams with Excel's
// default password (then saved with it again) or else a password from passwords. Throws
// PasswordError when none opens it, Error(kPasswordMessage) when there are no passwords to try,
// Error for an encryption that is not supported or damaged.
std::shared_ptr<detail::Document> openEncryptedPackage(const std::string& path,
                                                       std::shared_ptr<const cfb::Container> container,
                                                       PasswordSource* passwords,
                                                       const PackageOpener& openPackage);

}  // namespace spreadsheet::crypto
