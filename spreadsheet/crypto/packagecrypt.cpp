/*
 * Implements the two ECMA-376 password encryptions behind PackageEncryption. parse reads the
 * version at the start of EncryptionInfo and builds AgileEncryption (version 4.4, an XML
 * description) or StandardEncryption (a binary header and verifier). It refuses extensible and
 * unknown versions. Each constructor validates the description. unlock derives a key from the
 * password through a spun hash, checks it against the stored verifier, and on success keeps the
 * key and the password. decrypt and encrypt rely on that. encrypt reuses the parsed description
 * and substitutes fresh salts, verifier and, for agile, integrity code, so the output keeps the
 * input's cipher, key size, hash and spin count.
 */
#include "spreadsheet/crypto/packagecrypt.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "spreadsheet/document/document.h"
#include "spreadsheet/io/bytes.h"
#include "spreadsheet/xml/xml.h"

namespace spreadsheet::crypto {

void PackageEncryption::fail(const std::string& what) const {
    detail::fail(path_, what);
}

// The stream name goes into the error as the part at fault, so messages point at EncryptionInfo or
// EncryptedPackage.
void PackageEncryption::fail(const std::string& stream, const std::string& what) const {
    detail::fail(path_, {.part = stream}, what);
}

namespace {

using detail::u16;
using detail::u32;
using detail::u64;
using xml::localName;

// A 32-bit number in the byte form detail::append32 writes. It is used as the round number in
// spunHash and as the segment number in agile IVs.
std::string le32(std::uint32_t v) {
    std::string s;
    detail::append32(s, v);
    return s;
}

std::size_t roundUp(std::size_t n, std::size_t block) {
    // Example: roundUp(100, 16) gives 112, roundUp(112, 16) gives 112, and roundUp(0, 16) gives 0.
    return (n + block - 1) / block * block;
}

const char* hashName(Hash h) {
    switch (h) {
        case Hash::MD5:
            return "MD5";
        case Hash::SHA1:
            return "SHA-1";
        case Hash::SHA256:
            return "SHA-256";
        case Hash::SHA384:
            return "SHA-384";
        case Hash::SHA512:
            return "SHA-512";
    }
    // Reached only for a value outside the enumerators; describe then shows no hash name.
    return "";
}

// The password hashed with the salt, then again spinCount times with the round's number.
Secret spunHash(Hash hash, std::string_view salt, std::string_view password, std::uint32_t spinCount) {
    // The password is hashed as UTF-16LE, not as the UTF-8 it arrives in, so the same text gives
    // the same key on every platform.
    const Secret utf16 = utf16le(password);
    Secret h = digest(hash, salt, utf16.view());
    // Each round hashes the round number followed by the previous hash. A spin count of 0 leaves
    // just H(salt + password).
    for (std::uint32_t i = 0; i < spinCount; ++i) h = digest(hash, le32(i), h.view());
    return h;
}

// The stream's stated size: the first eight bytes of EncryptedPackage.
std::uint64_t statedSize(const std::string& path, std::string_view stream) {
    if (stream.size() < 8) detail::fail(path, {.part = "EncryptedPackage"}, "the stream is too short");
    const std::uint64_t size = u64(stream, 0);
    // The first test also keeps roundUp from overflowing for sizes near 2^64. Example: 112 bytes
    // after the prefix, stated size 100, padded to 112, passes. A stated size of 113 pads to 128
    // and fails.
    if (size > stream.size() - 8 || roundUp(size, 16) > stream.size() - 8) {
        detail::fail(path, {.part = "EncryptedPackage"},
                     "the stated size (" + std::to_string(size) + " bytes) is beyond the stream (" +
                         std::to_string(stream.size() - 8) + " bytes)");
    }
    return size;
}

// ---- agile ----

// Block keys of the agile key derivations.
const std::string_view kVerifierInputBlock("\xfe\xa7\xd2\x76\x3b\x4b\x9e\x79", 8);
const std::string_view kVerifierValueBlock("\xd7\xaa\x0f\x6d\x30\x61\x34\x4e", 8);
const std::string_view kKeyValueBlock("\x14\x6e\x0b\xe7\xab\xac\xd0\xd6", 8);
const std::string_view kHmacKeyBlock("\x5f\xb2\xad\x01\x0c\xb9\xe1\xf6", 8);
const std::string_view kHmacValueBlock("\xa0\x67\x7f\x02\xb2\x2c\x84\x33", 8);

// These URIs tell apart the key encryptor kinds listed under keyEncryptors.
constexpr const char* kPasswordUri = "http://schemas.microsoft.com/office/2006/keyEncryptor/password";
constexpr const char* kCertificateUri = "http://schemas.microsoft.com/office/2006/keyEncryptor/certificate";

pugi::xml_node child(const pugi::xml_node& parent, std::string_view name) {
    // Matched by local name, so any namespace prefix the file uses is accepted.
    return xml::childByLocalName(parent, name);
}

// What keyData and each key encryptor say about a cipher.
struct CipherParams {
    // Parsed from decimal attributes. keyBits is in bits; the other sizes are in bytes.
    std::size_t saltSize = 0, blockSize = 0, keyBits = 0, hashSize = 0;
    Hash hash = Hash::SHA1;
    std::string salt;
};

// Keeps the whole parsed XML so that encrypt can copy it and change only salts and sealed values,
// leaving every other attribute and encryptor intact.
class AgileEncryption final : public PackageEncryption {
  public:
    AgileEncryption(const std::string& path, std::string_view info) : PackageEncryption(path) {
        // The eight-byte version and flags header is kept verbatim and written back before the new
        // XML.
        header_ = std::string(info.substr(0, 8));
        xmlText_ = std::string(info.substr(8));
        if (!xml_.load_buffer(xmlText_.data(), xmlText_.size(),
                              pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata)) {
            fail("EncryptionInfo", "the encryption description is not well-formed XML");
        }
        pugi::xml_node encryption = xml_.document_element();
        if (xml::localName(encryption.name()) != "encryption")
            fail("EncryptionInfo", "no encryption description");
        keyData_ = child(encryption, "keyData");
        if (!keyData_) fail("EncryptionInfo", "the encryption description has no keyData");
        data_ = params(keyData_, "keyData");
        integrity_ = child(encryption, "dataIntegrity");

        bool certificate = false;
        // The first password encryptor wins. A certificate encryptor alone is reported as such
        // rather than as a missing password key.
        for (pugi::xml_node ke : child(encryption, "keyEncryptors").children()) {
            if (ke.type() != pugi::node_element) continue;
            const std::string_view uri = ke.attribute("uri").value();
            if (uri == kPasswordUri && !passwordKey_) passwordKey_ = child(ke, "encryptedKey");
            if (uri == kCertificateUri) certificate = true;
        }
        if (!passwordKey_) {
            if (certificate) {
                fail(
                    "the workbook is encrypted for a certificate (a digital ID), not with a password; "
                    "Vellumark cannot open it");
            }
            fail("EncryptionInfo", "the workbook's key is not protected by a password");
        }
        key_ = params(passwordKey_, "the password key");
        const char* spin = passwordKey_.attribute("spinCount").value();
        // strtoull gives 0 for text that is not a number, and the result is clamped before
        // narrowing, so a huge count stays above the limit instead of wrapping to a small one. An
        // absent attribute reads as empty and is refused below.
        spinCount_ = static_cast<std::uint32_t>(std::min<unsigned long long>(
            std::strtoull(spin, nullptr, 10), std::numeric_limits<std::uint32_t>::max()));
        if (*spin == '\0' || spinCount_ > kMaxSpinCount) {
            fail("EncryptionInfo", "the password key asks for " + std::string(*spin ? spin : "no") +
                                       " hash rounds; more than " + std::to_string(kMaxSpinCount) +
                                       " are refused");
        }
        // These three values are decoded here only to validate them; unlock decodes them again
        // when it needs them.
        for (const char* name :
             {"encryptedVerifierHashInput", "encryptedVerifierHashValue", "encryptedKeyValue"}) {
            std::string bytes;
            if (!base64Decode(passwordKey_.attribute(name).value(), bytes) || bytes.empty() ||
                bytes.size() % 16)
                fail("EncryptionInfo", std::string("the password key's ") + name + " is missing or damaged");
        }
    }

    std::string describe() const override {
        return "agile encryption (AES-" + std::to_string(data_.keyBits) + ", " + hashName(data_.hash) + ")";
    }

    bool unlock(std::string_view password) override {
        // Every value below is decrypted with its own key, made from this hash and a block key,
        // and with the key salt as the IV.
        const Secret h = spunHash(key_.hash, key_.salt, password, spinCount_);
        auto decryptAttr = [&](const char* attr, std::string_view block) {
            std::string value;
            base64Decode(passwordKey_.attribute(attr).value(), value);
            const Secret k = blockKey(key_, h, block);
            Secret out(aes(false, Mode::CBC, k.view(), iv(key_, key_.salt), value));
            return out;
        };
        const Secret input = decryptAttr("encryptedVerifierHashInput", kVerifierInputBlock);
        const Secret value = decryptAttr("encryptedVerifierHashValue", kVerifierValueBlock);
        // The decrypted input is padded to whole blocks, so only its first saltSize bytes are
        // hashed. The result must match the first hashSize bytes of the decrypted value; for
        // SHA-512 that is 16 and 64.
        const Secret expected =
            digest(key_.hash, input.view().substr(0, std::min(key_.saltSize, input.size())));
        if (value.size() < key_.hashSize || value.view().substr(0, key_.hashSize) != expected.view()) {
            // A wrong password returns false without throwing, so the caller can try another.
            return false;
        }
        Secret secret = decryptAttr("encryptedKeyValue", kKeyValueBlock);
        // The verifier already matched here, so a short key means damage, not a wrong password,
        // and it throws. Example: AES-256 keeps 32 bytes of the padded value.
        if (secret.size() < data_.keyBits / 8) fail("EncryptionInfo", "the encrypted key is too short");
        secret.resize(data_.keyBits / 8, '\0');
        secret_ = std::move(secret);
        // The password is kept so that encrypt can derive a new key for the fresh key salt.
        password_ = Secret(password);
        return true;
    }

    std::string decrypt(std::string_view stream) const override {
        const std::uint64_t size = statedSize(path_, stream);
        // The HMAC is checked over the ciphertext stream, size prefix included, before anything is
        // decrypted.
        checkIntegrity(stream);
        std::string out(roundUp(size, 16), '\0');
        crypt(false, data_.salt, stream.data() + 8, out.size(), out.data());
        out.resize(size);
        return out;
    }

    void encrypt(std::string_view package, std::string& info, std::string& stream) const override {
        // Fresh salts for the package and the password key; the package key stays, so any other
        // key encryptor of the file still opens it.
        const std::string dataSalt = randomBytes(data_.saltSize);
        const std::string keySalt = randomBytes(key_.saltSize);
        stream.clear();
        // Layout: an eight-byte plaintext size, then the package zero-padded to a multiple of 16
        // and encrypted in place.
        detail::append64(stream, package.size());
        const std::size_t paddedSize = roundUp(package.size(), 16);
        stream.append(paddedSize, '\0');
        std::copy(package.begin(), package.end(), stream.begin() + 8);
        crypt(true, dataSalt, stream.data() + 8, paddedSize, stream.data() + 8);

        pugi::xml_document xml;
        // A copy of the parsed description. The member document keeps describing the file as it
        // was opened.
        xml.reset(xml_);
        pugi::xml_node keyData = child(xml.document_element(), "keyData");
        keyData.attribute("saltValue").set_value(base64Encode(dataSalt).c_str());

        pugi::xml_node integrity = child(xml.document_element(), "dataIntegrity");
        if (integrity) {
            CipherParams dataParams = data_;
            dataParams.salt = dataSalt;
            // A new random HMAC key of hashSize bytes. The code covers the whole new stream,
            // prefix included, as checkIntegrity expects.
            const std::string hmacKey = randomBytes(data_.hashSize);
            const std::string code = hmac(data_.hash, hmacKey, stream);
            // The HMAC key and value are sealed with the package key itself, using IVs from the
            // new data salt and their block keys, and zero-padded to whole blocks.
            auto seal = [&](std::string_view value, std::string_view block) {
                std::string padded(value);
                padded.resize(roundUp(value.size(), 16), '\0');
                return base64Encode(
                    aes(true, Mode::CBC, secret_.view(), iv(dataParams, dataSalt, block), padded));
            };
            integrity.attribute("encryptedHmacKey").set_value(seal(hmacKey, kHmacKeyBlock).c_str());
            integrity.attribute("encryptedHmacValue").set_value(seal(code, kHmacValueBlock).c_str());
        }

        pugi::xml_node passwordKey;
        // The nodes found by the constructor belong to xml_, so the password encryptor is located
        // again in the copy, with the same first-match rule.
        for (pugi::xml_node ke : child(xml.document_element(), "keyEncryptors").children()) {
            if (ke.type() == pugi::node_element &&
                std::string_view(ke.attribute("uri").value()) == kPasswordUri) {
                passwordKey = child(ke, "encryptedKey");
                break;
            }
        }
        CipherParams keyParams = key_;
        keyParams.salt = keySalt;
        // Same password, hash and spin count as before, but the new key salt, so every key derived
        // from it is new.
        const Secret h = spunHash(key_.hash, keySalt, password_.view(), spinCount_);
        auto sealKey = [&](std::string_view value, std::string_view block) {
            std::string padded(value);
            padded.resize(roundUp(value.size(), 16), '\0');
            const Secret k = blockKey(keyParams, h, block);
            std::string sealed = base64Encode(aes(true, Mode::CBC, k.view(), iv(keyParams, keySalt), padded));
            wipe(padded);
            return sealed;
        };
        // A fresh random verifier and its hash, sealed below, are what unlock compares when the
        // file is next opened.
        const std::string verifier = randomBytes(key_.saltSize);
        const Secret verifierHash = digest(key_.hash, verifier);
        passwordKey.attribute("saltValue").set_value(base64Encode(keySalt).c_str());
        passwordKey.attribute("encryptedVerifierHashInput")
            .set_value(sealKey(verifier, kVerifierInputBlock).c_str());
        passwordKey.attribute("encryptedVerifierHashValue")
            .set_value(sealKey(verifierHash.view(), kVerifierValueBlock).c_str());
        // The package key is sealed again unchanged under the new password key.
        passwordKey.attribute("encryptedKeyValue").set_value(sealKey(secret_.view(), kKeyValueBlock).c_str());

        std::ostringstream text;
        // Written raw, without indentation, after the kept eight-byte header.
        xml.save(text, "", pugi::format_raw, pugi::encoding_utf8);
        info = header_ + text.str();
    }

  private:
    // The attributes are read and then checked in a fixed order: cipher, chaining, hash, key size,
    // block size, hash size, salt. A missing number parses as 0 and fails its check. MD5 is
    // refused here even though hashName knows it.
    CipherParams params(pugi::xml_node node, const std::string& what) const {
        CipherParams p;
        auto number = [&](const char* attr) {
            const char* v = node.attribute(attr).value();
            return static_cast<std::size_t>(std::strtoull(v, nullptr, 10));
        };
        const std::string cipher = node.attribute("cipherAlgorithm").value();
        const std::string chaining = node.attribute("cipherChaining").value();
        const std::string hash = node.attribute("hashAlgorithm").value();
        p.saltSize = number("saltSize");
        p.blockSize = number("blockSize");
        p.keyBits = number("keyBits");
        p.hashSize = number("hashSize");
        if (cipher != "AES") {
            fail("the workbook is encrypted with the cipher \"" + cipher +
                 "\", which Vellumark does not support (only AES)");
        }
        if (chaining != "ChainingModeCBC") {
            fail("the workbook is encrypted in the cipher mode \"" + chaining +
                 "\", which Vellumark does not support (only CBC)");
        }
        if (!hashFromName(hash, p.hash) || p.hash == Hash::MD5) {
            fail("the workbook's encryption uses the hash \"" + hash +
                 "\", which Vellumark does not support (SHA-1, SHA-256, SHA-384, SHA-512)");
        }
        if (p.keyBits != 128 && p.keyBits != 192 && p.keyBits != 256)
            fail("EncryptionInfo", what + " has an AES key size of " + std::to_string(p.keyBits) + " bits");
        if (p.blockSize != 16) fail("EncryptionInfo", what + " has an AES block size other than 16");
        // For example, SHA-512 must state 64 and SHA-1 must state 20.
        if (p.hashSize != hashSize(p.hash)) fail("EncryptionInfo", what + " states a wrong hash size");
        if (!base64Decode(node.attribute("saltValue").value(), p.salt) || p.salt.empty() ||
            p.salt.size() > 65536 || p.salt.size() != p.saltSize) {
            fail("EncryptionInfo", what + " has a missing or damaged salt");
        }
        return p;
    }

    // The key for one purpose: the spun hash hashed with the block key, cut or padded to size.
    static Secret blockKey(const CipherParams& p, const Secret& spun, std::string_view block) {
        // Example: a SHA-1 digest of 20 bytes for AES-256 is padded with twelve 0x36 bytes. A
        // SHA-512 digest of 64 bytes is cut to 32.
        Secret k = digest(p.hash, spun.view(), block);
        k.resize(p.keyBits / 8, '\x36');
        return k;
    }

    // The IV: the salt, or the salt hashed with a block key, cut or padded to the block size.
    static std::string iv(const CipherParams& p, std::string_view salt, std::string_view block = {}) {
        // With no block key the salt itself is used. A 16-byte salt then passes through the resize
        // unchanged.
        std::string v = block.empty() ? std::string(salt) : std::string(digest(p.hash, salt, block).view());
        v.resize(p.blockSize, '\x36');
        return v;
    }

    // The package in segments of 4096 bytes, each with its own IV.
    void crypt(bool encrypt, std::string_view salt, const char* in, std::size_t size, char* out) const {
        // The segment number is the IV's block key. Example: 10000 bytes form segments 0, 1 and 2
        // of 4096, 4096 and 1808 bytes. Both callers pass whole blocks, so each segment is a
        // multiple of 16.
        for (std::size_t at = 0, segment = 0; at < size; at += 4096, ++segment) {
            const std::size_t n = std::min<std::size_t>(4096, size - at);
            aes(encrypt, Mode::CBC, secret_.view(),
                iv(data_, salt, le32(static_cast<std::uint32_t>(segment))), in + at, n, out + at);
        }
    }

    void checkIntegrity(std::string_view stream) const {
        // A description without dataIntegrity is accepted and decrypted unchecked.
        if (!integrity_) return;
        std::string key, value;
        if (!base64Decode(integrity_.attribute("encryptedHmacKey").value(), key) ||
            !base64Decode(integrity_.attribute("encryptedHmacValue").value(), value) || key.empty() ||
            key.size() % 16 || value.size() % 16 || value.size() < data_.hashSize) {
            fail("EncryptionInfo", "the data integrity code is missing or damaged");
        }
        // Decrypting with secret_ means this works only after unlock has succeeded.
        std::string hmacKey =
            aes(false, Mode::CBC, secret_.view(), iv(data_, data_.salt, kHmacKeyBlock), key);
        // The decrypted key carries block padding; only hashSize bytes of it were the key.
        hmacKey.resize(std::min(hmacKey.size(), data_.hashSize));
        const std::string expected =
            aes(false, Mode::CBC, secret_.view(), iv(data_, data_.salt, kHmacValueBlock), value)
                .substr(0, data_.hashSize);
        const bool same = hmac(data_.hash, hmacKey, stream) == expected;
        wipe(hmacKey);
        if (!same)
            fail("EncryptedPackage", "the data integrity check failed; the file is damaged or was altered");
    }

    std::string header_;
    std::string xmlText_;
    pugi::xml_document xml_;
    pugi::xml_node keyData_, integrity_, passwordKey_;
    CipherParams data_, key_;
    std::uint32_t spinCount_ = 0;
    // The package key, set by unlock. encrypt seals it again unchanged.
    Secret secret_;
    Secret password_;
};

// ---- standard ----

constexpr std::uint32_t kStandardSpinCount = 50000;

// Keeps the original EncryptionInfo bytes. encrypt overwrites only the salt and the two verifier
// fields in a copy, at the offsets unlock reads.
class StandardEncryption final : public PackageEncryption {
  public:
    StandardEncryption(const std::string& path, std::string_view info)
        : PackageEncryption(path), info_(info) {
        if (info.size() < 12) fail("EncryptionInfo", "the stream is too short");
        // The header size sits at offset 8, after the version and flags, and the header itself
        // starts at offset 12.
        const std::uint32_t headerSize = u32(info, 8);
        if (headerSize < 32 || headerSize > 4096 || 12 + std::size_t(headerSize) + 4 > info.size())
            fail("EncryptionInfo", "the encryption header's size is wrong");
        // The algorithm id, hash id and key size sit at header offsets 8, 12 and 16. At least 32
        // header bytes are guaranteed above.
        const std::uint32_t algId = u32(info, 12 + 8);
        const std::uint32_t hashId = u32(info, 12 + 12);
        keyBits_ = u32(info, 12 + 16);
        switch (algId) {
            case 0x660E:
                break;
            case 0x660F:
                break;
            case 0x6610:
                break;
            case 0x6801:
                fail(
                    "the workbook is encrypted with RC4 in a zip-family container, which Vellumark does not "
                    "support");
            default:
                fail("the workbook is encrypted with an unknown algorithm (" + std::to_string(algId) + ")");
        }
        // Each accepted algorithm id has one key size: 0x660E needs 128, 0x660F needs 192, and
        // 0x6610 needs 256.
        const std::uint32_t wantBits = algId == 0x660E ? 128 : algId == 0x660F ? 192 : 256;
        if (keyBits_ != wantBits) fail("EncryptionInfo", "the AES key size does not match the algorithm");
        if (hashId != 0x8004 && hashId != 0)
            fail("the workbook's encryption uses an unknown hash (" + std::to_string(hashId) + ")");
        // The verifier layout: salt size (must be 16), 16-byte salt, 16-byte encrypted verifier,
        // 4-byte hash size, and 32-byte encrypted hash, 72 bytes in all. Example: a header size of
        // 32 puts the verifier at 44 and needs at least 116 bytes.
        verifier_ = 12 + headerSize;
        if (verifier_ + 4 + 16 + 16 + 4 + 32 > info.size() || u32(info, verifier_) != 16)
            fail("EncryptionInfo", "the password verifier is damaged");
    }

    std::string describe() const override {
        return "standard encryption (AES-" + std::to_string(keyBits_) + ", SHA-1)";
    }

    bool unlock(std::string_view password) override {
        const std::string_view salt = std::string_view(info_).substr(verifier_ + 4, 16);
        Secret key = deriveKey(password, salt);
        const std::string verifier =
            aes(false, Mode::ECB, key.view(), {}, std::string_view(info_).substr(verifier_ + 20, 16));
        const std::string hash =
            aes(false, Mode::ECB, key.view(), {}, std::string_view(info_).substr(verifier_ + 40, 32));
        // The SHA-1 of the decrypted verifier must equal the first 20 of the 32 decrypted hash
        // bytes. A mismatch means a wrong password and returns false.
        if (digest(Hash::SHA1, verifier).view() != std::string_view(hash).substr(0, 20)) return false;
        key_ = std::move(key);
        password_ = Secret(password);
        return true;
    }

    std::string decrypt(std::string_view stream) const override {
        const std::uint64_t size = statedSize(path_, stream);
        std::string out(roundUp(size, 16), '\0');
        // The whole padded payload is decrypted in one ECB call. Standard encryption carries no
        // integrity code.
        aes(false, Mode::ECB, key_.view(), {}, stream.data() + 8, out.size(), out.data());
        out.resize(size);
        return out;
    }

    void encrypt(std::string_view package, std::string& info, std::string& stream) const override {
        const std::string salt = randomBytes(16);
        const Secret key = deriveKey(password_.view(), salt);
        const std::string verifier = randomBytes(16);
        std::string hash(digest(Hash::SHA1, verifier).view());
        // Zero-padded to fill the 32-byte field, so the stored hash size field stays valid
        // unchanged.
        hash.resize(32, '\0');
        info = info_;
        info.replace(verifier_ + 4, 16, salt);
        info.replace(verifier_ + 20, 16, aes(true, Mode::ECB, key.view(), {}, verifier));
        info.replace(verifier_ + 40, 32, aes(true, Mode::ECB, key.view(), {}, hash));
        stream.clear();
        detail::append64(stream, package.size());
        stream.append(roundUp(package.size(), 16), '\0');
        std::copy(package.begin(), package.end(), stream.begin() + 8);
        // In place over the padded payload, eight bytes past the size prefix.
        aes(true, Mode::ECB, key.view(), {}, stream.data() + 8, stream.size() - 8, stream.data() + 8);
    }

  private:
    Secret deriveKey(std::string_view password, std::string_view salt) const {
        // The spin count is fixed at 50000 and the hash at SHA-1, whatever the header states.
        const Secret h = spunHash(Hash::SHA1, salt, password, kStandardSpinCount);
        const Secret final = digest(Hash::SHA1, h.view(), le32(0));
        // The 20-byte hash fills the start of each 64-byte buffer. The remaining 44 bytes become
        // plain 0x36 and 0x5C after the XOR.
        Secret x1(64), x2(64);
        for (std::size_t i = 0; i < 64; ++i) {
            const char b = i < final.size() ? final.view()[i] : '\0';
            x1.data()[i] = static_cast<char>(0x36 ^ b);
            x2.data()[i] = static_cast<char>(0x5C ^ b);
        }
        Secret key = digest(Hash::SHA1, x1.view());
        // 40 bytes in all, cut to 16, 24 or 32 for AES-128, AES-192 or AES-256.
        key.append(digest(Hash::SHA1, x2.view()).view());
        key.resize(keyBits_ / 8, '\0');
        return key;
    }

    std::string info_;
    std::size_t verifier_ = 0;
    std::uint32_t keyBits_ = 128;
    Secret key_;
    Secret password_;
};

}  // namespace

std::unique_ptr<PackageEncryption> PackageEncryption::parse(const std::string& path, std::string_view info) {
    // Only the version and flags are checked here; each constructor checks the rest of the stream.
    if (info.size() < 8) detail::fail(path, {.part = "EncryptionInfo"}, "the stream is too short");
    const std::uint16_t major = u16(info, 0), minor = u16(info, 2);
    if (major == 4 && minor == 4) return std::make_unique<AgileEncryption>(path, info);
    // Versions 3.3 and 4.3 are refused before the standard test, which requires a minor version of
    // 2.
    if ((major == 3 || major == 4) && minor == 3) {
        detail::fail(path,
                     "the workbook uses extensible encryption (a third-party encryption module), which "
                     "Vellumark cannot open");
    }
    if (major >= 2 && major <= 4 && minor == 2) {
        const std::uint32_t flags = u32(info, 4);
        // Flag 0x10 in a standard-version header is refused as extensible encryption, as its
        // message states.
        if (flags & 0x10) {
            detail::fail(path,
                         "the workbook uses extensible encryption (a third-party encryption module), which "
                         "Vellumark cannot open");
        }
        return std::make_unique<StandardEncryption>(path, info);
    }
    detail::fail(path, "the workbook is encrypted in an unknown way (encryption version " +
                           std::to_string(major) + "." + std::to_string(minor) + ")");
}

}  // namespace spreadsheet::crypto
