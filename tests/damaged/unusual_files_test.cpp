// Workbooks in the shapes real programs and libraries save them, which a strict reading would
// refuse (tests/fixtures/realshapes/make_fixtures.py makes them from independent writers' files):
// through the real batch, each opens and is saved with its notes changed, or gives its one
// message; independent readers then agree with every result.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/files.h"
#include "tests/support/tempfolder.h"

namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = VELLUMARK_FIXTURES;

struct Unusual {
    const char* file;      // under the fixtures folder
    const char* password;  // what opens it (and the independent readers), or none
    const char* problem;   // what the report says after "<file name>: ", or none when it opens
};

const Unusual kUnusual[] = {
    // Passwords to open and to modify (Excel 2002): WriteProtect between BOF and FilePass.
    {"realshapes/write-protect.xls", "Secret-1", nullptr},
    // EncryptedPackage declared longer than its sector chain, which holds the whole package.
    {"realshapes/long-package.xlsx", "Grüße-2024", nullptr},
    // Excel's default password: opened without asking (no password file below has it).
    {"realshapes/default-agile.xlsx", "VelvetSweatshop", nullptr},
    {"realshapes/default-standard.xlsx", "VelvetSweatshop", nullptr},
    {"crypto/modify-only.xls", "VelvetSweatshop", nullptr},
    // OpenDocument packages without their stored "mimetype" entry first.
    {"realshapes/no-mimetype.ods", nullptr, nullptr},
    {"realshapes/mimetype-late.ods", nullptr, nullptr},
    {"realshapes/mimetype-deflated.ods", nullptr, nullptr},
    {"realshapes/no-mimetype.odt", nullptr,
     "not a workbook: the file is an OpenDocument file holding a text document, not a spreadsheet"},
    // Binary workbook records longer than their fields.
    {"realshapes/padded.xlsb", nullptr, nullptr},
};

using testsupport::quote;
using testsupport::readFile;

TEST(UnusualFiles, EachOpensOrGivesItsMessageAndIndependentReadersAgree) {
    testsupport::TempFolder dir("vellumark-unusual");
    fs::create_directories(dir.file("out"));
    // Only the passwords a user would know: never Excel's default one.
    std::ofstream(dir.file("passwords.txt")) << "Secret-1\nGrüße-2024\n";
    std::string cmd = "timeout 300 " + quote(VELLUMARK_CLI) + " --find e --replace E --match-case --out " +
                      quote(dir.file("out")) + " --password-file " + quote(dir.file("passwords.txt"));
    for (const Unusual& u : kUnusual) cmd += " " + quote((kFixtures / u.file).string());
    cmd += " >" + quote(dir.file("stdout")) + " 2>" + quote(dir.file("stderr"));
    const int status = std::system(("bash -c " + quote(cmd)).c_str());
    ASSERT_TRUE(WIFEXITED(status));
    const std::string err = readFile(dir.file("stderr"));

    std::string cases = "[";
    int failed = 0;
    for (const Unusual& u : kUnusual) {
        const std::string name = fs::path(u.file).filename().string();
        SCOPED_TRACE(name);
        const std::string result = dir.file("out/" + name);
        if (u.problem) {
            ++failed;
            EXPECT_NE(err.find(name + ": " + u.problem), std::string::npos) << err;
            EXPECT_FALSE(fs::exists(result));
            continue;
        }
        EXPECT_EQ(err.find(name + ":"), std::string::npos) << err;
        EXPECT_TRUE(fs::exists(result)) << err;
        if (cases.size() > 1) cases += ",";
        cases += "{\"source\":\"" + (kFixtures / u.file).string() + "\",\"result\":\"" + result +
                 "\",\"password\":" + (u.password ? "\"" + std::string(u.password) + "\"" : "null") + "}";
    }
    cases += "]";
    EXPECT_EQ(WEXITSTATUS(status), failed ? 1 : 0) << err;

    std::ofstream(dir.file("cases.json")) << cases;
    const std::string check = "/usr/bin/python3 " + quote(DAMAGED_TEST_DIR "/check_unusual.py") + " " +
                              quote(dir.file("cases.json")) + " " + quote(VELLUMARK_NODE_MODULES);
    EXPECT_EQ(std::system(check.c_str()), 0) << "an independent reader disagrees with a result";
}

}  // namespace
