// A password-protected workbook of the zip family: the package decrypted in memory, opened by the
// zip engine, and on save encrypted anew into a copy of its compound file.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "spreadsheet/application.h"
#include "spreadsheet/document.h"

namespace spreadsheet::biff {
class CompoundFile;
}

namespace spreadsheet::crypto {

// A compound file opened for reading, with whatever backs it kept alive.
class Container {
  public:
    virtual ~Container() = default;
    virtual const biff::CompoundFile& file() const = 0;
    // Throws Error when the file it was read from changed since (see InputFile::checkUnchanged).
    virtual void checkUnchanged() const = 0;
};

// Opens the package in container's EncryptionInfo and EncryptedPackage streams with a password
// from passwords. Throws PasswordError when none opens it, Error for an encryption that is not
// supported or damaged.
std::shared_ptr<detail::Document> openEncryptedPackage(const std::string& path,
                                                       std::shared_ptr<const Container> container,
                                                       PasswordSource& passwords);

// Asks passwords for passwords until tryPassword accepts one. Throws PasswordError (naming the
// file) when the source gives up. Wipes each password after its try.
void unlockWith(const std::string& path, PasswordSource& passwords,
                const std::function<bool(std::string_view)>& tryPassword);

}  // namespace spreadsheet::crypto
