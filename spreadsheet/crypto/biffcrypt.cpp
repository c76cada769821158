#include "spreadsheet/crypto/biffcrypt.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "spreadsheet/crypto/primitives.h"
#include "spreadsheet/document/document.h"
#include "spreadsheet/io/bytes.h"
#include "spreadsheet/text/ascii.h"

namespace spreadsheet::crypto {

using detail::u16;
using detail::u32;
using records::kBof;
using records::kBoundSheet;
using records::kFilePass;

namespace {

// Records whose data is never enciphered: the reader needs them before it has a key, or to
// find the sheets without deciphering.
bool staysInClear(std::uint16_t type) {
    switch (type) {
        case kBof:
        case kFilePass:
        case 0x0194:  // UsrExcl
        case 0x0195:  // FileLock
        case 0x00E1:  // InterfaceHdr
        case 0x0196:  // RRDInfo
        case 0x0138:  // RRDHead
            return true;
        default:
            return false;
    }
}

std::string le32(std::uint32_t v) {
    std::string s;
    detail::append32(s, v);
    return s;
}

// RC4 keyed anew for every 1024-byte block of the stream, by the block's number; a byte's
// keystream position is its offset in its block, whether the byte is enciphered or not.
class BlockRc4 : public BiffEncryption {
  protected:
    using BiffEncryption::BiffEncryption;
    static constexpr std::uint64_t kBlockSize = 1024;
    static constexpr std::uint64_t kNoBlock = ~std::uint64_t(0);

    virtual Secret blockKey(std::uint32_t block) const = 0;

    void transform(bool, std::uint64_t pos, std::uint16_t, char* data, std::size_t n) override {
        while (n > 0) {
            const std::uint64_t block = pos / kBlockSize;
            const std::uint64_t offset = pos % kBlockSize;
            if (block != block_ || offset < offset_) {
                if (block > 0xFFFFFFFFu) fail("Workbook stream", "the stream is too large");
                rc4_.reset(blockKey(static_cast<std::uint32_t>(block)).view());
                block_ = block;
                offset_ = 0;
            }
            rc4_.skip(static_cast<std::size_t>(offset - offset_));
            const std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(n, kBlockSize - offset));
            rc4_.apply(data, take);
            offset_ = offset + take;
            pos += take;
            data += take;
            n -= take;
        }
    }

    // The verifier and its hash deciphered (or enciphered) with the key of block 0, one keystream.
    void verifierCipher(std::string& verifier, std::string& hash) {
        rc4_.reset(blockKey(0).view());
        rc4_.apply(verifier.data(), verifier.size());
        rc4_.apply(hash.data(), hash.size());
        block_ = kNoBlock;
    }

    // Whether the FilePass record's verifier and verifier hash, enciphered with the key of block 0,
    // agree: the key (and so the password) is right.
    bool verifierMatches(Hash hash, std::string verifier, std::string verifierHash) {
        verifierCipher(verifier, verifierHash);
        const bool ok = digest(hash, verifier).view() == verifierHash;
        wipe(verifier);
        return ok;
    }

    // A new random verifier and its hash, enciphered with the key of block 0, for the FilePass
    // record of a new key.
    std::pair<std::string, std::string> newVerifier(Hash hash) {
        std::string verifier = randomBytes(16);
        std::string verifierHash(digest(hash, verifier).view());
        verifierCipher(verifier, verifierHash);
        return {std::move(verifier), std::move(verifierHash)};
    }

    void restart() override { block_ = kNoBlock; }

    void blockRun(std::uint32_t block, char* data, std::size_t n) override {
        rc4_.reset(blockKey(block).view());
        rc4_.apply(data, n);
        block_ = kNoBlock;
    }

    Rc4 rc4_;
    std::uint64_t block_ = kNoBlock;
    std::uint64_t offset_ = 0;
};

// RC4 encryption of Excel 97/2000: MD5, a 40-bit password hash salted into a 128-bit block key.
class Rc4Encryption final : public BlockRc4 {
  public:
    // data: the FilePass data after the encryption type and the version.
    Rc4Encryption(std::string path, std::string_view filePass)
        : BlockRc4(std::move(path)), filePass_(filePass) {
        if (filePass.size() < kSize) fail("FilePass record: the RC4 encryption header is cut short");
        salt_ = std::string(filePass.substr(6, 16));
    }

    bool unlock(std::string_view password) override {
        const Secret unicode = utf16le(password);
        Secret h0 = digest(Hash::MD5, unicode.view());
        h0.resize(5, '\0');
        passwordHash_ = std::move(h0);
        base_ = baseKey(salt_);
        const bool ok = verifierMatches(Hash::MD5, filePass_.substr(22, 16), filePass_.substr(38, 16));
        if (!ok) {
            passwordHash_.wipe();
            base_.wipe();
        }
        return ok;
    }

  private:
    static constexpr std::size_t kSize = 54;

    Secret baseKey(std::string_view salt) const {
        Secret buffer;
        for (int i = 0; i < 16; ++i) {
            buffer.append(passwordHash_.view());
            buffer.append(salt);
        }
        Secret h1 = digest(Hash::MD5, buffer.view());
        h1.resize(5, '\0');
        return h1;
    }

    Secret blockKey(std::uint32_t block) const override {
        return digest(Hash::MD5, base_.view(), le32(block));
    }

    std::string renewKey() override {
        salt_ = randomBytes(16);
        base_ = baseKey(salt_);
        const auto [verifier, hash] = newVerifier(Hash::MD5);
        std::string data = filePass_.substr(0, 6) + salt_ + verifier + hash + filePass_.substr(kSize);
        filePass_ = data;
        return data;
    }

    std::string filePass_;  // the record's data as read, then as last written
    std::string salt_;
    Secret passwordHash_;  // the first 40 bits of the password's MD5
    Secret base_;          // the salted 40-bit key the block keys derive from
};

// RC4 CryptoAPI encryption: SHA-1 over salt and password, block keys of 40 to 128 bits.
class Rc4CryptoApiEncryption final : public BlockRc4 {
  public:
    Rc4CryptoApiEncryption(std::string path, std::string_view filePass)
        : BlockRc4(std::move(path)), filePass_(filePass) {
        // After type (2) and version (4): flags (4), header size (4), the header, the verifier.
        if (filePass.size() < 14) fail("FilePass record: the RC4 CryptoAPI encryption header is cut short");
        const std::uint32_t headerSize = u32(filePass, 10);
        if (headerSize < 32 || headerSize > filePass.size() - 14)
            fail("FilePass record: the RC4 CryptoAPI encryption header has an impossible size");
        const std::string_view header = filePass.substr(14, headerSize);
        const std::uint32_t algorithm = u32(header, 8);
        const std::uint32_t hash = u32(header, 12);
        std::uint32_t keyBits = u32(header, 16);
        if (algorithm != 0 && algorithm != 0x6801) {
            fail("the workbook is encrypted with the CryptoAPI cipher " + hexNumber(algorithm, 4) +
                 ", which Vellumark does not support (only RC4)");
        }
        if (hash != 0 && hash != 0x8004) {
            fail("the workbook's encryption uses the CryptoAPI hash " + hexNumber(hash, 4) +
                 ", which Vellumark does not support (only SHA-1)");
        }
        if (keyBits == 0) keyBits = 40;
        if (keyBits < 40 || keyBits > 128 || keyBits % 8 != 0) {
            fail("the workbook's RC4 CryptoAPI encryption asks for a " + std::to_string(keyBits) +
                 "-bit key; only 40 to 128 bits are possible");
        }
        keyBytes_ = keyBits / 8;
        verifierAt_ = 14 + headerSize;
        // Salt size (4), salt (16), verifier (16), hash size (4), hash (20).
        if (filePass.size() - verifierAt_ < 60)
            fail("FilePass record: the RC4 CryptoAPI password verifier is cut short");
        if (u32(filePass, verifierAt_) != 16 || u32(filePass, verifierAt_ + 36) != 20)
            fail("FilePass record: the RC4 CryptoAPI password verifier has unexpected sizes");
        salt_ = std::string(filePass.substr(verifierAt_ + 4, 16));
    }

    bool unlock(std::string_view password) override {
        password_ = utf16le(password);
        h0_ = digest(Hash::SHA1, salt_, password_.view());
        const bool ok = verifierMatches(Hash::SHA1, filePass_.substr(verifierAt_ + 20, 16),
                                        filePass_.substr(verifierAt_ + 40, 20));
        if (!ok) {
            password_.wipe();
            h0_.wipe();
        }
        return ok;
    }

  private:
    Secret blockKey(std::uint32_t block) const override {
        Secret key = digest(Hash::SHA1, h0_.view(), le32(block));
        key.resize(keyBytes_, '\0');
        // A 40-bit key goes to RC4 as 128 bits, the rest zeros.
        if (keyBytes_ == 5) key.resize(16, '\0');
        return key;
    }

    std::string renewKey() override {
        salt_ = randomBytes(16);
        h0_ = digest(Hash::SHA1, salt_, password_.view());
        const auto [verifier, hash] = newVerifier(Hash::SHA1);
        std::string data = filePass_;
        std::memcpy(data.data() + verifierAt_ + 4, salt_.data(), 16);
        std::memcpy(data.data() + verifierAt_ + 20, verifier.data(), 16);
        std::memcpy(data.data() + verifierAt_ + 40, hash.data(), 20);
        filePass_ = data;
        return data;
    }

    std::string filePass_;
    std::size_t verifierAt_ = 0;
    std::size_t keyBytes_ = 16;
    std::string salt_;
    Secret password_;  // UTF-16LE: a fresh salt needs it again
    Secret h0_;
};

// XOR obfuscation (method 1): a 16-byte array from the password, no salt.
class XorObfuscation final : public BiffEncryption {
  public:
    XorObfuscation(std::string path, std::string_view filePass)
        : BiffEncryption(std::move(path)), filePass_(filePass) {
        if (filePass.size() < 6) fail("FilePass record: the XOR obfuscation header is cut short");
        verifier_ = u16(filePass, 4);
    }

    bool unlock(std::string_view password) override {
        // The method hashes one byte a character, at most 15: of each UTF-16 unit its low byte,
        // or its high byte where the low one is zero.
        const Secret unicode = utf16le(password);
        Secret bytes;
        for (std::size_t i = 0; i + 1 < unicode.size() && bytes.size() < 15; i += 2) {
            const char low = unicode.view()[i], high = unicode.view()[i + 1];
            bytes.append(std::string_view(low != 0 ? &low : &high, 1));
        }
        if (bytes.size() == 0 || verifierOf(bytes.view()) != verifier_) return false;
        makeArray(bytes.view());
        return true;
    }

  private:
    static std::uint8_t rol(std::uint8_t v, int n) {
        return static_cast<std::uint8_t>((v << n) | (v >> (8 - n)));
    }

    static std::uint16_t verifierOf(std::string_view password) {
        std::uint16_t v = 0;
        auto step = [&v](std::uint8_t c) {
            const std::uint16_t carry = (v & 0x4000) ? 1 : 0;
            v = static_cast<std::uint16_t>((((v << 1) & 0x7FFF) | carry) ^ c);
        };
        for (std::size_t i = password.size(); i-- > 0;) step(static_cast<std::uint8_t>(password[i]));
        step(static_cast<std::uint8_t>(password.size()));
        return static_cast<std::uint16_t>(v ^ 0xCE4B);
    }

    static std::uint16_t keyOf(std::string_view password) {
        static constexpr std::array<std::uint16_t, 15> kInitial = {0xE1F0, 0x1D0F, 0xCC9C, 0x84C0, 0x110C,
                                                                   0x0E10, 0xF1CE, 0x313E, 0x1872, 0xE139,
                                                                   0xD40F, 0x84F9, 0x280C, 0xA96A, 0x4EC3};
        static constexpr std::array<std::uint16_t, 105> kMatrix = {
            0xAEFC, 0x4DD9, 0x9BB2, 0x2745, 0x4E8A, 0x9D14, 0x2A09, 0x7B61, 0xF6C2, 0xFDA5, 0xEB6B, 0xC6F7,
            0x9DCF, 0x2BBF, 0x4563, 0x8AC6, 0x05AD, 0x0B5A, 0x16B4, 0x2D68, 0x5AD0, 0x0375, 0x06EA, 0x0DD4,
            0x1BA8, 0x3750, 0x6EA0, 0xDD40, 0xD849, 0xA0B3, 0x5147, 0xA28E, 0x553D, 0xAA7A, 0x44D5, 0x6F45,
            0xDE8A, 0xAD35, 0x4A4B, 0x9496, 0x390D, 0x721A, 0xEB23, 0xC667, 0x9CEF, 0x29FF, 0x53FE, 0xA7FC,
            0x5FD9, 0x47D3, 0x8FA6, 0x0F6D, 0x1EDA, 0x3DB4, 0x7B68, 0xF6D0, 0xB861, 0x60E3, 0xC1C6, 0x93AD,
            0x377B, 0x6EF6, 0xDDEC, 0x45A0, 0x8B40, 0x06A1, 0x0D42, 0x1A84, 0x3508, 0x6A10, 0xAA51, 0x4483,
            0x8906, 0x022D, 0x045A, 0x08B4, 0x1168, 0x76B4, 0xED68, 0xCAF1, 0x85C3, 0x1BA7, 0x374E, 0x6E9C,
            0x3730, 0x6E60, 0xDCC0, 0xA9A1, 0x4363, 0x86C6, 0x1DAD, 0x3331, 0x6662, 0xCCC4, 0x89A9, 0x0373,
            0x06E6, 0x0DCC, 0x1021, 0x2042, 0x4084, 0x8108, 0x1231, 0x2462, 0x48C4};
        std::uint16_t key = kInitial[password.size() - 1];
        std::size_t element = kMatrix.size() - 1;
        for (std::size_t i = password.size(); i-- > 0;) {
            std::uint8_t c = static_cast<std::uint8_t>(password[i]);
            for (int bit = 0; bit < 7; ++bit, --element) {
                if (c & 0x40) key ^= kMatrix[element];
                c = static_cast<std::uint8_t>(c << 1);
            }
        }
        return key;
    }

    void makeArray(std::string_view password) {
        static constexpr std::array<std::uint8_t, 15> kPad = {0xBB, 0xFF, 0xFF, 0xBA, 0xFF, 0xFF, 0xB9, 0x80,
                                                              0x00, 0xBE, 0x0F, 0x00, 0xBF, 0x0F, 0x00};
        const std::uint16_t key = keyOf(password);
        // The password and then the padding, each byte mixed with one byte of the key (low
        // byte at even positions) and rotated right by one.
        for (std::size_t i = 0; i < 16; ++i) {
            const std::uint8_t b =
                i < password.size() ? static_cast<std::uint8_t>(password[i]) : kPad[i - password.size()];
            const std::uint8_t k = static_cast<std::uint8_t>(i % 2 == 0 ? key & 0xFF : key >> 8);
            array_[i] = rol(static_cast<std::uint8_t>(b ^ k), 7);
        }
    }

    // A byte's place in the array is its stream position plus the size of its record.
    void transform(bool encrypt, std::uint64_t pos, std::uint16_t recordSize, char* data,
                   std::size_t n) override {
        std::size_t at = static_cast<std::size_t>((pos + recordSize) & 15);
        for (std::size_t i = 0; i < n; ++i, at = (at + 1) & 15) {
            const std::uint8_t b = static_cast<std::uint8_t>(data[i]);
            data[i] = static_cast<char>(encrypt ? rol(b, 5) ^ array_[at] : rol(b ^ array_[at], 3));
        }
    }

    std::string renewKey() override { return filePass_; }
    bool salted() const override { return false; }

    std::string filePass_;
    std::uint16_t verifier_ = 0;
    std::array<std::uint8_t, 16> array_{};
};

}  // namespace

void BiffEncryption::fail(const std::string& what) const {
    detail::fail(path_, what);
}

void BiffEncryption::fail(const std::string& stream, const std::string& what) const {
    detail::fail(path_, {.part = stream}, what);
}

std::unique_ptr<BiffEncryption> BiffEncryption::parse(const std::string& path, std::string_view filePass) {
    if (filePass.size() < 2) detail::fail(path, "FilePass record: the record is cut short");
    const std::uint16_t type = u16(filePass, 0);
    if (type == 0) return std::make_unique<XorObfuscation>(path, filePass);
    if (type != 1) {
        detail::fail(path, "the workbook is encrypted with an unknown method (FilePass type " +
                               hexNumber(type, 4) + "), which Vellumark cannot open");
    }
    if (filePass.size() < 6) detail::fail(path, "FilePass record: the RC4 encryption header is cut short");
    const std::uint16_t major = u16(filePass, 2), minor = u16(filePass, 4);
    if (major == 1 && minor == 1) return std::make_unique<Rc4Encryption>(path, filePass);
    if (major >= 2 && major <= 4 && minor == 2)
        return std::make_unique<Rc4CryptoApiEncryption>(path, filePass);
    detail::fail(path, "the workbook is encrypted with an unknown RC4 encryption version " +
                           std::to_string(major) + "." + std::to_string(minor) +
                           ", which Vellumark cannot open");
}

void BiffEncryption::decrypt(char* stream, std::size_t size) {
    walk(false, stream, size, nullptr);
}

void BiffEncryption::encrypt(char* stream, std::size_t size) {
    const std::string filePass = renewKey();
    walk(true, stream, size, &filePass);
}

void BiffEncryption::blockRun(std::uint32_t, char*, std::size_t) {
    fail("the method has no block keys");
}

void BiffEncryption::decryptProperties(char* data, std::size_t size, const std::string& name) {
    walkProperties(false, data, size, name);
}

void BiffEncryption::encryptProperties(char* data, std::size_t size, const std::string& name) {
    walkProperties(true, data, size, name);
}

namespace {

struct PropertyStream {
    std::uint64_t offset = 0, size = 0;
    std::uint32_t block = 0;
};

// The table of an encrypted properties stream, deciphered (table, from its start to the end of
// the stream): a count and per stream its offset, size, block number, name size in characters,
// flags, a reserved field, the name in UTF-16 and a terminating zero. Returns what goes wrong,
// or empty; tableSize is then the table's length.
std::string readPropertyTable(std::string_view table, std::uint64_t tableAt, std::vector<PropertyStream>& out,
                              std::size_t& tableSize) {
    if (table.size() < 4) return "its table of streams is cut short";
    const std::uint32_t count = u32(table, 0);
    std::size_t at = 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (table.size() - at < 18) return "its table of streams is cut short";
        PropertyStream s{u32(table, at), u32(table, at + 4), u16(table, at + 8)};
        const std::size_t entry = 16 + 2 * std::size_t(static_cast<unsigned char>(table[at + 10])) + 2;
        if (table.size() - at < entry) return "its table of streams is cut short";
        if (s.offset < 8 || s.offset + s.size > tableAt)
            return "stream " + std::to_string(i + 1) + " of its table lies outside the stream's data";
        out.push_back(s);
        at += entry;
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
    for (std::size_t i = 1; i < out.size(); ++i) {
        if (out[i].offset < out[i - 1].offset + out[i - 1].size) return "two streams of its table overlap";
    }
    tableSize = at;
    return {};
}

}  // namespace

void BiffEncryption::walkProperties(bool encrypt, char* data, std::size_t size, const std::string& name) {
    auto damaged = [&](const std::string& why) {
        fail(name + " stream",
             "the encrypted document properties are damaged (" + why +
                 "); they cannot be enciphered with a new key, so the workbook was not saved");
    };
    // In the clear: the table's offset and size.
    if (size < 8) damaged("the stream is cut short");
    const std::uint32_t tableAt = u32(std::string_view(data, size), 0);
    if (tableAt < 8 || tableAt > size) damaged("its table of streams lies outside it");
    std::vector<PropertyStream> streams;
    std::size_t tableSize = 0;
    std::string why;
    if (encrypt) {
        why =
            readPropertyTable(std::string_view(data + tableAt, size - tableAt), tableAt, streams, tableSize);
    } else {
        // Deciphered in a copy first: nothing changes when the table turns out damaged.
        std::string table(data + tableAt, size - tableAt);
        blockRun(0, table.data(), table.size());
        why = readPropertyTable(table, tableAt, streams, tableSize);
        if (why.empty()) std::memcpy(data + tableAt, table.data(), tableSize);
        OPENSSL_cleanse(table.data(), table.size());
    }
    if (!why.empty()) damaged(why);
    for (const PropertyStream& s : streams)
        blockRun(s.block, data + s.offset, static_cast<std::size_t>(s.size));
    if (encrypt) blockRun(0, data + tableAt, tableSize);
}

void BiffEncryption::walk(bool encrypt, char* stream, std::size_t size, const std::string* filePass) {
    const std::string_view all(stream, size);
    restart();
    std::uint64_t pos = 0;
    while (pos + 4 <= size) {
        const std::uint16_t type = u16(all, pos);
        const std::uint16_t length = u16(all, pos + 2);
        const std::uint64_t data = pos + 4;
        // A record cut off by the end of the stream: what there is of it (the reader reports it).
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, size - data));
        if (type == kFilePass && filePass && filePass->size() == n)
            std::memcpy(stream + data, filePass->data(), n);
        if (!staysInClear(type)) {
            // BoundSheet8 keeps the position of its sheet in the clear.
            const std::size_t from = type == kBoundSheet ? std::min<std::size_t>(4, n) : 0;
            if (from < n) transform(encrypt, data + from, length, stream + data + from, n - from);
        }
        pos = data + length;
    }
}

}  // namespace spreadsheet::crypto
