// Warnings that fail nothing: a thread changed whose placeholder note never held its texts is
// saved, told on standard error and in the report, and the run succeeds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/jsonlines.h"

namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = VELLUMARK_FIXTURES_ROOT;

const std::string kLeftAlone =
    "the threaded comment was changed, but its placeholder note for older programs was not (it does not "
    "hold the thread's texts)";

// The result checked against its source by independent readers; "" when all is well.
std::string threadsCheck(const fs::path& source, const fs::path& result,
                         const std::vector<std::string>& cells, const fs::path& dir) {
    std::vector<std::string> args{THREADS_CHECK_SCRIPT, source.string(), result.string(), "e", "x"};
    args.insert(args.end(), cells.begin(), cells.end());
    const testsupport::RunResult r = testsupport::runProgram("/usr/bin/python3", args, dir);
    return r.exit == 0 ? "" : r.out + r.err;
}

TEST(CliNotices, PlaceholdersLeftAloneAreSavedAndTold) {
    struct Case {
        const char* file;                 // under the fixtures folder
        std::vector<std::string> warned;  // the cells whose placeholder was left as it was
        std::vector<std::string> made;    // of those, the ones the fixture's maker made so (the check's list)
    } cases[] = {
        // threads.xlsx's D4 has a placeholder edited by hand after the thread was written.
        {"realshapes/thread-placeholder-empty.xlsx", {"A1", "D4"}, {"A1"}},
        {"realshapes/thread-placeholder-unrelated.xlsx", {"A1", "D4"}, {"A1"}},
        {"realshapes/thread-placeholder-missing.xlsx", {"D4"}, {"A1"}},
        {"threads/threads.xlsx", {"D4"}, {}},
    };
    const fs::path dir = fs::temp_directory_path() / ("vellumark-notices-" + std::to_string(::getpid()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove_all(dir);
        fs::create_directories(dir / "out");
        const fs::path source = kFixtures / c.file;
        const fs::path result = dir / "out" / source.filename();
        for (const bool quiet : {false, true}) {
            SCOPED_TRACE(quiet ? "--quiet" : "");
            fs::remove(result);
            std::vector<std::string> args{
                "--find",   "e", "--replace",    "x", "--match-case", "--out", (dir / "out").string(),
                "--report", "-", source.string()};
            if (quiet) args.insert(args.begin(), "--quiet");
            const testsupport::RunResult r = testsupport::runProgram(VELLUMARK_CLI, args, dir);
            EXPECT_EQ(r.exit, 0) << r.err;

            std::vector<std::string> said;  // the warnings, as standard error and the report give them
            for (const std::string& cell : c.warned)
                said.push_back("sheet \"Talk\", cell " + cell + ": " + kLeftAlone);
            for (const std::string& w : said) {
                const std::string line = "vellumark-cli: " + source.string() + ": warning: " + w + "\n";
                EXPECT_EQ(r.err.find(line) != std::string::npos, !quiet) << r.err;
            }
            EXPECT_EQ(r.err.find("warning:") != std::string::npos, !quiet) << r.err;

            const nlohmann::ordered_json record = testsupport::workbookRecord(r.out, source.string());
            ASSERT_TRUE(record.is_object()) << r.out;
            EXPECT_EQ(record["status"], "saved");
            EXPECT_EQ(record["written"], true);
            EXPECT_EQ(record["errors"], nlohmann::ordered_json::array());
            EXPECT_EQ(record["warnings"], nlohmann::ordered_json(said));
            EXPECT_EQ(threadsCheck(source, result, c.made, dir), "");
        }
    }
    fs::remove_all(dir);
}

}  // namespace
