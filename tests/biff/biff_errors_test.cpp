// Files the legacy reader must refuse, each with the message users see: encrypted, too old,
// not a workbook, and damaged containers or record streams.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "biff_test_util.h"
#include "spreadsheet/container/cfb/cfb.h"
#include "spreadsheet/document/document.h"
#include "spreadsheet/engine/application.h"
#include "spreadsheet/engine/registry.h"

using namespace spreadsheet;
using namespace biff_test;

namespace {

void rename(std::string& file, const std::string& from, const std::string& to) {
    const std::size_t at = directoryEntry(file, from);
    ASSERT_NE(at, std::string::npos) << from;
    std::fill_n(file.begin() + static_cast<std::ptrdiff_t>(at), 64, '\0');
    for (std::size_t i = 0; i < to.size(); ++i) file[at + 2 * i] = to[i];
    file[at + 64] = static_cast<char>((to.size() + 1) * 2);
}

// The file with its Workbook stream replaced by edit(stream).
std::string withWorkbook(const std::string& file, const std::function<std::string(std::string)>& edit) {
    cfb::CompoundFile cf("x.xls", file);
    const int wb = cf.findRootChild("Workbook");
    return cf.withStreamReplaced(wb, edit(cf.readStream(wb)));
}

std::uint32_t sectorOffset(std::uint32_t s) {
    return (s + 1) * 512;
}

struct BadFile {
    const char* name;
    std::function<std::string()> make;
    std::string message;
};

TEST(BiffErrors, EachDamagedOrUnsupportedFileGetsItsMessage) {
    const std::string small = readFile(fixture("lo-small.xls"));
    const std::size_t workbookEntry = directoryEntry(small, "Workbook");
    ASSERT_NE(workbookEntry, std::string::npos);
    const std::uint32_t workbookStart = get32(small, workbookEntry + 116);
    const std::uint32_t firstFatSector = get32(small, 76);
    const std::string password = "the workbook is password-protected; remove the password and try again";
    const std::string old = "this older binary format is not supported; save it as .xls or .xlsx";
    auto file = [](const char* name) { return [name] { return readFile(fixture(name)); }; };

    const std::vector<BadFile> table = {
        {"filepass.xls", file("filepass.xls"), "filepass.xls: {password}"},
        // Each method of encryption an .xls file can name is password protection to a reader.
        {"xor.xls", file("legacy/xor.xls"), "xor.xls: {password}"},
        {"rc4.xls", file("legacy/rc4.xls"), "rc4.xls: {password}"},
        {"rc4-cryptoapi.xls", file("legacy/rc4-cryptoapi.xls"), "rc4-cryptoapi.xls: {password}"},
        // Older formats by the version of their first BOF record.
        {"excel95.xls", file("excel95.xls"), "excel95.xls: an Excel 5.0/95 workbook: {old}"},
        {"excel5.xls", file("legacy/excel5.xls"), "excel5.xls: an Excel 5.0/95 workbook: {old}"},
        {"excel5-password.xls", file("legacy/excel5-password.xls"),
         "excel5-password.xls: a password-protected Excel 5.0/95 workbook: {old}"},
        {"excel4.xls", file("legacy/excel4.xls"), "excel4.xls: an Excel 4.0 workbook: {old}"},
        {"excel3.xls", file("legacy/excel3.xls"), "excel3.xls: an Excel 3.0 workbook: {old}"},
        {"excel2.xls", file("legacy/excel2.xls"), "excel2.xls: an Excel 2.x workbook: {old}"},
        {"bof5.xls",
         [&] {
             return withWorkbook(small, [](std::string s) {
                 s[4] = 0x00, s[5] = 0x05;  // BOF version 0x0500
                 return s;
             });
         },
         "bof5.xls: an Excel 5.0/95 workbook: {old}"},
        {"bof9.xls",
         [&] {
             return withWorkbook(small, [](std::string s) {
                 s[4] = 0x00, s[5] = 0x09;  // a BOF version no program wrote
                 return s;
             });
         },
         "bof9.xls: Workbook stream, record at 0x0000: BOF record of an unknown version 0x0900"},
        {"package.xlsx",
         [&] {
             std::string f = small;
             rename(f, "Workbook", "EncryptionInfo");
             rename(f,
                    "\x01"
                    "CompObj",
                    "EncryptedPackage");
             return f;
         },
         "package.xlsx: {password}"},
        // Rights-managed (IRM): a binary workbook keeps its content in a DRMContent stream and
        // shows other programs a placeholder Workbook stream; a package keeps its content
        // enciphered without the EncryptionInfo a password would need.
        {"irm.xls",
         [&] {
             std::string f = small;
             rename(f,
                    "\x01"
                    "CompObj",
                    "\x09"
                    "DRMContent");
             return f;
         },
         "irm.xls: the workbook is protected with Information Rights Management (IRM): only its owner's "
         "rights service can open it, not a password"},
        {"irm.xlsx",
         [&] {
             std::string f = small;
             rename(f, "Workbook", "EncryptedPackage");
             return f;
         },
         "irm.xlsx: the workbook is protected with Information Rights Management (IRM): only its owner's "
         "rights service can open it, not a password"},
        {"word.doc",
         [&] {
             std::string f = small;
             rename(f, "Workbook", "WordDocument");
             return f;
         },
         "word.doc: not a workbook: the compound file holds no Workbook stream"},
        {"header.xls", [&] { return small.substr(0, 300); },
         "header.xls: compound file, header: the file is cut short"},
        {"version.xls",
         [&] {
             std::string f = small;
             f[26] = 5;
             return f;
         },
         "version.xls: compound file, header: unsupported version 5 with sector shift 9"},
        {"cut.xls", [&] { return small.substr(0, sectorOffset(workbookStart) + 100); },
         "~cut.xls: compound file, "},
        {"fatloop.xls",
         [&] {
             std::string f = small;
             set32(f, sectorOffset(firstFatSector) + 4 * workbookStart, workbookStart);
             return f;
         },
         "fatloop.xls: compound file, Workbook stream: loop in the sector chain"},
        {"beyond.xls",
         [&] {
             std::string f = small;
             set32(f, workbookEntry + 116, 0x00FFFFF0);
             return f;
         },
         "beyond.xls: compound file, Workbook stream: sector 0xFFFFF0 beyond the end of the file"},
        {"size.xls",
         [&] {
             std::string f = small;
             set32(f, workbookEntry + 120, 0x7FFFFFFF);
             return f;
         },
         "size.xls: compound file, Workbook stream: size beyond the end of the file"},
        {"fatcount.xls",
         [&] {
             std::string f = small;
             set32(f, 44, 0x10000);
             return f;
         },
         "fatcount.xls: compound file, header: FAT sector count beyond the end of the file"},
        {"tree.xls",
         [&] {
             std::string f = small;
             // The Workbook entry's left sibling is the top of the tree again.
             const std::size_t root = directoryEntry(f, "Root Entry");
             set32(f, workbookEntry + 68, get32(f, root + 76));
             return f;
         },
         "tree.xls: compound file, directory: loop in the entry tree"},
        {"record.xls",
         [&] { return withWorkbook(small, [](std::string s) { return s.substr(0, 20 + 4 + 1); }); },
         "record.xls: Workbook stream, record at 0x0014: size beyond the stream"},
        {"noeof.xls", [&] { return withWorkbook(small, [](std::string s) { return s.substr(0, 20); }); },
         "noeof.xls: Workbook stream, record at 0x0014: the workbook globals end without an EOF record"},
        {"garbage.xls",
         [&] { return withWorkbook(small, [](std::string s) { return "\x01\x02\x00\x00" + s; }); },
         "garbage.xls: Workbook stream, record at 0x0000: the stream does not start with a BOF record"},
        {"sheetpos.xls",
         [&] {
             return withWorkbook(small, [](std::string s) {
                 const std::size_t at = s.find(std::string("\x85\x00", 2));
                 set32(s, at + 4, 0x7FFFFFF0);  // lbPlyPos of the first sheet
                 return s;
             });
         },
         "sheetpos.xls: Workbook stream: sheet \"S\" starts beyond the end of the stream (0x7FFFFFF0)"},
    };

    ScratchDir dir;
    for (const BadFile& bad : table) {
        std::string expected = bad.message;
        for (auto [key, text] :
             {std::pair<std::string, std::string>{"{password}", password}, {"{old}", old}}) {
            if (auto at = expected.find(key); at != std::string::npos) expected.replace(at, key.size(), text);
        }
        writeFile(dir.file(bad.name), bad.make());
        try {
            detail::openDocument(dir.file(bad.name));
            ADD_FAILURE() << bad.name << ": opened";
        } catch (const Error& e) {
            if (expected[0] == '~') {  // where a cut file breaks first depends on the layout
                EXPECT_EQ(std::string(e.what()).rfind(expected.substr(1), 0), 0u) << e.what();
                EXPECT_NE(std::string(e.what()).find("beyond the end of the file"), std::string::npos)
                    << e.what();
            } else {
                EXPECT_EQ(std::string(e.what()), expected) << bad.name;
            }
        }
    }
}

// Every prefix of a small workbook fails with an Error that names the file and the place in it
// where the cut shows: the header while it is incomplete, then a sector, the directory or the
// Workbook stream beyond the end of what is left. Nothing is read past the end.
TEST(BiffErrors, TruncatedAtAnyLengthFailsCleanly) {
    const std::string small = readFile(fixture("lo-small.xls"));
    ScratchDir dir;
    for (std::size_t n = 8; n < small.size(); n += 97) {
        writeFile(dir.file("t.xls"), small.substr(0, n));
        try {
            detail::openDocument(dir.file("t.xls"));
            ADD_FAILURE() << "a workbook cut at " << n << " bytes opened";
        } catch (const Error& e) {
            const std::string what = e.what();
            EXPECT_EQ(e.file(), "t.xls") << what;
            if (n < 512) {
                EXPECT_EQ(what, "t.xls: compound file, header: the file is cut short") << n;
            } else {
                EXPECT_TRUE(what.starts_with("t.xls: compound file, ") ||
                            what.starts_with("t.xls: Workbook stream"))
                    << n << ": " << what;
                EXPECT_NE(what.find("beyond the end"), std::string::npos) << n << ": " << what;
            }
        }
    }
}

}  // namespace

namespace {

// Random damage, in the container and in the record stream: opening, reading every comment,
// changing one and saving either work or fail with Error (under the sanitizers: never a read
// or write out of bounds).
TEST(BiffErrors, RandomDamageFailsCleanly) {
    const std::string source = readFile(fixture("gnumeric-notes.xls"));
    cfb::CompoundFile cf("x.xls", source);
    const int wb = cf.findRootChild("Workbook");
    const std::string stream = cf.readStream(wb);
    std::mt19937 rng(20240611);
    ScratchDir dir;
    int opened = 0;
    for (int round = 0; round < 300; ++round) {
        std::string file;
        if (round % 2 == 0) {
            file = source;
            for (int k = 0; k < 4; ++k) {
                // The header, the FAT and directory sectors are near the start and the end.
                const std::size_t at = rng() % 2 ? rng() % 1024 : file.size() - 1 - rng() % 2048;
                file[at] = static_cast<char>(rng());
            }
        } else {
            std::string s = stream;
            for (int k = 0; k < 3; ++k) s[rng() % s.size()] = static_cast<char>(rng());
            file = cf.withStreamReplaced(wb, s);
        }
        writeFile(dir.file("d.xls"), file);
        try {
            auto doc = detail::openDocument(dir.file("d.xls"));
            ++opened;
            for (int sh = 0; sh < doc->sheetCount(); ++sh) {
                for (std::size_t i = 0; i < doc->comments(sh).size(); ++i) {
                    const std::string text = doc->commentText(sh, i);
                    if (i == 0) doc->setCommentText(sh, i, text + " and more");
                }
            }
            doc->saveAs(dir.file("out.xls"));
        } catch (const Error&) {
        }
    }
    EXPECT_GT(opened, 0);
}

}  // namespace

namespace {

// Two BoundSheet8 records naming the same substream: reading works, but rewriting the same
// comment through both sheets would write the records twice, so saving refuses.
TEST(BiffErrors, SheetsSharingASubstreamAreNotRewritten) {
    const std::string source = readFile(fixture("lo-small.xls"));
    cfb::CompoundFile cf("x.xls", source);
    const int wb = cf.findRootChild("Workbook");
    std::string s = cf.readStream(wb);
    std::size_t bound = 0;
    while (!(static_cast<unsigned char>(s[bound]) == 0x85 && s[bound + 1] == 0)) {
        bound +=
            4 + (static_cast<unsigned char>(s[bound + 2]) | static_cast<unsigned char>(s[bound + 3]) << 8);
    }
    const std::size_t size =
        4 + (static_cast<unsigned char>(s[bound + 2]) | static_cast<unsigned char>(s[bound + 3]) << 8);
    s.insert(bound + size, s.substr(bound, size));
    for (std::size_t at : {bound, bound + size})
        set32(s, at + 4, get32(s, at + 4) + static_cast<std::uint32_t>(size));
    ScratchDir dir;
    writeFile(dir.file("twice.xls"), cf.withStreamReplaced(wb, s));

    auto doc = detail::openDocument(dir.file("twice.xls"));
    ASSERT_EQ(doc->sheetCount(), 2);
    EXPECT_EQ(doc->commentText(1, 0), "short");
    doc->setCommentText(0, 0, "one");
    doc->saveAs(dir.file("one.xls"));  // a single change is fine
    EXPECT_EQ(detail::openDocument(dir.file("one.xls"))->commentText(1, 0), "one");
    doc->setCommentText(1, 0, "two");
    try {
        doc->saveAs(dir.file("two.xls"));
        ADD_FAILURE() << "saved";
    } catch (const Error& e) {
        EXPECT_EQ(
            std::string(e.what()).rfind("twice.xls: Workbook stream: two sheets share the records at 0x", 0),
            0u)
            << e.what();
    }
}

}  // namespace
