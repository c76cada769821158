// Password-protected workbooks: opened with the password, comments changed, saved protected
// with the same password; checked by officecrypto-tool and LibreOffice.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "crypto_test_util.h"
#include "spreadsheet/container/cfb/cfb.h"
#include "spreadsheet/crypto/biffcrypt.h"
#include "spreadsheet/document/document.h"
#include "tests/support/samebytes.h"

using namespace spreadsheet;
using namespace cryptotest;

namespace {

// One protected fixture and how the byte-level checks treat it.
struct Protected {
    const char* name;
    std::string password;
    // When false, the rewritten FilePass record must equal the original byte for byte.
    bool salted = true;       // a fresh salt makes the new file's encryption differ throughout
    bool libreOffice = true;  // LibreOffice opens it (it cannot open 40-bit RC4 CryptoAPI)
    // Document properties enciphered in an "encryption" stream (title, author), checked by
    // check_protected.py: neither independent reader deciphers them.
    const char* properties = nullptr;
};

// Both password constants appear, so each fixture is tried with "wrong one" first and then its own
// password.
const std::vector<Protected> kProtected = {
    {"agile.xlsx", kAgilePassword},
    {"standard.xlsx", kPassword},
    {"lo-rc4.xls", kPassword},
    {"cryptoapi.xls", kAgilePassword},
    {"cryptoapi40.xls", kPassword, true, false},
    {"xor.xls", kPassword, false},
    {"cryptoapi-docprops.xls", kPassword, true, true,
     "{\"title\":\"Quarterly figures\",\"author\":\"Vellumark Tester\"}"},
};

// The FilePass record's data of a legacy workbook (the second record of its Workbook stream).
std::string filePass(const std::string& file) {
    // The name given is a label; the bytes come from the string.
    cfb::CompoundFile cf("x.xls", file);
    const std::string stream = cf.readStream(cf.findRootChild("Workbook"));
    // The first record's data length is the little-endian 16-bit value at bytes 2 and 3, plus its
    // 4-byte header. For example, a length of 16 puts the second record at offset 20.
    const std::size_t second =
        4u + static_cast<unsigned char>(stream[2]) + 256u * static_cast<unsigned char>(stream[3]);
    const std::size_t size = static_cast<unsigned char>(stream[second + 2]) +
                             256u * static_cast<unsigned char>(stream[second + 3]);
    // The second record's type must be the FilePass type, or the comparisons built on this data
    // would be meaningless.
    EXPECT_EQ(stream.substr(second, 2), std::string("\x2F\x00", 2));
    return stream.substr(second + 4, size);
}

// The salt of an RC4 FilePass record: after type and version, or after the CryptoAPI header.
std::string saltOf(const std::string& data) {
    // A 54-byte record is the plain RC4 form, whose 16 salt bytes start at offset 6.
    if (data.size() == 54) return data.substr(6, 16);
    // Otherwise the header size is read as a little-endian 16-bit value at offset 10. The header
    // begins at offset 14, and the salt starts 4 bytes after the header ends.
    const std::size_t headerSize =
        static_cast<unsigned char>(data[10]) + 256u * static_cast<unsigned char>(data[11]);
    return data.substr(14 + headerSize + 4, 16);
}

// The Workbook stream of a legacy workbook, enciphered as it is and deciphered with password.
std::pair<std::string, std::string> workbookStreams(const std::string& file, const std::string& password) {
    // Returns the pair (enciphered, deciphered); unlocking must succeed with the password, or the
    // comparison would run on garbage.
    cfb::CompoundFile cf("x.xls", file);
    std::string stream = cf.readStream(cf.findRootChild("Workbook"));
    const std::string cipher = stream;
    auto encryption = crypto::BiffEncryption::parse("x.xls", filePass(file));
    EXPECT_TRUE(encryption->unlock(password));
    encryption->decrypt(stream.data(), stream.size());
    return {cipher, stream};
}

// Of the enciphered bytes whose plain text two files share at the same stream position, how
// many are enciphered alike: about 1 in 256 with independent keys, all of them when a keystream
// is used again.
double sameCiphertextShare(const std::pair<std::string, std::string>& a,
                           const std::pair<std::string, std::string>& b) {
    // shared counts positions whose plain text is the same in both files and is actually
    // enciphered; same counts those where the cipher bytes match as well.
    std::size_t shared = 0, same = 0;
    for (std::size_t i = 0; i < std::min(a.first.size(), b.first.size()); ++i) {
        // Positions are skipped where the plain texts differ, or where the cipher byte equals the
        // plain byte in a, since that byte was either left unenciphered or matched by chance.
        if (a.second[i] != b.second[i] || a.first[i] == a.second[i]) continue;
        ++shared;
        if (a.first[i] == b.first[i]) ++same;
    }
    // More than 500 shared positions are needed for the share to say anything; with few samples
    // the 5% limit could be met or missed by chance.
    EXPECT_GT(shared, 500u);
    // With nothing shared the result is 1.0, so the caller's check below 0.05 fails rather than
    // passes.
    return shared == 0 ? 1.0 : double(same) / double(shared);
}

// Wraps in single quotes and turns each quote inside into close-quote, escaped quote, reopen, so
// "it's" becomes 'it'\''s'.
std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

TEST(ProtectedWorkbooks, OpenChangeAndSaveWithTheSamePassword) {
    TempFolder dir;
    // Gathers a JSON array of every result, handed to the independent checker once all fixtures
    // have been processed in-process.
    std::string cases = "[";
    for (const Protected& p : kProtected) {
        SCOPED_TRACE(p.name);
        ListedPasswords passwords({"wrong one", p.password});
        auto app = Application::create();
        Workbook wb = app->workbooks().open(fixture(p.name), OpenOptions{&passwords});
        EXPECT_TRUE(wb.passwordProtected());
        // The list is tried in order: the wrong password is refused first and the real one
        // accepted, with no third attempt.
        EXPECT_EQ(passwords.results, (std::vector<bool>{false, true}));
        EXPECT_EQ(commentTexts(wb), (std::vector<std::string>{"Budget!1,1=Check the budget figures",
                                                              "Budget!2,2=Budget for Grüße and café",
                                                              "Plans!4,4=Plans without the word"}));
        // The search is case-sensitive: "Budget" matches only the second note and "budget" only
        // the first; the sheet name is not a comment, so it stays.
        EXPECT_EQ(replaceEverywhere(*app, wb, "Budget", "Forecast"), 1);
        EXPECT_EQ(replaceEverywhere(*app, wb, "budget", "forecast"), 1);
        const std::string out = dir.file(std::string("out-") + p.name);
        wb.saveAs(out);

        // Our own reader opens the result with the same password only.
        ListedPasswords again({p.password});
        auto app2 = Application::create();
        Workbook back = app2->workbooks().open(out, OpenOptions{&again});
        EXPECT_EQ(commentTexts(back), (std::vector<std::string>{"Budget!1,1=Check the forecast figures",
                                                                "Budget!2,2=Forecast for Grüße and café",
                                                                "Plans!4,4=Plans without the word"}));
        // Legacy files are compared at the FilePass record: method, key size and provider stay,
        // and the salt changes where the method has one.
        if (std::string(p.name).ends_with(".xls")) {
            // The same method, key size and provider; a fresh salt where the method has one.
            const std::string before = filePass(readFile(fixture(p.name)));
            const std::string after = filePass(readFile(out));
            ASSERT_EQ(after.size(), before.size());
            if (p.salted) {
                EXPECT_NE(saltOf(after), saltOf(before));
                // The bytes before the salt must match: the first 6 bytes of a 54-byte record,
                // otherwise all but its last 60 bytes.
                const std::size_t salt = before.size() == 54 ? 6 : before.size() - 60;
                EXPECT_EQ(after.substr(0, salt), before.substr(0, salt));
                // Not the old keystream again: where the plain text stayed, the cipher text
                // changed.
                EXPECT_LT(sameCiphertextShare(workbookStreams(readFile(fixture(p.name)), p.password),
                                              workbookStreams(readFile(out), p.password)),
                          0.05);
            } else {
                // Without a salt (xor.xls), the record is derived from the password alone, so it
                // must come out unchanged.
                EXPECT_EQ(after, before);
            }
        } else {
            // Fresh salts: the new file does not repeat the old one's encryption.
            EXPECT_NE(readFile(out).substr(0, 4096), readFile(fixture(p.name)).substr(0, 4096));
        }
        std::vector<std::string> results = {out};
        // A second save from the same open workbook checks that the properties stream is
        // enciphered again for each file written.
        if (p.properties) {
            // Saved a second time, with the key of the first save: the properties still come out
            // with the key of each file.
            results.push_back(dir.file(std::string("again-") + p.name));
            wb.saveAs(results.back());
        }
        for (const std::string& result : results) {
            if (cases.size() > 1) cases += ",";
            // Each result becomes one object, giving the source, the result, the password, whether
            // LibreOffice should open it, the expected properties, and the two replacements the
            // checker must find.
            cases += "{\"source\":\"" + fixture(p.name) + "\",\"result\":\"" + result + "\",\"password\":\"" +
                     p.password + "\",\"libreoffice\":" + (p.libreOffice ? "true" : "false") +
                     (p.properties ? std::string(",\"properties\":") + p.properties : std::string()) +
                     ",\"replacements\":[[\"Budget\",\"Forecast\"],[\"budget\",\"forecast\"]]}";
        }
    }
    cases += "]";
    // The in-process checks above have already run, so only the independent checks are skipped
    // when the tools are missing.
    if (!haveNodeTools()) GTEST_SKIP() << "node or officecrypto-tool missing: independent checks skipped";
    writeFile(dir.file("cases.json"), cases);
    const std::string report = dir.file("check.txt");
    // The checker's output goes to a file that is printed only when its exit status is not zero.
    const int rc = std::system((std::string(VELLUMARK_PYTHON) + " " + CRYPTO_CHECK_SCRIPT + " " +
                                shellQuote(dir.file("cases.json")) + " > " + shellQuote(report) + " 2>&1")
                                   .c_str());
    EXPECT_EQ(rc, 0) << readFile(report);
}

}  // namespace

namespace {

// The fixture with its stream name replaced by edit(content).
std::string withStream(const std::string& file, const char* name,
                       const std::function<std::string(std::string)>& edit) {
    // The name given is a label; the bytes come from the string. The whole file is returned with
    // only the chosen root stream rewritten.
    cfb::CompoundFile cf("x.xlsx", file);
    const int entry = cf.findRootChild(name);
    return cf.withStreamReplaced(entry, edit(cf.readStream(entry)));
}

// Only the first occurrence is replaced, and a missing pattern leaves s unchanged; the edited file
// would then open, and the test fails with "opened".
std::string replaced(std::string s, const std::string& from, const std::string& to) {
    const std::size_t at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

// One altered or plain file that opening must refuse with exactly message, given passwords.
struct Refusal {
    const char* name;
    std::function<std::string()> make;
    std::vector<std::string> passwords;
    std::string message;
};

TEST(ProtectedWorkbooks, RefusalsNameTheFileAndTheProblem) {
    const std::string agile = readFile(fixture("agile.xlsx"));
    auto agileInfo = [&](const std::function<std::string(std::string)>& edit) {
        // The generator holds agile by reference, so it must run while agile is alive; here that
        // is inside this test.
        return [&agile, edit] { return withStream(agile, "EncryptionInfo", edit); };
    };
    std::vector<Refusal> table = {
        {"wrong.xlsx",
         [&] { return agile; },
         {"nope", "also not"},
         "wrong.xlsx: password-protected: none of the given passwords opens it"},
        {"none.xlsx", [&] { return agile; }, {}, "none.xlsx: password-protected: no password was given"},
        {"spin.xlsx",
         agileInfo(
             [](std::string s) { return replaced(s, "spinCount=\"100000\"", "spinCount=\"99999999\""); }),
         {kAgilePassword},
         "spin.xlsx: EncryptionInfo: the password key asks for 99999999 hash rounds; more than 10000000 are "
         "refused"},
        {"des.xlsx",
         agileInfo(
             [](std::string s) { return replaced(s, "cipherAlgorithm=\"AES\"", "cipherAlgorithm=\"DES\""); }),
         {kAgilePassword},
         "des.xlsx: the workbook is encrypted with the cipher \"DES\", which Vellumark does not support "
         "(only AES)"},
        {"certificate.xlsx",
         agileInfo([](std::string s) {
             // Swaps the key encryptor's URI so the only encryptor offered is for a certificate,
             // not a password.
             return replaced(s, "uri=\"http://schemas.microsoft.com/office/2006/keyEncryptor/password\"",
                             "uri=\"http://schemas.microsoft.com/office/2006/keyEncryptor/certificate\"");
         }),
         {kAgilePassword},
         "certificate.xlsx: the workbook is encrypted for a certificate (a digital ID), not with a password; "
         "Vellumark cannot open it"},
        {"extensible.xlsx",
         agileInfo([](std::string s) {
             // Rewrites the first occurrence of these four bytes in EncryptionInfo, which the
             // expected message reports as extensible encryption.
             return replaced(s, std::string("\x04\x00\x04\x00", 4), std::string("\x04\x00\x03\x00", 4));
         }),
         {kAgilePassword},
         "extensible.xlsx: the workbook uses extensible encryption (a third-party encryption module), which "
         "Vellumark cannot open"},
        {"altered.xlsx",
         [&] {
             return withStream(agile, "EncryptedPackage", [](std::string s) {
                 // Flipping one bit in the middle of the package must fail the integrity check,
                 // not produce a workbook with altered content.
                 s[s.size() / 2] ^= 1;
                 return s;
             });
         },
         {kAgilePassword},
         "altered.xlsx: EncryptedPackage: the data integrity check failed; the file is damaged or was "
         "altered"},
        {"short.xlsx",
         [&] { return withStream(agile, "EncryptedPackage", [](std::string s) { return s.substr(0, 4); }); },
         {kAgilePassword},
         "short.xlsx: EncryptedPackage: the stream is too short"},
    };
    const std::string rc4 = readFile(fixture("lo-rc4.xls"));
    const std::string cryptoApi = readFile(fixture("cryptoapi.xls"));
    // The file with bytes of its FilePass record's data (from offset at) replaced.
    auto filePassPatched = [](const std::string& file, std::size_t at, std::string bytes) {
        // Captures by value, since the generator is called later, after the lambda's arguments are
        // gone.
        return [file, at, bytes] {
            return withStream(file, "Workbook", [&](std::string s) {
                // The FilePass data begins after the first record's 4-byte header and its data,
                // then the FilePass record's own 4-byte header.
                const std::size_t data = 4u + static_cast<unsigned char>(s[2]) + 4u;
                s.replace(data + at, bytes.size(), bytes);
                return s;
            });
        };
    };
    // The offsets match the fields each message names: 0 the FilePass type, 2 the version, 10 the
    // header size, 14+8 the cipher, 14+16 the key size.
    const std::vector<Refusal> legacy = {
        {"wrong.xls",
         [&] { return rc4; },
         {"nope", "Secret-2"},
         "wrong.xls: password-protected: none of the given passwords opens it"},
        {"unknown.xls",
         filePassPatched(rc4, 0, std::string("\x02\x00", 2)),
         {kPassword},
         "unknown.xls: the workbook is encrypted with an unknown method (FilePass type 0x0002), which "
         "Vellumark cannot open"},
        {"version.xls",
         filePassPatched(rc4, 2, std::string("\x05\x00\x05\x00", 4)),
         {kPassword},
         "version.xls: the workbook is encrypted with an unknown RC4 encryption version 5.5, which Vellumark "
         "cannot open"},
        {"aes.xls",
         filePassPatched(cryptoApi, 14 + 8, std::string("\x0E\x66", 2)),
         {kAgilePassword},
         "aes.xls: the workbook is encrypted with the CryptoAPI cipher 0x660E, which Vellumark does not "
         "support (only RC4)"},
        {"keysize.xls",
         filePassPatched(cryptoApi, 14 + 16, std::string("\x00\x01", 2)),
         {kAgilePassword},
         "keysize.xls: the workbook's RC4 CryptoAPI encryption asks for a 256-bit key; only 40 to 128 bits "
         "are possible"},
        {"header.xls",
         filePassPatched(cryptoApi, 10, std::string("\xFF\xFF\xFF\x7F", 4)),
         {kAgilePassword},
         "header.xls: FilePass record: the RC4 CryptoAPI encryption header has an impossible size"},
    };
    // Both tables run in one loop, so each refusal is checked the same way.
    table.insert(table.end(), legacy.begin(), legacy.end());
    TempFolder dir;
    for (const Refusal& r : table) {
        SCOPED_TRACE(r.name);
        const std::string path = dir.file(r.name);
        // Each file is written under its own name, because every expected message begins with that
        // name.
        writeFile(path, r.make());
        ListedPasswords passwords(r.passwords);
        auto app = Application::create();
        // Opening must throw; a file that opens is a failure, and the error text must match
        // exactly.
        try {
            app->workbooks().open(path, OpenOptions{&passwords});
            ADD_FAILURE() << "opened";
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), r.message);
        }
    }
}

// With no OpenOptions there is no password source at all.
TEST(ProtectedWorkbooks, WithoutPasswordsNothingChanges) {
    auto app = Application::create();
    try {
        app->workbooks().open(fixture("agile.xlsx"));
        ADD_FAILURE() << "opened";
    } catch (const PasswordError&) {
        ADD_FAILURE() << "a password error without a password source";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(),
                     "agile.xlsx: the workbook is password-protected; remove the password and try again");
    }
}

// A workbook opened with its password, with nothing replaced, must be saved as the exact source
// bytes, not encrypted again.
TEST(ProtectedWorkbooks, UnchangedWorkbookIsCopiedByteForByte) {
    TempFolder dir;
    ListedPasswords passwords({kPassword});
    auto app = Application::create();
    Workbook wb = app->workbooks().open(fixture("standard.xlsx"), OpenOptions{&passwords});
    EXPECT_EQ(replaceEverywhere(*app, wb, "not in any note", "x"), 0);
    wb.saveAs(dir.file("same.xlsx"));
    EXPECT_TRUE(testsupport::sameBytes(readFile(dir.file("same.xlsx")), readFile(fixture("standard.xlsx"))));
}

}  // namespace

namespace {

// Excel encrypts a workbook that has only a password to modify with a password of its own: such
// a workbook opens without asking, is not reported as protected, and stays encrypted.
TEST(ProtectedWorkbooks, LegacyWorkbookGuardedOnlyAgainstChangesOpensWithoutAsking) {
    TempFolder dir;
    ListedPasswords passwords({kPassword});
    auto app = Application::create();
    Workbook wb = app->workbooks().open(fixture("modify-only.xls"), OpenOptions{&passwords});
    // asked stays 0 because the password source is never consulted.
    EXPECT_EQ(passwords.asked, 0);
    EXPECT_FALSE(wb.passwordProtected());
    EXPECT_EQ(replaceEverywhere(*app, wb, "Budget", "Forecast"), 1);
    wb.saveAs(dir.file("out.xls"));

    // Reopening the result with an empty password list must also succeed without asking.
    ListedPasswords none({});
    auto app2 = Application::create();
    Workbook back = app2->workbooks().open(dir.file("out.xls"), OpenOptions{&none});
    EXPECT_EQ(commentTexts(back)[1], "Budget!2,2=Forecast for Grüße and café");
    // The result still has a FilePass record of the same size, so it is still encrypted.
    EXPECT_EQ(filePass(readFile(dir.file("out.xls"))).size(),
              filePass(readFile(fixture("modify-only.xls"))).size());
}

// Document properties enciphered with the old key that cannot be deciphered are not carried
// into a file with a new key: the workbook is not saved.
TEST(ProtectedWorkbooks, DamagedEncryptedDocumentPropertiesAreNotSaved) {
    const std::string source = readFile(fixture("cryptoapi-docprops.xls"));
    // Returns the source file with the "encryption" stream edited in place by edit.
    auto patched = [&](const std::function<void(std::string&)>& edit) {
        return withStream(source, "encryption", [&](std::string s) {
            edit(s);
            return s;
        });
    };
    // Each row pairs a damaged properties stream with the reason the save error must give; opening
    // still succeeds, and only saving refuses.
    const std::vector<std::pair<std::string, std::string>> table = {
        {patched([](std::string& s) { s[2] = 0x7F; }), "its table of streams lies outside it"},
        // The count deciphers to another number: the table runs past the end.
        {patched([](std::string& s) {
             // Reads the little-endian 16-bit value at the start of the stream as an offset and
             // flips one bit at that offset plus 3.
             s[static_cast<unsigned char>(s[0]) + 256u * static_cast<unsigned char>(s[1]) + 3] ^= 0x40;
         }),
         "its table of streams is cut short"},
        // The first stream's offset deciphers to another one.
        {patched([](std::string& s) {
             // Flips one bit at that same offset plus 7.
             s[static_cast<unsigned char>(s[0]) + 256u * static_cast<unsigned char>(s[1]) + 7] ^= 0x10;
         }),
         "stream 1 of its table lies outside the stream's data"},
    };
    TempFolder dir;
    for (const auto& [file, why] : table) {
        SCOPED_TRACE(why);
        writeFile(dir.file("props.xls"), file);
        ListedPasswords passwords({kPassword});
        auto app = Application::create();
        Workbook wb = app->workbooks().open(dir.file("props.xls"), OpenOptions{&passwords});
        EXPECT_EQ(replaceEverywhere(*app, wb, "Budget", "Forecast"), 1);
        try {
            wb.saveAs(dir.file("out.xls"));
            ADD_FAILURE() << "saved";
        } catch (const Error& e) {
            EXPECT_EQ(e.what(),
                      "props.xls: encryption stream: the encrypted document properties are damaged (" + why +
                          "); they cannot be enciphered with a new key, so the workbook was not saved");
        }
        // A refused save must leave no output file, not even a partial one.
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.xls")));
    }
}

}  // namespace
