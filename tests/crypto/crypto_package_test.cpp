// Password-protected workbooks: opened with the password, comments changed, saved protected
// with the same password; checked by officecrypto-tool and LibreOffice.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "crypto_test_util.h"
#include "spreadsheet/biff/cfb.h"
#include "spreadsheet/document.h"

using namespace spreadsheet;
using namespace cryptotest;

namespace {

struct Protected {
    const char* name;
    std::string password;
};

const std::vector<Protected> kProtected = {
    {"agile.xlsx", kAgilePassword},
    {"standard.xlsx", kPassword},
};

std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

TEST(ProtectedWorkbooks, OpenChangeAndSaveWithTheSamePassword) {
    TempDir dir;
    std::string cases = "[";
    for (const Protected& p : kProtected) {
        SCOPED_TRACE(p.name);
        ListedPasswords passwords({"wrong one", p.password});
        auto app = Application::create();
        Workbook wb = app->workbooks().open(fixture(p.name), OpenOptions{&passwords});
        EXPECT_TRUE(wb.passwordProtected());
        EXPECT_EQ(passwords.results, (std::vector<bool>{false, true}));
        EXPECT_EQ(commentTexts(wb), (std::vector<std::string>{"Budget!1,1=Check the budget figures",
                                                              "Budget!2,2=Budget for Grüße and café",
                                                              "Plans!4,4=Plans without the word"}));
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
        // Fresh salts: the new file does not repeat the old one's encryption.
        EXPECT_NE(readBytes(out).substr(0, 4096), readBytes(fixture(p.name)).substr(0, 4096));
        if (cases.size() > 1) cases += ",";
        cases += "{\"source\":\"" + fixture(p.name) + "\",\"result\":\"" + out + "\",\"password\":\"" +
                 p.password + "\",\"replacements\":[[\"Budget\",\"Forecast\"],[\"budget\",\"forecast\"]]}";
    }
    cases += "]";
    if (!haveNodeTools()) GTEST_SKIP() << "node or officecrypto-tool missing: independent checks skipped";
    writeBytes(dir.file("cases.json"), cases);
    const std::string report = dir.file("check.txt");
    const int rc = std::system((std::string(VELLUMARK_PYTHON) + " " + CRYPTO_CHECK_SCRIPT + " " +
                                shellQuote(dir.file("cases.json")) + " > " + shellQuote(report) + " 2>&1")
                                   .c_str());
    EXPECT_EQ(rc, 0) << readBytes(report);
}

}  // namespace

namespace {

// The fixture with its stream name replaced by edit(content).
std::string withStream(const std::string& file, const char* name,
                       const std::function<std::string(std::string)>& edit) {
    biff::CompoundFile cf("x.xlsx", file);
    const int entry = cf.findRootChild(name);
    return cf.withStreamReplaced(entry, edit(cf.readStream(entry)));
}

std::string replaced(std::string s, const std::string& from, const std::string& to) {
    const std::size_t at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

struct Refusal {
    const char* name;
    std::function<std::string()> make;
    std::vector<std::string> passwords;
    std::string message;
};

TEST(ProtectedWorkbooks, RefusalsNameTheFileAndTheProblem) {
    const std::string agile = readBytes(fixture("agile.xlsx"));
    auto agileInfo = [&](const std::function<std::string(std::string)>& edit) {
        return [&agile, edit] { return withStream(agile, "EncryptionInfo", edit); };
    };
    const std::vector<Refusal> table = {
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
             return replaced(s, "uri=\"http://schemas.microsoft.com/office/2006/keyEncryptor/password\"",
                             "uri=\"http://schemas.microsoft.com/office/2006/keyEncryptor/certificate\"");
         }),
         {kAgilePassword},
         "certificate.xlsx: the workbook is encrypted for a certificate (a digital ID), not with a password; "
         "Vellumark cannot open it"},
        {"extensible.xlsx",
         agileInfo([](std::string s) {
             return replaced(s, std::string("\x04\x00\x04\x00", 4), std::string("\x04\x00\x03\x00", 4));
         }),
         {kAgilePassword},
         "extensible.xlsx: the workbook uses extensible encryption (a third-party encryption module), which "
         "Vellumark cannot open"},
        {"altered.xlsx",
         [&] {
             return withStream(agile, "EncryptedPackage", [](std::string s) {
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
    TempDir dir;
    for (const Refusal& r : table) {
        SCOPED_TRACE(r.name);
        const std::string path = dir.file(r.name);
        writeBytes(path, r.make());
        ListedPasswords passwords(r.passwords);
        auto app = Application::create();
        try {
            app->workbooks().open(path, OpenOptions{&passwords});
            ADD_FAILURE() << "opened";
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), r.message);
        }
    }
}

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

TEST(ProtectedWorkbooks, UnchangedWorkbookIsCopiedByteForByte) {
    TempDir dir;
    ListedPasswords passwords({kPassword});
    auto app = Application::create();
    Workbook wb = app->workbooks().open(fixture("standard.xlsx"), OpenOptions{&passwords});
    EXPECT_EQ(replaceEverywhere(*app, wb, "not in any note", "x"), 0);
    wb.saveAs(dir.file("same.xlsx"));
    EXPECT_EQ(readBytes(dir.file("same.xlsx")), readBytes(fixture("standard.xlsx")));
}

}  // namespace
