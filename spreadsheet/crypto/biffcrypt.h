// Password encryption of legacy binary workbooks (BIFF8): the FilePass record read and written
// anew, the key checked against a password, the Workbook stream deciphered and enciphered in
// place. Three methods: RC4 CryptoAPI (Excel 2002 and later), RC4 (Excel 97/2000) and XOR
// obfuscation (older programs).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace spreadsheet::crypto {

// The record types of a BIFF8 stream the cipher must know: they stay in clear (BOF, FilePass) or
// partly so (BoundSheet's stream position). The stream's reader takes them from here.
namespace records {
inline constexpr std::uint16_t kBof = 0x0809;
inline constexpr std::uint16_t kFilePass = 0x002F;
// A workbook with a password to modify as well as one to open has this (empty) record between
// BOF and FilePass.
inline constexpr std::uint16_t kWriteProtect = 0x0086;
inline constexpr std::uint16_t kBoundSheet = 0x0085;
}  // namespace records

class BiffEncryption {
  public:
    virtual ~BiffEncryption() = default;

    // Reads the FilePass record's data. Throws Error("<file>: ...") naming what is not
    // supported (an unknown encryption type, cipher, hash or key size) or damaged.
    static std::unique_ptr<BiffEncryption> parse(const std::string& path, std::string_view filePass);

    // Whether password (UTF-8) opens the workbook; remembers it for the transforms below.
    virtual bool unlock(std::string_view password) = 0;

    // Deciphers a whole Workbook stream in place, after unlock. Record headers, the records that
    // stay in the clear and the sheet positions of BoundSheet8 are left as they are.
    void decrypt(char* stream, std::size_t size);
    // Enciphers a whole plain Workbook stream in place with the same password and method. A new
    // salt (and so a new key) is drawn where the method has one, and the FilePass record's data
    // is replaced by one of the same size: the new file never repeats the old one's keystream.
    void encrypt(char* stream, std::size_t size);
    // Whether encrypt draws a new key: not for XOR obfuscation, which has no salt.
    virtual bool salted() const { return true; }

    // Document properties enciphered with the workbook's key (RC4 CryptoAPI): a stream (name, as
    // named in messages) holding property streams, each enciphered from its start with the key of
    // a block number of its own, and a table of them enciphered with the key of block 0. Deciphers
    // such a stream in place with the key in use, or enciphers a deciphered one (with the new key
    // after encrypt); the size stays. Throws Error("<file>: <name> stream: ...") when it is
    // damaged, before anything changes.
    void decryptProperties(char* data, std::size_t size, const std::string& name);
    void encryptProperties(char* data, std::size_t size, const std::string& name);

  protected:
    explicit BiffEncryption(std::string path) : path_(std::move(path)) {}
    [[noreturn]] void fail(const std::string& what) const;
    // The same naming the stream at fault.
    [[noreturn]] void fail(const std::string& stream, const std::string& what) const;

    // Enciphers or deciphers n bytes at stream position pos of a record whose data is
    // recordSize bytes long.
    virtual void transform(bool encrypt, std::uint64_t pos, std::uint16_t recordSize, char* data,
                           std::size_t n) = 0;
    // Draws a new salt and returns the FilePass data for it (same size); the transforms use the
    // new key from then on. Methods without a salt return the data as read.
    virtual std::string renewKey() = 0;
    // Called before each pass over a stream.
    virtual void restart() {}
    // Enciphers or deciphers n bytes with the keystream of block from its start.
    virtual void blockRun(std::uint32_t block, char* data, std::size_t n);

    std::string path_;

  private:
    void walk(bool encrypt, char* stream, std::size_t size, const std::string* filePass);
    void walkProperties(bool encrypt, char* data, std::size_t size, const std::string& name);
};

}  // namespace spreadsheet::crypto
