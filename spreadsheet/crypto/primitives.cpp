/*
 * Implements a byte string that wipes itself and thin wrappers over OpenSSL's EVP, HMAC and RAND
 * calls. Secret keeps its bytes in a std::string and cleanses them on every path that discards
 * them: destruction, moves, assignment, shrinking and growing. Hashing and AES each build a
 * short-lived EVP context held by a small struct that frees it, so an Error thrown by failed()
 * still releases it. Rc4 loads OpenSSL's legacy provider into a private library context when it is
 * constructed; reset must come before apply or skip. Whether OpenSSL or the built-in keystream
 * runs is fixed at construction.
 */
#include "spreadsheet/crypto/primitives.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

#include "spreadsheet/error/error.h"

namespace spreadsheet::crypto {

// ---- Secret ----

Secret::~Secret() {
    // Cleanses the bytes before the string frees its buffer, so a destroyed Secret leaves no key
    // material in released memory.
    wipe();
}

Secret::Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) {
    // A moved-from std::string is valid but unspecified; wiping it makes sure the source ends
    // empty and that any bytes it kept are cleansed.
    other.wipe();
}

// Wipes the current bytes before copying in, since the assignment may release or reuse this
// buffer; the self-check keeps a self-assignment from wiping the only copy.
Secret& Secret::operator=(const Secret& other) {
    if (this != &other) {
        wipe();
        bytes_ = other.bytes_;
    }
    return *this;
}

// Same order as the copy: wipe this, take the other's buffer, then wipe whatever the source still
// holds.
Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
        other.wipe();
    }
    return *this;
}

// Growing copies into a fresh buffer reserved at the final size and then cleanses the old one;
// shrinking cleanses the dropped tail before resize cuts it off. Example: 10 bytes resized to 4
// cleanse bytes 4 to 9 first.
void Secret::resize(std::size_t size, char fill) {
    if (size > bytes_.capacity()) {
        // Growing would move the bytes and leave the old copy behind unwiped.
        std::string grown;
        grown.reserve(size);
        grown.assign(bytes_);
        wipe();
        bytes_ = std::move(grown);
    }
    if (size < bytes_.size()) OPENSSL_cleanse(bytes_.data() + size, bytes_.size() - size);
    bytes_.resize(size, fill);
}

void Secret::wipe() {
    crypto::wipe(bytes_);
}

// OPENSSL_cleanse is used because its writes cannot be removed by the compiler as dead stores; the
// empty check skips the call when there are no bytes.
void wipe(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

// ---- hashes ----

namespace {

// Maps the enum to OpenSSL's digest objects; a value outside the enum yields nullptr.
const EVP_MD* evpHash(Hash hash) {
    switch (hash) {
        case Hash::MD5:
            return EVP_md5();
        case Hash::SHA1:
            return EVP_sha1();
        case Hash::SHA256:
            return EVP_sha256();
        case Hash::SHA384:
            return EVP_sha384();
        case Hash::SHA512:
            return EVP_sha512();
    }
    return nullptr;
}

// Every OpenSSL failure in this file becomes an Error naming the operation; it never returns, so
// callers can use it as the body of an if.
[[noreturn]] void failed(const char* what) {
    throw Error(std::string("the cryptography library failed: ") + what);
}

// Owns an EVP digest context for one call and frees it even when failed() throws; users check ctx
// for null before first use.
struct MdCtx {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~MdCtx() { EVP_MD_CTX_free(ctx); }
};

struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

// Names must match exactly, letter case included: "sha256" is not found. hash is written only on
// success.
bool hashFromName(std::string_view name, Hash& hash) {
    static const std::array<std::pair<std::string_view, Hash>, 9> names = {{{"SHA1", Hash::SHA1},
                                                                            {"SHA-1", Hash::SHA1},
                                                                            {"SHA256", Hash::SHA256},
                                                                            {"SHA-256", Hash::SHA256},
                                                                            {"SHA384", Hash::SHA384},
                                                                            {"SHA-384", Hash::SHA384},
                                                                            {"SHA512", Hash::SHA512},
                                                                            {"SHA-512", Hash::SHA512},
                                                                            {"MD5", Hash::MD5}}};
    for (const auto& [n, h] : names) {
        if (n == name) {
            hash = h;
            return true;
        }
    }
    return false;
}

// The digest length reported by OpenSSL, e.g. 32 for SHA256 and 64 for SHA512.
std::size_t hashSize(Hash hash) {
    return static_cast<std::size_t>(EVP_MD_get_size(evpHash(hash)));
}

// Hashes a, b and c as one continuous input, so digest(h, "ab") equals digest(h, "a", "b"). Empty
// pieces are skipped, which lets callers leave b and c at their defaults.
Secret digest(Hash hash, std::string_view a, std::string_view b, std::string_view c) {
    MdCtx md;
    if (!md.ctx || EVP_DigestInit_ex(md.ctx, evpHash(hash), nullptr) != 1) failed("hash");
    for (std::string_view part : {a, b, c}) {
        if (!part.empty() && EVP_DigestUpdate(md.ctx, part.data(), part.size()) != 1) failed("hash");
    }
    // Sized from hashSize so the final call fills exactly the digest and the Secret needs no
    // trimming.
    Secret out(hashSize(hash));
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(md.ctx, reinterpret_cast<unsigned char*>(out.data()), &n) != 1) failed("hash");
    return out;
}

// Writes into a buffer of EVP_MAX_MD_SIZE, the largest digest OpenSSL produces, then trims to the
// length HMAC reports, e.g. 20 bytes for SHA1.
std::string hmac(Hash hash, std::string_view key, std::string_view data) {
    std::string out(EVP_MAX_MD_SIZE, '\0');
    unsigned int n = 0;
    if (!HMAC(evpHash(hash), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(),
              reinterpret_cast<unsigned char*>(out.data()), &n)) {
        failed("HMAC");
    }
    out.resize(n);
    return out;
}

// ---- AES ----

void aes(bool encrypt, Mode mode, std::string_view key, std::string_view iv, const char* in, std::size_t size,
         char* out) {
    // The key length picks the variant: 16 bytes is AES-128, 24 AES-192 and 32 AES-256; any other
    // length throws before a context is made.
    const EVP_CIPHER* cipher = nullptr;
    switch (key.size()) {
        case 16:
            cipher = mode == Mode::CBC ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
            break;
        case 24:
            cipher = mode == Mode::CBC ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
            break;
        case 32:
            cipher = mode == Mode::CBC ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
            break;
        default:
            throw Error("unsupported AES key size");
    }
    // Padding is turned off below, so the input must already be whole 16-byte blocks: 33 bytes
    // throws, 32 passes as two blocks.
    if (size % 16 != 0) throw Error("encrypted data is not a whole number of AES blocks");
    // Only the first 16 bytes of iv are used; ECB passes no iv at all.
    if (mode == Mode::CBC && iv.size() < 16) throw Error("AES initialisation vector too short");
    CipherCtx c;
    if (!c.ctx ||
        EVP_CipherInit_ex(c.ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                          mode == Mode::CBC ? reinterpret_cast<const unsigned char*>(iv.data()) : nullptr,
                          encrypt ? 1 : 0) != 1) {
        failed("AES");
    }
    // Without this, encryption would add a padding block and decryption would check and strip one;
    // here output is exactly as long as input.
    EVP_CIPHER_CTX_set_padding(c.ctx, 0);
    // EVP takes int lengths: feed large data in pieces.
    std::size_t done = 0;
    while (done < size) {
        // Each piece is at most 2^30 bytes, a multiple of 16, so every piece fits in an int and
        // all but the last end on a block boundary.
        const int piece = static_cast<int>(std::min<std::size_t>(size - done, std::size_t(1) << 30));
        int n = 0;
        if (EVP_CipherUpdate(c.ctx, reinterpret_cast<unsigned char*>(out + done), &n,
                             reinterpret_cast<const unsigned char*>(in + done), piece) != 1) {
            failed("AES");
        }
        done += static_cast<std::size_t>(piece);
    }
    int n = 0;
    // With padding off and whole blocks, the final call writes nothing at out + size; it is still
    // made so OpenSSL can report a failure.
    if (EVP_CipherFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(out + size), &n) != 1) failed("AES");
}

// The output has the input's length because no padding is added.
std::string aes(bool encrypt, Mode mode, std::string_view key, std::string_view iv, std::string_view data) {
    std::string out(data.size(), '\0');
    aes(encrypt, mode, key, iv, data.data(), data.size(), out.data());
    return out;
}

// ---- RC4 ----

struct Rc4::Impl {
    // Each handle is made only when the one before it exists; ctx being non-null is what selects
    // the OpenSSL path in reset and apply.
    OSSL_LIB_CTX* lib = nullptr;
    OSSL_PROVIDER* legacy = nullptr;
    EVP_CIPHER* cipher = nullptr;
    EVP_CIPHER_CTX* ctx = nullptr;
    // The plain cipher, where the provider is missing.
    std::array<unsigned char, 256> s{};
    // The built-in keystream's two indices; as unsigned char each addition wraps at 256.
    unsigned char i = 0, j = 0;

    // Frees in reverse order of creation, so the provider is unloaded before the library context
    // that holds it; the built-in state is cleansed because it derives from the key.
    ~Impl() {
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(cipher);
        if (legacy) OSSL_PROVIDER_unload(legacy);
        OSSL_LIB_CTX_free(lib);
        OPENSSL_cleanse(s.data(), s.size());
        i = j = 0;
    }
};

// No step throws: a missing library context or legacy provider only leaves ctx null, and the
// built-in cipher is used instead.
Rc4::Rc4() : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.lib = OSSL_LIB_CTX_new();
    if (m.lib) m.legacy = OSSL_PROVIDER_load(m.lib, "legacy");
    if (m.legacy) m.cipher = EVP_CIPHER_fetch(m.lib, "RC4", nullptr);
    if (m.cipher) m.ctx = EVP_CIPHER_CTX_new();
}

Rc4::~Rc4() = default;

bool Rc4::usesOpenSsl() const {
    return impl_->ctx != nullptr;
}

// Accepts keys of 1 to 256 bytes. On the OpenSSL path the cipher is set first without a key so the
// key length can be changed before the key is given, which restarts the keystream. Otherwise the
// standard key schedule runs: s starts as 0 to 255 and each position is swapped with one chosen by
// the running sum of j, s[k] and the key byte, the key repeating; a 5-byte key uses key[0] at k =
// 0, 5, 10 and so on.
void Rc4::reset(std::string_view key) {
    Impl& m = *impl_;
    if (key.empty() || key.size() > 256) throw Error("unsupported RC4 key size");
    if (m.ctx) {
        if (EVP_CipherInit_ex(m.ctx, m.cipher, nullptr, nullptr, nullptr, 1) != 1 ||
            EVP_CIPHER_CTX_set_key_length(m.ctx, static_cast<int>(key.size())) != 1 ||
            EVP_CipherInit_ex(m.ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                              nullptr, 1) != 1) {
            failed("RC4");
        }
        return;
    }
    for (int k = 0; k < 256; ++k) m.s[static_cast<std::size_t>(k)] = static_cast<unsigned char>(k);
    unsigned char j = 0;
    for (std::size_t k = 0; k < 256; ++k) {
        j = static_cast<unsigned char>(j + m.s[k] + static_cast<unsigned char>(key[k % key.size()]));
        std::swap(m.s[k], m.s[j]);
    }
    // Resets the stream indices so the next apply begins at the first keystream byte.
    m.i = m.j = 0;
}

// Works in place and in both directions, since RC4 XORs the same keystream either way, and
// continues where the last call stopped: calls of 3 and 5 bytes give the same output as one of 8.
void Rc4::apply(char* data, std::size_t n) {
    Impl& m = *impl_;
    if (m.ctx) {
        std::size_t done = 0;
        while (done < n) {
            const int piece = static_cast<int>(std::min<std::size_t>(n - done, std::size_t(1) << 30));
            int out = 0;
            unsigned char* p = reinterpret_cast<unsigned char*>(data + done);
            if (EVP_CipherUpdate(m.ctx, p, &out, p, piece) != 1) failed("RC4");
            done += static_cast<std::size_t>(piece);
        }
        return;
    }
    // Per byte: advance i, add s[i] to j, swap the two entries, and XOR with s at the wrapped sum
    // of them.
    for (std::size_t k = 0; k < n; ++k) {
        m.i = static_cast<unsigned char>(m.i + 1);
        m.j = static_cast<unsigned char>(m.j + m.s[m.i]);
        std::swap(m.s[m.i], m.s[m.j]);
        data[k] = static_cast<char>(static_cast<unsigned char>(data[k]) ^
                                    m.s[static_cast<unsigned char>(m.s[m.i] + m.s[m.j])]);
    }
}

// Advances the keystream by applying it to a zeroed scratch buffer in chunks of up to 256 bytes
// and discarding the result; skip(600) applies 256, 256 and 88.
void Rc4::skip(std::size_t n) {
    char scratch[256] = {};
    while (n > 0) {
        const std::size_t piece = std::min(n, sizeof scratch);
        apply(scratch, piece);
        n -= piece;
    }
}

// ---- random, base64, text ----

std::string randomBytes(std::size_t n) {
    // RAND_bytes is not called for n = 0, which returns an empty string.
    std::string out(n, '\0');
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
        failed("random bytes");
    }
    return out;
}

std::string base64Encode(std::string_view data) {
    // Every 3 input bytes become 4 characters, rounded up, plus one byte for the NUL
    // EVP_EncodeBlock writes: 4 bytes need 8 characters in a 9-byte buffer. The returned length n
    // leaves out the NUL.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

bool base64Decode(std::string_view text, std::string& out) {
    // Spaces, tabs and line ends are dropped first; what remains must be a multiple of 4
    // characters long, else decoding returns false.
    std::string clean;
    for (char c : text) {
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') clean.push_back(c);
    }
    if (clean.size() % 4 != 0) return false;
    out.assign(clean.size() / 4 * 3 + 1, '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
    if (n < 0) return false;
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t size = static_cast<std::size_t>(n);
    // OpenSSL returns 3 bytes for every 4 characters, so each trailing '=' removes one: 8
    // characters ending in "==" give 6 bytes, trimmed to 4.
    if (!clean.empty() && clean.back() == '=') --size;
    if (clean.size() >= 2 && clean[clean.size() - 2] == '=') --size;
    out.resize(size);
    return true;
}

// Converts by hand into a Secret so the password bytes never pass through a buffer that is not
// wiped. It starts with two bytes per input byte, and each branch below grows the buffer before
// writing if needed.
Secret utf16le(std::string_view utf8) {
    Secret out;
    out.resize(utf8.size() * 2, '\0');
    std::size_t n = 0;
    auto put = [&](std::uint32_t unit) {
        out.data()[n++] = static_cast<char>(unit & 0xFF);
        out.data()[n++] = static_cast<char>(unit >> 8);
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        std::uint32_t cp = c;
        std::size_t len = 1;
        // The sequence length comes from the lead byte, and continuation bytes give their low 6
        // bits. A lead byte without enough bytes after it, or any byte below 0xC0, is taken as a
        // code point of its own value. Example: E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
        if (c >= 0xF0 && i + 3 < utf8.size()) {
            cp = (c & 0x07u) << 18 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 12 |
                 (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu) << 6 |
                 (static_cast<unsigned char>(utf8[i + 3]) & 0x3Fu);
            len = 4;
        } else if (c >= 0xE0 && i + 2 < utf8.size()) {
            cp = (c & 0x0Fu) << 12 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6 |
                 (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
            len = 3;
        } else if (c >= 0xC0 && i + 1 < utf8.size()) {
            cp = (c & 0x1Fu) << 6 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            len = 2;
        }
        i += len;
        // Code points above U+FFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            if (n + 4 > out.size()) out.resize(n + 4, '\0');
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            if (n + 2 > out.size()) out.resize(n + 2, '\0');
            put(cp);
        }
    }
    // Trims to the bytes written; Secret::resize cleanses the unused tail before dropping it.
    out.resize(n, '\0');
    return out;
}

}  // namespace spreadsheet::crypto
