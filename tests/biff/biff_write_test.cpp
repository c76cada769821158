// Saving legacy workbooks: byte-identical round trips, rewritten comments checked by xlrd,
// olefile and LibreOffice, moved stream positions, the mini stream cutoff crossed both ways,
// FAT and DIFAT growth, and the dual-format refusal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "biff_test_util.h"
#include "spreadsheet/container/cfb/cfb.h"
#include "spreadsheet/document/document.h"
#include "spreadsheet/engine/application.h"
#include "spreadsheet/engine/registry.h"
#include "tests/support/samebytes.h"

using namespace spreadsheet;
using namespace biff_test;

namespace {

const std::string kAuthor = "Vellumark Tester:\n";

std::string workbookStream(const std::string& path) {
    const std::string data = readFile(path);
    cfb::CompoundFile cf(path, data);
    return cf.readStream(cf.findRootChild("Workbook"));
}

std::uint64_t workbookSize(const std::string& path) {
    const std::string data = readFile(path);
    cfb::CompoundFile cf(path, data);
    return cf.entry(cf.findRootChild("Workbook")).size;
}

std::uint16_t at16(const std::string& d, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(d[at]) |
                                      static_cast<unsigned char>(d[at + 1]) << 8);
}

// Every absolute stream position in BoundSheet8 and Index records points at the record it names.
// Returns the number of positions checked.
int checkStreamPositions(const std::string& s) {
    int checked = 0;
    auto typeAt = [&](std::uint32_t pos) -> int { return pos + 4 <= s.size() ? at16(s, pos) : -1; };
    for (std::size_t pos = 0; pos + 4 <= s.size();) {
        const std::uint16_t type = at16(s, pos), size = at16(s, pos + 2);
        if (type == 0 && size == 0) break;  // padding after the last substream
        const std::size_t data = pos + 4;
        if (type == 0x0085) {
            EXPECT_EQ(typeAt(get32(s, data)), 0x0809) << "BoundSheet8 at " << pos;
            ++checked;
        } else if (type == 0x020B && size >= 16) {
            const std::uint32_t defColWidth = get32(s, data + 12);
            if (defColWidth != 0) {
                EXPECT_EQ(typeAt(defColWidth), 0x0055) << "Index at " << pos;
                ++checked;
            }
            for (std::size_t k = 16; k + 4 <= size; k += 4) {
                EXPECT_EQ(typeAt(get32(s, data + k)), 0x00D7) << "Index at " << pos << ", DBCell " << k;
                ++checked;
            }
        }
        pos = data + size;
    }
    return checked;
}

void saveAndExpectIdentical(const std::string& name) {
    ScratchDir dir;
    auto doc = detail::openDocument(fixture(name));
    doc->saveAs(dir.file(name));
    EXPECT_TRUE(testsupport::sameBytes(readFile(dir.file(name)), readFile(fixture(name)))) << name;
}

TEST(BiffWrite, UnchangedWorkbooksRoundTripByteForByte) {
    for (const char* name :
         {"lo-notes.xls", "gnumeric-notes.xls", "lo-small.xls", "lo-small.xlt", "gnumeric-small.xls",
          "dual.xls", "lo-sixty.xls", "patched-kinds.xls", "v4-notes.xls", "v4-small.xls"}) {
        saveAndExpectIdentical(name);
    }
}

TEST(BiffWrite, TextSetBackToTheOriginalLeavesTheFileIdentical) {
    ScratchDir dir;
    auto doc = detail::openDocument(fixture("lo-notes.xls"));
    const std::string before = doc->commentText(0, 1);
    doc->setCommentText(0, 1, "something else");
    doc->setCommentText(0, 1, before);
    doc->setCommentText(1, 0, doc->commentText(1, 0));
    doc->saveAs(dir.file("out.xls"));
    EXPECT_TRUE(testsupport::sameBytes(readFile(dir.file("out.xls")), readFile(fixture("lo-notes.xls"))));
}

class BiffRewrite : public ::testing::TestWithParam<const char*> {};

TEST_P(BiffRewrite, ChangedCommentsOnSeveralSheetsReadBackEverywhere) {
    const std::string source = fixture(GetParam());
    ScratchDir dir;
    const std::string out = dir.file(GetParam());
    auto app = Application::create();
    Workbook wb = app->workbooks().open(source);
    auto doc = detail::openDocument(source);

    // Sheet "Notes": grow, shrink, change scripts; the bold author line stays as it is.
    std::string bigGreek;
    for (int i = 0; i < 1500; ++i) bigGreek += "Ωμέγα ";  // 9000 UTF-16 units: three text records
    const std::map<std::string, std::string> changes = {
        {"Notes!0,0", kAuthor + "First note, very plain and somewhat longer ASCII text"},
        {"Notes!1,1", kAuthor + "Добрый день, κόσμε, ένα σχόλιο"},
        {"Notes!2,2", ""},  // an empty text has no Continue records at all
        {"Notes!3,3", kAuthor + "你好，Vellumark。注释文本"},
        {"Notes!4,4", kAuthor + "smile \U0001F601 and \U0001F600 more"},
        {"Notes!7,0", kAuthor + "Long note, now short."},
        {"Notes!8,1", kAuthor + bigGreek},
        {"Second!4,1", kAuthor + "Second sheet Omega note"},
        {"Third!6,3", kAuthor + std::string(20000, 'y')},
    };
    auto set = [&](int sheet, std::uint32_t row, std::uint32_t col, const std::string& key) {
        const auto& list = doc->comments(sheet);
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].row == row + 1 && list[i].column == col + 1) {
                doc->setCommentText(sheet, i, changes.at(key));
                return;
            }
        }
        FAIL() << "no comment for " << key;
    };
    set(0, 0, 0, "Notes!0,0");
    set(0, 1, 1, "Notes!1,1");
    set(0, 2, 2, "Notes!2,2");
    set(0, 3, 3, "Notes!3,3");
    set(0, 4, 4, "Notes!4,4");
    set(0, 7, 0, "Notes!7,0");
    set(0, 8, 1, "Notes!8,1");
    set(1, 4, 1, "Second!4,1");
    set(3, 6, 3, "Third!6,3");
    doc->saveAs(out);

    // Our own reader sees the new texts and the old ones.
    auto again = detail::openDocument(out);
    EXPECT_EQ(again->commentText(0, 0), changes.at("Notes!0,0"));
    EXPECT_EQ(again->commentText(0, 6), changes.at("Notes!8,1"));
    EXPECT_EQ(again->commentText(0, 2), "");
    EXPECT_EQ(again->commentText(0, 3), changes.at("Notes!3,3"));
    EXPECT_EQ(again->commentText(3, 1), changes.at("Third!6,3"));
    EXPECT_EQ(again->commentText(3, 0), kAuthor + "Third sheet A2");
    EXPECT_GE(checkStreamPositions(workbookStream(out)), 4);  // Gnumeric adds Index records, LibreOffice none

    // The author line keeps its bold font, the body its own: the runs are those of the source.
    Expected expected;
    expected.texts = changes;
    const bool lo = std::string(GetParam()).rfind("gnumeric-", 0) != 0;
    const std::vector<std::pair<int, int>> runs = lo ? std::vector<std::pair<int, int>>{{0, 0}, {18, 5}}
                                                     : std::vector<std::pair<int, int>>{{0, 1}, {18, 2}};
    for (const char* key : {"Notes!0,0", "Notes!1,1", "Notes!8,1", "Third!6,3", "Second!4,1"}) {
        expected.runs[key] = runs;
    }
    EXPECT_EQ(independentCheck(source, out, expected, true), "");
}

// v4-notes.xls holds lo-notes.xls's streams in a compound file with 4096-byte sectors, which
// LibreOffice does not read: it is checked by olefile and xlrd only.
INSTANTIATE_TEST_SUITE_P(Writers, BiffRewrite,
                         ::testing::Values("lo-notes.xls", "gnumeric-notes.xls", "v4-notes.xls"));

class BiffMiniStream : public ::testing::TestWithParam<const char*> {};

TEST_P(BiffMiniStream, TheWorkbookStreamCrossesTheCutoffBothWays) {
    const std::string source = fixture(GetParam());
    ScratchDir dir;
    ASSERT_GE(workbookSize(source), 4096u);

    // Regular sectors to the mini stream.
    auto doc = detail::openDocument(source);
    doc->setCommentText(0, 1, "now short");
    doc->saveAs(dir.file("small.xls"));
    EXPECT_LT(workbookSize(dir.file("small.xls")), 4096u);
    Expected shrunk;
    shrunk.texts = {{"S!1,1", "now short"}};
    const bool libreOffice = std::string(GetParam()).rfind("v4-", 0) != 0;
    EXPECT_EQ(independentCheck(source, dir.file("small.xls"), shrunk, libreOffice), "");

    // Within the mini stream, growing by more mini sectors.
    auto mini = detail::openDocument(dir.file("small.xls"));
    EXPECT_EQ(mini->commentText(0, 1), "now short");
    mini->setCommentText(0, 0, std::string(900, 's'));
    mini->saveAs(dir.file("mini.xls"));
    EXPECT_LT(workbookSize(dir.file("mini.xls")), 4096u);
    Expected grown;
    grown.texts = {{"S!0,0", std::string(900, 's')}, {"S!1,1", "now short"}};
    EXPECT_EQ(independentCheck(source, dir.file("mini.xls"), grown, false), "");

    // And back to regular sectors.
    auto back = detail::openDocument(dir.file("mini.xls"));
    back->setCommentText(0, 1, std::string(7000, 'z'));
    back->saveAs(dir.file("big.xls"));
    EXPECT_GE(workbookSize(dir.file("big.xls")), 4096u);
    Expected big;
    big.texts = {{"S!0,0", std::string(900, 's')}, {"S!1,1", std::string(7000, 'z')}};
    EXPECT_EQ(independentCheck(source, dir.file("big.xls"), big, libreOffice), "");
}

INSTANTIATE_TEST_SUITE_P(Writers, BiffMiniStream,
                         ::testing::Values("lo-small.xls", "gnumeric-small.xls", "v4-small.xls"));

TEST(BiffWrite, GrowingByMegabytesExtendsTheFatAndTheDifat) {
    const std::string source = fixture("lo-sixty.xls");
    ScratchDir dir;
    auto doc = detail::openDocument(source);
    std::string text;
    for (int i = 0; i < 6500; ++i) text += "Ωμέγα αβγ ";  // 65000 UTF-16 units, 130 KB a comment
    Expected expected;
    for (int sheet = 0; sheet < doc->sheetCount(); ++sheet) {
        const auto& list = doc->comments(sheet);
        for (std::size_t i = 0; i < list.size(); ++i) {
            doc->setCommentText(sheet, i, text);
            expected.texts[doc->sheet(sheet).name + "!" + std::to_string(list[i].row - 1) + "," +
                           std::to_string(list[i].column - 1)] = text;
        }
    }
    ASSERT_GE(expected.texts.size(), 60u);
    doc->saveAs(dir.file("out.xls"));
    const std::string bytes = readFile(dir.file("out.xls"));
    EXPECT_GT(get32(bytes, 44), 109u);  // more FAT sectors than the header lists
    EXPECT_GE(get32(bytes, 72), 1u);    // so DIFAT sectors were added
    EXPECT_GT(checkStreamPositions(workbookStream(dir.file("out.xls"))), 2);
    EXPECT_EQ(independentCheck(source, dir.file("out.xls"), expected, false), "");
}

TEST(BiffWrite, LaterSheetsMoveAroundChartAndDialogSheetsAndVbModules) {
    const std::string source = fixture("patched-kinds.xls");
    ScratchDir dir;
    auto doc = detail::openDocument(source);
    doc->setCommentText(0, 0, kAuthor + std::string(30000, 'q'));  // "Notes" A1, before every other sheet
    doc->saveAs(dir.file("out.xls"));
    EXPECT_GT(checkStreamPositions(workbookStream(dir.file("out.xls"))), 4);
    auto again = detail::openDocument(dir.file("out.xls"));
    ASSERT_EQ(again->sheetCount(), 3);
    EXPECT_EQ(again->sheet(2).kind, SheetKind::ChartSheet);
    EXPECT_EQ(again->commentText(0, 0), kAuthor + std::string(30000, 'q'));
    EXPECT_TRUE(again->comments(1).empty());  // a dialog sheet has no cells to search
    Expected expected;
    expected.texts = {{"Notes!0,0", kAuthor + std::string(30000, 'q')}};
    expected.runs = {{"Notes!0,0", {{0, 1}, {18, 2}}}};
    EXPECT_EQ(independentCheck(source, dir.file("out.xls"), expected, false), "");
}

TEST(BiffWrite, DualFormatWorkbookIsNotSavedWithAChange) {
    ScratchDir dir;
    auto doc = detail::openDocument(fixture("dual.xls"));
    doc->setCommentText(0, 0, "changed");
    try {
        doc->saveAs(dir.file("out.xls"));
        FAIL() << "saved";
    } catch (const Error& e) {
        EXPECT_STREQ(
            e.what(),
            "dual.xls: the workbook also holds an Excel 5.0/95 copy of itself (dual format); changing its "
            "comments would make the two copies disagree, so it was not saved. Save it as .xls (Excel "
            "97-2003) or .xlsx and try again");
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.xls")));
}

}  // namespace

namespace {

// Stream position of the first record of the given type, walking record by record.
std::size_t findRecord(const std::string& s, std::uint16_t type) {
    for (std::size_t pos = 0; pos + 4 <= s.size(); pos += 4 + at16(s, pos + 2)) {
        if (at16(s, pos) == type) return pos;
    }
    return std::string::npos;
}

// The file streamed out sector by sector is the one built in memory, byte for byte: the stream
// kept, grown by a few sectors, by enough for new FAT sectors and for DIFAT sectors, shrunk, and
// moved into the mini stream; 512- and 4096-byte sectors.
TEST(BiffWrite, StreamedSaveMatchesTheInMemoryOne) {
    for (const char* name : {"lo-notes.xls", "v4-notes.xls", "gnumeric-notes.xls", "lo-small.xls"}) {
        SCOPED_TRACE(name);
        const std::string source = readFile(fixture(name));
        cfb::CompoundFile cf(name, source);
        const int wb = cf.findRootChild("Workbook");
        const std::string stream = cf.readStream(wb);
        std::vector<std::string> variants = {stream, stream + std::string(3 * 512 + 7, 'g'),
                                             stream + std::string(300000, 'f'), stream.substr(0, 5000),
                                             stream.substr(0, 100)};
        if (std::string(name) == "lo-small.xls") variants.push_back(stream + std::string(7600000, 'd'));
        for (const std::string& content : variants) {
            SCOPED_TRACE(content.size());
            std::string streamed;
            cf.writeWithStreamReplaced(
                wb, content.size(),
                [&](std::uint64_t from, std::size_t n, char* dest) { content.copy(dest, n, from); },
                [&](std::string_view bytes) { streamed.append(bytes); });
            const std::string inMemory = cf.withStreamReplaced(wb, content);
            ASSERT_EQ(streamed.size(), inMemory.size());
            EXPECT_TRUE(streamed == inMemory);

            // Another stream overwritten in the same save, in the mini stream: only its bytes
            // differ, so putting the old ones back gives the same file again.
            const int summary = cf.findRootChild("\x05SummaryInformation");
            ASSERT_GE(summary, 0);
            const std::string before = cf.readStream(summary);
            const std::string after(before.rbegin(), before.rend());
            std::string both;
            cf.writeWithStreamReplaced(
                wb, content.size(),
                [&](std::uint64_t from, std::size_t n, char* dest) { content.copy(dest, n, from); },
                [&](std::string_view bytes) { both.append(bytes); }, {{summary, after}});
            cfb::CompoundFile out("out.xls", both);
            EXPECT_TRUE(out.readStream(wb) == content);
            EXPECT_EQ(out.readStream(summary), after);
            EXPECT_TRUE(out.withStreamReplaced(summary, before) == inMemory);
        }
    }
}

// A workbook opened from its file is read where it lies (tables and the Workbook stream only); one
// handed over in memory is not. Both save the same bytes. A file changed in place by another
// program while it is open is not saved from, as its sectors would no longer match what was read.
TEST(BiffWrite, ReadInPlaceOrFromMemorySaveAlike) {
    ScratchDir dir;
    const std::string source = dir.file("source.xls");
    writeFile(source, readFile(fixture("lo-notes.xls")));
    auto fromFile = detail::openDocument(source);
    auto fromMemory = detail::openDocument(source, readFile(source));
    for (auto* doc : {fromFile.get(), fromMemory.get()}) doc->setCommentText(0, 0, "rewritten here");
    fromFile->saveAs(dir.file("a.xls"));
    fromMemory->saveAs(dir.file("b.xls"));
    EXPECT_TRUE(testsupport::sameBytes(readFile(dir.file("a.xls")), readFile(dir.file("b.xls"))));
    EXPECT_EQ(detail::openDocument(dir.file("a.xls"))->commentText(0, 0), "rewritten here");

    std::string changed = readFile(source);
    changed.back() = static_cast<char>(changed.back() ^ 1);
    {
        std::ofstream out(source, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(changed.size() - 1));
        out.put(changed.back());
        out.put('x');  // and one byte longer
    }
    try {
        fromFile->saveAs(dir.file("c.xls"));
        ADD_FAILURE() << "saved from a changed file";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "source.xls: the file was changed by another program while it was open; it was not saved");
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("c.xls")));
}

// A writer that pads the runs record: the runs then no longer fill the last records exactly, and
// the text is cut at cchText instead. Rewriting the comment replaces the padded record too.
TEST(BiffWrite, PaddedRunsRecordIsReadByTheTextLength) {
    const std::string source = readFile(fixture("lo-small.xls"));
    cfb::CompoundFile cf("x.xls", source);
    const int wb = cf.findRootChild("Workbook");
    std::string s = cf.readStream(wb);
    // TxO of the first comment ("short"), its text record, then the 16-byte runs record.
    const std::size_t txo = findRecord(s, 0x01B6);
    ASSERT_NE(txo, std::string::npos);
    const std::size_t text = txo + 4 + at16(s, txo + 2);
    const std::size_t runs = text + 4 + at16(s, text + 2);
    ASSERT_EQ(at16(s, runs), 0x003C);
    ASSERT_EQ(at16(s, runs + 2), 16);
    s[runs + 2] = 24;
    s.insert(runs + 4 + 16, 8, '\0');
    // Only records after the TxO moved, and no stream position points at them (no Index records).
    ASSERT_EQ(findRecord(s, 0x020B), std::string::npos);
    ScratchDir dir;
    writeFile(dir.file("padded.xls"), cf.withStreamReplaced(wb, s));

    auto doc = detail::openDocument(dir.file("padded.xls"));
    ASSERT_EQ(doc->comments(0).size(), 2u);
    EXPECT_EQ(doc->commentText(0, 0), "short");
    doc->setCommentText(0, 0, "short no more");
    doc->saveAs(dir.file("out.xls"));
    auto again = detail::openDocument(dir.file("out.xls"));
    EXPECT_EQ(again->commentText(0, 0), "short no more");
    EXPECT_EQ(again->commentText(0, 1), std::string(6000, 'x'));
    EXPECT_EQ(workbookSize(dir.file("out.xls")), s.size() + 8 - 8);  // 8 more characters, 8 fewer pad bytes
}

}  // namespace

namespace {

// A surrogate pair right at the record limit moves whole into the next text record.
TEST(BiffWrite, LongTextRecordsNeverSplitASurrogatePair) {
    const std::string source = fixture("lo-small.xls");
    std::string text =
        "Ω" + std::string(4109, 'a') + "\U0001F600" + std::string(10, 'b');  // pair at 4110-4111
    ScratchDir dir;
    auto doc = detail::openDocument(source);
    doc->setCommentText(0, 0, text);
    doc->saveAs(dir.file("out.xls"));

    const std::string s = workbookStream(dir.file("out.xls"));
    const std::size_t txo = findRecord(s, 0x01B6);
    ASSERT_NE(txo, std::string::npos);
    EXPECT_EQ(at16(s, txo + 4 + 10), 4122);  // cchText in UTF-16 units
    const std::size_t first = txo + 4 + at16(s, txo + 2);
    EXPECT_EQ(at16(s, first), 0x003C);
    EXPECT_EQ(at16(s, first + 2), 1 + 2 * 4110);  // stops before the high surrogate
    const std::size_t second = first + 4 + at16(s, first + 2);
    EXPECT_EQ(at16(s, second + 2), 1 + 2 * 12);
    EXPECT_EQ(detail::openDocument(dir.file("out.xls"))->commentText(0, 0), text);
    Expected expected;
    expected.texts = {{"S!0,0", text}};
    EXPECT_EQ(independentCheck(source, dir.file("out.xls"), expected, false), "");
}

}  // namespace

namespace {

// A note of 1,500 one-character runs: its run list (12,008 bytes) fills two Continue records. The
// runs are read across the two, move with an edit, and are written back into two records again.
TEST(BiffWrite, RunsBeyondOneRecordAreReadAndWrittenAcrossRecords) {
    const std::string source = readFile(fixture("lo-small.xls"));
    cfb::CompoundFile cf("x.xls", source);
    const int wb = cf.findRootChild("Workbook");
    std::string s = cf.readStream(wb);
    ASSERT_EQ(findRecord(s, 0x020B), std::string::npos);  // no Index record points past the note
    const std::size_t txo = findRecord(s, 0x01B6);
    ASSERT_NE(txo, std::string::npos);
    std::size_t end = txo + 4 + at16(s, txo + 2);
    while (at16(s, end) == 0x003C) end += 4 + at16(s, end + 2);

    constexpr int kUnits = 1500;
    auto record = [](std::uint16_t type, const std::string& data) {
        std::string r{static_cast<char>(type & 0xFF), static_cast<char>(type >> 8),
                      static_cast<char>(data.size() & 0xFF), static_cast<char>(data.size() >> 8)};
        return r + data;
    };
    std::string txoData = s.substr(txo + 4, at16(s, txo + 2));
    txoData[10] = static_cast<char>(kUnits & 0xFF);
    txoData[11] = static_cast<char>(kUnits >> 8);
    const int cbRuns = (kUnits + 1) * 8;
    txoData[12] = static_cast<char>(cbRuns & 0xFF);
    txoData[13] = static_cast<char>(cbRuns >> 8);
    std::string runs;
    for (int i = 0; i <= kUnits; ++i) {
        const int font = i == kUnits ? 0 : i % 2;
        runs +=
            std::string{static_cast<char>(i & 0xFF), static_cast<char>(i >> 8), static_cast<char>(font), 0};
        runs.append(4, '\0');
    }
    const std::string group = record(0x01B6, txoData) + record(0x003C, '\0' + std::string(kUnits, 'a')) +
                              record(0x003C, runs.substr(0, 8224)) + record(0x003C, runs.substr(8224));
    s.replace(txo, end - txo, group);
    ScratchDir dir;
    writeFile(dir.file("runs.xls"), cf.withStreamReplaced(wb, s));

    auto doc = detail::openDocument(dir.file("runs.xls"));
    ASSERT_EQ(doc->commentText(0, 0), std::string(kUnits, 'a'));
    // "bb" for the first character: the runs after it move by one.
    EXPECT_TRUE(doc->rewriteComment(0, 0, [](std::string_view) { return TextEdits{{0, 1, "bb"}}; }));
    doc->saveAs(dir.file("out.xls"));

    const std::string out = workbookStream(dir.file("out.xls"));
    const std::size_t outTxo = findRecord(out, 0x01B6);
    const std::size_t text = outTxo + 4 + at16(out, outTxo + 2);
    const std::size_t first = text + 4 + at16(out, text + 2);
    EXPECT_EQ(at16(out, first + 2), 8224);
    EXPECT_EQ(at16(out, first + 4 + 8224 + 2), cbRuns - 8224);
    Expected expected;
    expected.texts = {{"S!0,0", "bb" + std::string(kUnits - 1, 'a')}};
    std::vector<std::pair<int, int>> moved{{0, 0}};
    for (int i = 1; i < kUnits; ++i) moved.emplace_back(i + 1, i % 2);
    expected.runs = {{"S!0,0", moved}};
    EXPECT_EQ(independentCheck(dir.file("runs.xls"), dir.file("out.xls"), expected, false), "");
}

// Changed texts are kept apart from one another however many there are, through a megabyte of
// them: each note reads back as the last text it was given.
TEST(BiffWrite, ManyChangesKeepEachNoteItsLastText) {
    const std::string source = fixture("lo-notes.xls");
    auto doc = detail::openDocument(source);
    const std::size_t notes = doc->comments(0).size();
    ASSERT_GE(notes, 2u);
    std::vector<std::string> last(notes);
    for (int i = 0; i < 300; ++i) {
        const std::size_t k = static_cast<std::size_t>(i) % notes;
        last[k] = std::to_string(i) +
                  std::string(3000 + static_cast<std::size_t>(i), static_cast<char>('a' + i % 26));
        if (i % 7 == 0) last[k] += "\u0416";  // some in two bytes a character
        const std::string& text = last[k];
        doc->rewriteComment(0, k, [&](std::string_view now) { return TextEdits{{0, now.size(), text}}; });
    }
    ScratchDir dir;
    doc->saveAs(dir.file("out.xls"));
    auto again = detail::openDocument(dir.file("out.xls"));
    Expected expected;
    const std::string sheet = again->sheet(0).name;
    for (std::size_t k = 0; k < notes; ++k) {
        EXPECT_EQ(again->commentText(0, k), last[k]) << k;
        const detail::CommentPos at = again->comments(0)[k];
        expected.texts[sheet + "!" + std::to_string(at.row - 1) + "," + std::to_string(at.column - 1)] =
            last[k];
    }
    EXPECT_EQ(independentCheck(source, dir.file("out.xls"), expected, false), "");
}

}  // namespace
