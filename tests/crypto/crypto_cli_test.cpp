// vellumark-cli on protected workbooks: passwords from a file or standard input, a workbook no
// password opens reported and passed, the report's protected flag.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "crypto_test_util.h"
#include "tests/support/jsonlines.h"

using namespace cryptotest;

namespace {

using testsupport::quote;

// Holds the exit status and the captured standard output and standard error of one run of the
// program.
struct CliRun {
    int status = 0;
    std::string out, err;
};

// Arguments must already be quoted by the caller, because the command goes to the shell as one
// string. The input is always written to a file and fed as standard input, even when empty, so the
// program never reads from the test's own terminal.
CliRun runCli(const TempFolder& dir, const std::string& args, const std::string& input = "") {
    writeFile(dir.file("stdin"), input);
    const std::string command = std::string(VELLUMARK_CLI) + " " + args + " < " + quote(dir.file("stdin")) +
                                " > " + quote(dir.file("stdout")) + " 2> " + quote(dir.file("stderr"));
    // WEXITSTATUS turns the raw status from std::system into the program's exit code, such as 1
    // for a batch with failures or 2 for a usage error.
    const int rc = std::system(command.c_str());
    return {WEXITSTATUS(rc), readFile(dir.file("stdout")), readFile(dir.file("stderr"))};
}

TEST(ProtectedOnTheCommandLine, PasswordsFromAFileOrStandardInput) {
    TempFolder dir;
    std::filesystem::create_directory(dir.file("out"));
    // The first line is a wrong password and lines end in CRLF, so a match needs the carriage
    // return stripped and the second line tried after the first fails.
    writeFile(dir.file("passwords.txt"), "not this one\r\n" + kAgilePassword + "\r\n");
    // standard.xlsx is opened by none of the given passwords, and plain.xlsx has no password at
    // all.
    const std::string agile = fixture("agile.xlsx"), standard = fixture("standard.xlsx"),
                      plain = fixture("plain.xlsx");
    // Legacy workbooks too: one the password file opens, one it does not.
    const std::string legacy = " " + quote(fixture("cryptoapi.xls")) + " " + quote(fixture("lo-rc4.xls"));
    const std::string common =
        "--find Budget --replace Forecast --report - --out " + quote(dir.file("out")) + " ";
    // The same batch runs twice, once reading the passwords from a file and once from standard
    // input ("-"), and both runs must give the same results.
    for (const bool fromStdin : {false, true}) {
        SCOPED_TRACE(fromStdin ? "standard input" : "file");
        // The results folder is emptied so that the standard input pass cannot pass only because
        // the file pass left its results behind.
        std::filesystem::remove_all(dir.file("out"));
        std::filesystem::create_directory(dir.file("out"));
        // The standard input pass uses LF line ends, while the file pass uses CRLF.
        const CliRun run =
            fromStdin ? runCli(dir,
                               common + "--password-file - " + quote(agile) + " " + quote(standard) + " " +
                                   quote(plain) + legacy,
                               "not this one\n" + kAgilePassword + "\n")
                      : runCli(dir, common + "--password-file " + quote(dir.file("passwords.txt")) + " " +
                                        quote(agile) + " " + quote(standard) + " " + quote(plain) + legacy);
        // Exit 1 follows from the workbooks no password opens; the others are still processed.
        EXPECT_EQ(run.status, 1);
        // The workbook no password opens is reported, and the batch goes on.
        EXPECT_NE(run.err.find("vellumark-cli: " + standard +
                               ": password-protected: none of the given passwords opens it\n"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("vellumark-cli: " + fixture("lo-rc4.xls") +
                               ": password-protected: none of the given passwords opens it\n"),
                  std::string::npos)
            << run.err;
        // No result file exists for a workbook that could not be opened.
        EXPECT_FALSE(std::filesystem::exists(dir.file("out/lo-rc4.xls")));
        // Builds the expected report record of a saved workbook with one comment changed; the
        // protected key is added only for protected workbooks, so a plain one must not carry it.
        auto saved = [&](const std::string& path, const std::string& target, bool isProtected) {
            nlohmann::ordered_json want = {{"type", "workbook"},
                                           {"path", path},
                                           {"target", target},
                                           {"status", "saved"},
                                           {"written", true},
                                           {"changed", 1},
                                           {"errors", nlohmann::ordered_json::array()},
                                           {"dry_run", false}};
            if (isProtected) want["protected"] = true;
            return want;
        };
        // cryptoapi.xls is opened by the second password in the list, the same one that opens
        // agile.xlsx.
        EXPECT_EQ(testsupport::workbookRecord(run.out, fixture("cryptoapi.xls")),
                  saved(fixture("cryptoapi.xls"), dir.file("out") + "/cryptoapi.xls", true))
            << run.out;
        EXPECT_TRUE(std::filesystem::exists(dir.file("out/agile.xlsx")));
        // standard.xlsx needs a password that is not in the list, so no result is written for it.
        EXPECT_FALSE(std::filesystem::exists(dir.file("out/standard.xlsx")));
        EXPECT_TRUE(std::filesystem::exists(dir.file("out/plain.xlsx")));
        EXPECT_EQ(testsupport::workbookRecord(run.out, agile),
                  saved(agile, dir.file("out") + "/agile.xlsx", true))
            << run.out;
        EXPECT_EQ(testsupport::workbookRecord(run.out, plain),
                  saved(plain, dir.file("out") + "/plain.xlsx", false))
            << run.out;
        // Never a password in what the program writes.
        EXPECT_EQ(run.out.find(kAgilePassword), std::string::npos);
        // The password must appear in neither the report nor the messages.
        EXPECT_EQ(run.err.find(kAgilePassword), std::string::npos);
    }
    // The result opens with the same password.
    ListedPasswords passwords({kAgilePassword});
    // Reopens the result through the library with only the original password, to show the output
    // stays protected with it.
    auto app = spreadsheet::Application::create();
    spreadsheet::Workbook wb =
        app->workbooks().open(dir.file("out/agile.xlsx"), spreadsheet::OpenOptions{&passwords});
    EXPECT_EQ(commentTexts(wb)[1], "Budget!2,2=Forecast for Grüße and café");
}

// Each case ends with exit 2 and a single message line before any workbook is touched.
TEST(ProtectedOnTheCommandLine, UsageErrors) {
    TempFolder dir;
    // Both options named "-" would compete for the one standard input, so the combination is
    // refused outright.
    const CliRun both = runCli(dir, "--find a --replace b --out . --password-file - --files-from - x.xlsx");
    EXPECT_EQ(both.status, 2);
    EXPECT_EQ(
        both.err,
        "vellumark-cli: --password-file and --files-from cannot both read standard input (see --help)\n");
    // A password file that does not exist gives the system's error text after the file name.
    const CliRun missing =
        runCli(dir, "--find a --replace b --out . --password-file " + quote(dir.file("none")) + " x.xlsx");
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "vellumark-cli: " + dir.file("none") +
                               ": cannot read the passwords: No such file or directory\n");

    // A folder, an empty file, standard input with blank lines only: each a usage error naming it.
    writeFile(dir.file("empty.txt"), "\n\r\n");
    // dir.file("") names the temporary folder itself, which cannot be read as a file.
    const std::pair<std::string, std::string> rows[] = {
        {quote(dir.file("")), dir.file("") + ": cannot read the passwords: Is a directory"},
        {quote(dir.file("empty.txt")), dir.file("empty.txt") + ": holds no password"},
        {"-", "standard input: holds no password"},
    };
    for (const auto& [file, message] : rows) {
        SCOPED_TRACE(file);
        // Standard input gets a single blank line, which is what the "-" row reads.
        const CliRun run =
            runCli(dir, "--find a --replace b --out . --password-file " + file + " x.xlsx", "\n");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "vellumark-cli: " + message + "\n");
    }
}

// A file saved with a byte-order mark: the first password is the password, not the mark and it.
TEST(ProtectedOnTheCommandLine, AByteOrderMarkBeforeTheFirstPasswordIsPassedOver) {
    TempFolder dir;
    std::filesystem::create_directory(dir.file("out"));
    // Three bytes come before the password on the same line; a run that kept them would offer the
    // wrong password.
    writeFile(dir.file("passwords.txt"), "\xEF\xBB\xBF" + kAgilePassword + "\n");
    const CliRun run =
        runCli(dir, "--find Budget --replace Forecast --out " + quote(dir.file("out")) + " --password-file " +
                        quote(dir.file("passwords.txt")) + " " + quote(fixture("agile.xlsx")));
    // Exit 0 together with the result file shows the first line was taken as the password once the
    // leading mark was dropped.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::filesystem::exists(dir.file("out/agile.xlsx")));
}

}  // namespace
