// Damaged, hostile and unsupported workbooks through the real batch (vellumark-cli): each gives
// one clear report naming the file and the problem, the run stays within bounded time and memory,
// and goes on to write the good workbooks before and after them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

const fs::path kFixtures = VELLUMARK_FIXTURES;

struct Damaged {
    const char* file;     // under the fixtures folder
    const char* problem;  // what the report says after "<file name>: "
    // The run's step that reports it: 118 when opening fails; 124 when a comments part fails as
    // the search reads it, after which the run goes on and saves the workbook unchanged (a copy
    // byte for byte: the damaged part is not touched); 130 when the save is refused.
    int step;
};

// The damaged files the reader tests hold already are used from their folders.
const Damaged kDamaged[] = {
    {"damaged/cut-early.xlsx", "damaged zip: no end of central directory record", 118},
    {"damaged/cut-half.xlsx", "damaged zip: no end of central directory record", 118},
    {"damaged/cut-end.xlsx", "damaged zip: no end of central directory record", 118},
    {"ooxml/err-truncated.xlsx", "damaged zip: no end of central directory record", 118},
    {"ooxml/err-cd-offset.xlsx", "damaged zip: the central directory lies outside the file", 118},
    {"damaged/cd-entry.xlsx", "damaged zip: central directory entry 1 is broken", 118},
    {"ooxml/package-count-high.xlsx",
     "damaged zip: the end of central directory record counts 22 entries, but the central directory holds 20",
     118},
    {"ooxml/package-duplicate.xlsx", "damaged zip: two entries are named xl/comments/comment1.xml", 118},
    {"ooxml/err-inflate-bomb.xlsx",
     "damaged zip: xl/comments/comment1.xml: the part inflates beyond its recorded size", 124},
    {"ooxml/err-too-large.xlsx", "xl/comments/comment1.xml: the part is too large to read (1024 MiB", 124},
    {"ooxml/err-not-well-formed.xlsx", "xl/comments/comment1.xml: line 3, column 61: unexpected end of data",
     124},
    {"ooxml/err-missing-comments.xlsx", "xl/comments/comment1.xml: the part is missing (named by", 124},
    {"ooxml/err-loop.xlsx", "xl/_rels/workbook.xml.rels: relationship loop: sheet \"Budget\" points", 118},
    {"damaged/comments-loop.xlsx",
     "xl/worksheets/_rels/sheet1.xml.rels: relationship loop: the comments relationship names", 124},
    {"damaged/encrypted.xlsx", "the workbook is password-protected; remove the password and try again", 118},
    {"xlsb/err-sheet.xlsb", "xl/workbook.bin, record at 0x007E: a sheet's name runs beyond the record", 118},
    {"xlsb/err-size.xlsb", "xl/comments1.bin, record at 0x0064: size beyond the part", 124},
    {"damaged/cut-header.xls", "compound file, header: the file is cut short", 118},
    {"damaged/cut-half.xls", "compound file, ", 118},
    {"damaged/fat-loop.xls", "compound file, Workbook stream: loop in the sector chain", 118},
    {"damaged/sector-beyond.xls",
     "compound file, Workbook stream: sector 0xFFFFF0 beyond the end of the file", 118},
    {"damaged/record-size.xls", "Workbook stream, record at 0x0014: size beyond the stream", 118},
    {"biff/filepass.xls", "the workbook is password-protected; remove the password and try again", 118},
    {"biff/excel95.xls", "an Excel 5.0/95 workbook: this older binary format is not supported", 118},
    {"biff/legacy/excel4.xls", "an Excel 4.0 workbook: this older binary format is not supported", 118},
    {"biff/legacy/xor.xls", "the workbook is password-protected; remove the password and try again", 118},
    {"damaged/text.xls", "not a workbook: the content is not in a spreadsheet format", 118},
    {"damaged/page.xls", "not a workbook: the file holds a web page (HTML)", 118},
    {"ods/err-cut.ods", "damaged zip: no end of central directory record", 118},
    {"ods/err-cut.fods", "line 171, column 4: unexpected end of data", 118},
    {"ods/err-not-well-formed.ods", "content.xml: line 2, column 7832: start and end tags do not match", 118},
    {"ods/err-no-content.ods", "content.xml: the part is missing", 118},
    {"ods/err-encrypted.ods", "the workbook is password-protected; remove the password and try again", 118},
    {"ods/text.odt",
     "not a workbook: the file is an OpenDocument file holding a text document, not a spreadsheet", 118},
    // Found by the fuzz targets.
    {"damaged/fuzz-overlapping-sheets.xls", "Workbook stream: the substreams at 0x0F55 and 0x71E9 overlap",
     130},
};

using testsupport::quote;
using testsupport::readFile;

std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class DamagedBatch : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vellumark-damaged-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "in");
        fs::create_directories(dir_ / "out");
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(DamagedBatch, EachDamagedFileIsReportedAndTheRunGoesOn) {
    // A good workbook of each format before and after the damaged ones.
    std::vector<std::string> inputs;
    auto add = [&](const fs::path& from, const std::string& name) {
        fs::copy_file(from, dir_ / "in" / name);
        inputs.push_back((dir_ / "in" / name).string());
    };
    add(kFixtures / "ooxml/opx-basic.xlsx", "first-good.xlsx");
    add(kFixtures / "biff/lo-small.xls", "first-good.xls");
    for (const Damaged& d : kDamaged) add(kFixtures / d.file, fs::path(d.file).filename().string());
    add(kFixtures / "ooxml/opx-basic.xlsx", "last-good.xlsx");
    add(kFixtures / "biff/lo-small.xls", "last-good.xls");

    // Bounded time and memory: a hang ends at the timeout, an allocation beyond the limit fails.
    // AddressSanitizer reserves far more address space than any limit would allow, so under it
    // the sanitizer's own allocator limit stands in.
    std::string cmd = kAddressSanitizer
                          ? "ASAN_OPTIONS=allocator_may_return_null=0:max_allocation_size_mb=1024 "
                          : "ulimit -v 1048576; ";
    cmd += "timeout 120 " + quote(VELLUMARK_CLI) + " --verbose --find e --replace E --jobs 2 --out " +
           quote((dir_ / "out").string());
    for (const auto& in : inputs) cmd += " " + quote(in);
    cmd += " >" + quote((dir_ / "stdout").string()) + " 2>" + quote((dir_ / "stderr").string());
    const int status = std::system(("bash -c " + quote(cmd)).c_str());
    ASSERT_TRUE(WIFEXITED(status));
    const std::string out = readFile(dir_ / "stdout");
    const std::string err = readFile(dir_ / "stderr");
    ASSERT_NE(WEXITSTATUS(status), 124) << "the run did not end in time";
    EXPECT_EQ(WEXITSTATUS(status), 1) << err;

    const std::size_t damaged = std::size(kDamaged);
    EXPECT_NE(err.find(std::to_string(damaged + 4) + " workbooks: 2 saved, 2 unchanged, " +
                       std::to_string(damaged) + " failed;"),
              std::string::npos)
        << err;
    EXPECT_EQ(out, "");

    // One report per damaged file, naming it, its problem and the step.
    EXPECT_EQ(countOf(err, "vellumark-cli: "), damaged) << err;
    for (const Damaged& d : kDamaged) {
        const std::string name = fs::path(d.file).filename().string();
        const std::string line = name + ": " + d.problem;
        const std::size_t at = err.find(line);
        EXPECT_NE(at, std::string::npos) << "no report \"" << line << "\" in:\n" << err;
        if (at == std::string::npos) continue;
        const std::string where = "PushButton7_Click at line " + std::to_string(d.step);
        EXPECT_EQ(err.find("PushButton7_Click at line", at), err.find(where, at)) << name;
        // Also one that opened and failed part-way through its comments (step 124) leaves no
        // result: a rerun must not take it for done.
        EXPECT_FALSE(fs::exists(dir_ / "out" / name)) << name << " was written";
    }

    // Only the good workbooks are in the results folder: no partial result, no temporary file.
    const std::vector<std::string> good{"first-good.xls", "first-good.xlsx", "last-good.xls",
                                        "last-good.xlsx"};
    std::vector<std::string> expected = good;
    std::vector<std::string> written;
    for (const auto& e : fs::directory_iterator(dir_ / "out")) written.push_back(e.path().filename());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, expected);

    // An independent reader opens them, with the replacement made.
    std::string run = "/usr/bin/python3 " + quote(DAMAGED_TEST_DIR "/check_results.py");
    for (const auto& name : good) run += " " + quote((dir_ / "out" / name).string());
    EXPECT_EQ(std::system(run.c_str()), 0) << "an independent reader refused a result";
}

}  // namespace
