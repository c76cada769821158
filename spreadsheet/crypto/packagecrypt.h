// Password encryption of zip-family workbooks (ECMA-376 agile and standard encryption): the
// EncryptionInfo stream read and written, the key checked against a password, the
// EncryptedPackage stream decrypted and made anew.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "spreadsheet/crypto/primitives.h"

namespace spreadsheet::crypto {

// The most hash rounds a password key may ask for: the format allows at most ten million, and
// more would let a hostile file keep a run busy for hours.
inline constexpr std::uint32_t kMaxSpinCount = 10'000'000;

class PackageEncryption {
  public:
    virtual ~PackageEncryption() = default;

    // Reads EncryptionInfo. Throws Error("<file>: ...") naming what is not supported (extensible
    // encryption, a certificate key, an unknown cipher or hash) or damaged.
    static std::unique_ptr<PackageEncryption> parse(const std::string& path, std::string_view info);

    // "agile encryption (AES-256, SHA-512)": for messages and reports.
    virtual std::string describe() const = 0;

    // Whether password (UTF-8) opens the package; remembers it for decrypt and encrypt.
    virtual bool unlock(std::string_view password) = 0;
    // The package inside encryptedPackage, after unlock. Throws Error for damaged data or a
    // failed integrity check.
    virtual std::string decrypt(std::string_view encryptedPackage) const = 0;
    // package encrypted anew with the same password, cipher, key size, hash and spin count, with
    // fresh salts (and so fresh IVs) and a fresh integrity code: the new EncryptionInfo and
    // EncryptedPackage streams.
    virtual void encrypt(std::string_view package, std::string& info,
                         std::string& encryptedPackage) const = 0;

  protected:
    explicit PackageEncryption(std::string path) : path_(std::move(path)) {}
    [[noreturn]] void fail(const std::string& what) const;
    // The same naming the stream at fault.
    [[noreturn]] void fail(const std::string& stream, const std::string& what) const;
    std::string path_;
};

}  // namespace spreadsheet::crypto
