// Workbooks in the shapes real programs and libraries save them, which a strict reading would
// refuse (tests/fixtures/realshapes/make_fixtures.py makes them from independent writers' files):
// through the real batch, each opens and is saved with its notes changed, or gives its one
// message; independent readers then agree with every result.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
    // Runs of white space written as a space and text:s: those a change leaves keep their markup.
    {"realshapes/spaces-odf.ods", nullptr, nullptr},
    {"realshapes/spaces-lo.ods", nullptr, nullptr},
    // Repeated rows and columns that place notes beyond 2^32: reported at the cells they are in.
    {"realshapes/far-cells.ods", nullptr, nullptr},
    // Binary workbook records longer than their fields.
    {"realshapes/padded.xlsb", nullptr, nullptr},
};

using testsupport::quote;
using testsupport::readFile;

// Runs one batch over cases, making each find into replace: each case opens and is saved, or
// gives its message and is not; independent readers then agree with every result saved.
void runBatch(const std::vector<Unusual>& cases, const std::string& find, const std::string& replace) {
    testsupport::TempFolder dir("vellumark-unusual");
    fs::create_directories(dir.file("out"));
    // Only the passwords a user would know: never Excel's default one.
    std::ofstream(dir.file("passwords.txt")) << "Secret-1\nGrüße-2024\n";
    std::string cmd = "timeout 300 " + quote(VELLUMARK_CLI) + " --find " + quote(find) + " --replace " +
                      quote(replace) + " --match-case --out " + quote(dir.file("out")) + " --password-file " +
                      quote(dir.file("passwords.txt")) + " --report " + quote(dir.file("report.jsonl"));
    for (const Unusual& u : cases) cmd += " " + quote((kFixtures / u.file).string());
    cmd += " >" + quote(dir.file("stdout")) + " 2>" + quote(dir.file("stderr"));
    const int status = std::system(("bash -c " + quote(cmd)).c_str());
    ASSERT_TRUE(WIFEXITED(status));
    const std::string err = readFile(dir.file("stderr"));

    std::string json = "[";
    int failed = 0;
    for (const Unusual& u : cases) {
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
        if (json.size() > 1) json += ",";
        json += "{\"source\":\"" + (kFixtures / u.file).string() + "\",\"result\":\"" + result +
                "\",\"password\":" + (u.password ? "\"" + std::string(u.password) + "\"" : "null") +
                ",\"find\":\"" + find + "\",\"replace\":\"" + replace + "\",\"report\":\"" +
                dir.file("report.jsonl") + "\"}";
    }
    json += "]";
    EXPECT_EQ(WEXITSTATUS(status), failed ? 1 : 0) << err;
    if (json.size() == 2) return;

    std::ofstream(dir.file("cases.json")) << json;
    const std::string check = "/usr/bin/python3 " + quote(DAMAGED_TEST_DIR "/check_unusual.py") + " " +
                              quote(dir.file("cases.json")) + " " + quote(VELLUMARK_NODE_MODULES);
    EXPECT_EQ(std::system(check.c_str()), 0) << "an independent reader disagrees with a result";
}

TEST(UnusualFiles, EachOpensOrGivesItsMessageAndIndependentReadersAgree) {
    runBatch(std::vector<Unusual>(std::begin(kUnusual), std::end(kUnusual)), "e", "E");
}

// Every format holds a note to what the spreadsheet program accepts, 32,767 characters: each
// fixture's note of 32,400 characters grows to exactly that and is saved, or past it and is refused.
TEST(UnusualFiles, NoteLengthIsOneLimitInEveryFormat) {
    const char* const kFiles[] = {"realshapes/long-note.xlsx", "realshapes/long-note.xls",
                                  "realshapes/long-note.xlsb", "realshapes/long-note.ods"};
    std::vector<Unusual> fits, grows;
    for (const char* file : kFiles) {
        fits.push_back({file, nullptr, nullptr});
        grows.push_back({file, nullptr,
                         "sheet \"Notes\", comment in B2: the changed text is 33134 characters long; a note "
                         "holds at most 32767"});
    }
    runBatch(fits, "e", "ee");
    runBatch(grows, "e", "eee");
}

// A stored content.xml of 2,000 MiB (made here by realshapes/make_huge_content.py, the zeros a
// hole in the file) is refused by the size the zip directory declares, before the file is read:
// under a limit of about 1 GiB of address space the run still gives the part's own message.
TEST(UnusualFiles, HugeStoredContentIsRefusedByItsDeclaredSize) {
    testsupport::TempFolder dir("vellumark-unusual");
    const std::string workbook = dir.file("huge-content.ods");
    ASSERT_EQ(std::system(("/usr/bin/python3 " + quote(kFixtures / "realshapes/make_huge_content.py") + " " +
                           quote(workbook))
                              .c_str()),
              0);
    // An independent reader finds the size declared.
    ASSERT_EQ(std::system(("/usr/bin/python3 -c 'import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1])"
                           ".getinfo(\"content.xml\").file_size != 2000 << 20)' " +
                           quote(workbook))
                              .c_str()),
              0);
    fs::create_directories(dir.file("out"));
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer reserves terabytes of address space: no limit here; the main build has it.
    const std::string limit;
#else
    const std::string limit = "ulimit -v 1000000; ";
#endif
    const std::string cmd = limit + "timeout 120 " + quote(VELLUMARK_CLI) + " --find e --replace E --out " +
                            quote(dir.file("out")) + " " + quote(workbook) + " 2>" +
                            quote(dir.file("stderr"));
    const int status = std::system(("bash -c " + quote(cmd)).c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string err = readFile(dir.file("stderr"));
    EXPECT_NE(
        err.find("huge-content.ods: content.xml: the part is too large to read (2000 MiB; at most 256 MiB)"),
        std::string::npos)
        << err;
    EXPECT_FALSE(fs::exists(dir.file("out/huge-content.ods")));
}

}  // namespace
