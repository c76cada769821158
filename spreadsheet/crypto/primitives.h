// The cryptographic building blocks of password-protected workbooks, over OpenSSL's EVP
// interfaces: hashes, AES without padding, HMAC, RC4, random bytes, base64, and a byte string
// that wipes itself. Keys and passwords live in Secret; nothing here logs or keeps them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace spreadsheet::crypto {

// Bytes that are wiped (OPENSSL_cleanse) when they go: keys, passwords, derived hashes.
class Secret {
  public:
    Secret() = default;
    explicit Secret(std::string_view bytes) : bytes_(bytes) {}
    explicit Secret(std::size_t size) : bytes_(size, '\0') {}
    ~Secret();
    Secret(const Secret& other) : bytes_(other.bytes_) {}
    Secret(Secret&& other) noexcept;
    Secret& operator=(const Secret& other);
    Secret& operator=(Secret&& other) noexcept;

    std::string_view view() const { return bytes_; }
    char* data() { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    void resize(std::size_t size, char fill);
    void append(std::string_view bytes) { bytes_.append(bytes); }
    void wipe();

  private:
    std::string bytes_;
};

// Wipes a string that held secret bytes and empties it.
void wipe(std::string& s);

// The hash functions of the formats. Names as the formats write them ("SHA512", "SHA-1").
enum class Hash { MD5, SHA1, SHA256, SHA384, SHA512 };
bool hashFromName(std::string_view name, Hash& hash);
std::size_t hashSize(Hash hash);

// Hash of the pieces joined.
Secret digest(Hash hash, std::string_view a, std::string_view b = {}, std::string_view c = {});
// HMAC of data under key.
std::string hmac(Hash hash, std::string_view key, std::string_view data);

// AES in CBC or ECB mode without padding: size must be a multiple of 16; key 16, 24 or 32 bytes.
enum class Mode { CBC, ECB };
void aes(bool encrypt, Mode mode, std::string_view key, std::string_view iv, const char* in, std::size_t size,
         char* out);
std::string aes(bool encrypt, Mode mode, std::string_view key, std::string_view iv, std::string_view data);

// RC4 keystream. OpenSSL 3 offers RC4 only in its legacy provider, which is loaded for this
// object alone (no process-wide state); where that provider is missing, a plain implementation
// of the same cipher serves.
class Rc4 {
  public:
    Rc4();
    ~Rc4();
    Rc4(const Rc4&) = delete;
    Rc4& operator=(const Rc4&) = delete;
    // Starts a new keystream under key.
    void reset(std::string_view key);
    // XORs the next n bytes of keystream into data.
    void apply(char* data, std::size_t n);
    // Drops the next n bytes of keystream.
    void skip(std::size_t n);
    // Whether OpenSSL's legacy provider does the work.
    bool usesOpenSsl() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Bytes from OpenSSL's secure random source.
std::string randomBytes(std::size_t n);

std::string base64Encode(std::string_view data);
// False for text that is not base64 (white space is skipped).
bool base64Decode(std::string_view text, std::string& out);

// The UTF-16LE bytes of a UTF-8 password, as the key derivations hash it.
Secret utf16le(std::string_view utf8);

}  // namespace spreadsheet::crypto
