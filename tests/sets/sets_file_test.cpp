// Reading, decoding, parsing and writing sets files, and the ordinary-file test of the Load
// Sets dialog.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <string>
#include <vector>

#include "replace/setsfile.h"
#include "tests/support/files.h"
#include "tests/support/tempfolder.h"

namespace fs = std::filesystem;
using sets::FindReplaceSet;
using Sets = std::vector<FindReplaceSet>;

namespace {

class TempDir : public testsupport::TempFolder {
  public:
    TempDir() : TempFolder("sets-test") {}
};

using testsupport::readFile;

// UTF-16LE bytes of an ASCII-or-BMP text given as UTF-16 code units.
std::string utf16le(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

// The same as utf16le with the high byte first.
std::string utf16be(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c >> 8));
        out.push_back(static_cast<char>(c & 0xFF));
    }
    return out;
}

struct FileCase {
    const char* name;
    std::string bytes;
    std::string separator;
    Sets expected;
};

// Expected result shared by the cases whose file holds these two pairs.
const Sets kHiTop = {{"hi", "hello"}, {"top", "summit"}};

}  // namespace

// Each file is written to disk and goes through ReadFileText and the parser, as Load does.
TEST(SetsFileReading, TableOfFiles) {
    // Here a lone \r is dropped ("h\ri" gives "hi"), pieces after the second are dropped
    // ("a::b::c" gives a and b), and "not-> this" lacks "-->" and is skipped. A lone \xFE is not a
    // UTF-16BE mark, since that needs \xFE\xFF.
    const std::vector<FileCase> cases = {
        {"crlf", "hi::hello\r\ntop::summit\r\n", "::", kHiTop},
        {"lf only", "hi::hello\ntop::summit\n", "::", kHiTop},
        {"no final line end", "hi::hello\r\ntop::summit", "::", kHiTop},
        {"cr inside a line dropped", "h\ri::hel\rlo\r\ntop::summit", "::", kHiTop},
        {"blank and separator-less lines skipped",
         "\r\nhi::hello\r\n\r\njust text\r\n   \r\ntop::summit\r\n\r\n", "::", kHiTop},
        {"extra pieces dropped", "a::b::c\r\n", "::", {{"a", "b"}}},
        {"empty find", "::x\r\n", "::", {{"", "x"}}},
        {"empty replace", "x::\r\n", "::", {{"x", ""}}},
        {"separator alone", "::\r\n", "::", {{"", ""}}},
        {"blanks kept", " a :: b \r\n", "::", {{" a ", " b "}}},
        {"comma", "hi,hello\r\ndorvin,dorv\r\n", ",", {{"hi", "hello"}, {"dorvin", "dorv"}}},
        {"multi-character separator",
         "hi-->hello\r\nnot-> this\r\na-->b-->c\r\n",
         "-->",
         {{"hi", "hello"}, {"a", "b"}}},
        {"separator is case-sensitive", "axb\r\naXb\r\n", "X", {{"a", "b"}}},
        {"colons with comma separator", "hi::hello\r\n", ",", {}},
        {"duplicates kept", "a::b\na::b\n", "::", {{"a", "b"}, {"a", "b"}}},
        {"utf-16le with bom",
         "\xFF\xFE" + utf16le(u"hi::hello\r\n\u00e9t\u00e9::\u00e0\u00e9\u4e2d\r\n"),
         "::",
         {{"hi", "hello"}, {"\xC3\xA9t\xC3\xA9", "\xC3\xA0\xC3\xA9\xE4\xB8\xAD"}}},
        {"utf-16be with bom", "\xFE\xFF" + utf16be(u"hi::hello\r\n"), "::", {{"hi", "hello"}}},
        {"utf-16le surrogate pair",
         "\xFF\xFE" + utf16le(u"\U0001F600::x"),
         "::",
         {{"\xF0\x9F\x98\x80", "x"}}},
        {"utf-8 with bom", "\xEF\xBB\xBFhi::hello\r\n", "::", {{"hi", "hello"}}},
        {"utf-8 without bom", "\xCE\xB1\xCE\xB2::\xD0\xB6\r\n", "::", {{"\xCE\xB1\xCE\xB2", "\xD0\xB6"}}},
        {"windows-1252 bytes",
         "caf\xE9::\x80 \x93q\x94\r\n",
         "::",
         {{"caf\xC3\xA9", "\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D"}}},
        {"windows-1252 starting with thorn", "\xFE::y\r\n", "::", {{"\xC3\xBE", "y"}}},
        {"empty file", "", "::", {}},
        {"empty file with blank separator", "", " ", {}},
        {"empty file with letter separator", "", "e", {}},
    };
    TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own file name, so one case's bytes never stay behind for the next.
        std::string path = dir.write("case" + std::to_string(n++) + ".txt", c.bytes);
        EXPECT_EQ(sets::ParseSetsText(sets::ReadFileText(path), c.separator), c.expected);
    }
}

// A byte order mark alone decodes to empty text.
TEST(SetsFileReading, ByteOrderMarksAreDropped) {
    EXPECT_EQ(sets::DecodeSetsFileBytes("\xFF\xFE" + utf16le(u"a")), "a");
    EXPECT_EQ(sets::DecodeSetsFileBytes("\xFE\xFF" + utf16be(u"a")), "a");
    EXPECT_EQ(sets::DecodeSetsFileBytes("\xEF\xBB\xBF"
                                        "a"),
              "a");
    EXPECT_EQ(sets::DecodeSetsFileBytes("\xEF\xBB\xBF"), "");
    EXPECT_EQ(sets::DecodeSetsFileBytes("\xFF\xFE"), "");
    // A broken UTF-16 tail shows as a replacement character rather than vanishing.
    EXPECT_EQ(sets::DecodeSetsFileBytes(std::string("\xFF\xFE"
                                                    "a\0b",
                                                    5)),
              "a\xEF\xBF\xBD");
    // A high surrogate with no low one after it decodes to U+FFFD, and the following x is kept.
    EXPECT_EQ(sets::DecodeSetsFileBytes("\xFF\xFE" + utf16le(u"\xD800x")), "\xEF\xBF\xBDx");
}

TEST(SetsFileReading, Windows1252UnassignedBytesKeepTheirCodePoints) {
    // The five bytes Windows-1252 leaves unassigned map to U+0081, U+008D and so on, each written
    // as two UTF-8 bytes beginning with C2.
    EXPECT_EQ(sets::DecodeSetsFileBytes("\x81\x8D\x8F\x90\x9D"), "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D");
    // Overlong and surrogate encodings are not UTF-8: the whole text is taken as Windows-1252.
    EXPECT_EQ(sets::DecodeSetsFileBytes("\xC0\xAF"), "\xC3\x80\xC2\xAF");
    EXPECT_EQ(sets::DecodeSetsFileBytes("\xED\xA0\x80"), "\xC3\xAD\xC2\xA0\xE2\x82\xAC");
    // A UTF-8 sequence cut at the end of the file is not UTF-8 either.
    EXPECT_EQ(sets::DecodeSetsFileBytes("a\xC3"), "a\xC3\x83");
}

TEST(SetsFileReading, MissingFileGivesEmptyTextAndUnreadableFilesFail) {
    TempDir dir;
    // A missing file gives empty text, so the parser then gives no sets.
    EXPECT_EQ(sets::ReadFileText(dir.file("missing.txt")), "");
    try {
        // A folder must throw, and the message must contain its path.
        sets::ReadFileText(dir.path().string());
        FAIL() << "a folder must not read as a file";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(dir.path().string()), std::string::npos) << e.what();
    }
    // A regular file whose reading fails even for root.
    if (fs::is_regular_file("/proc/self/mem")) {
        // Reading this file fails, and the failure must surface as runtime_error.
        EXPECT_THROW(sets::ReadFileText("/proc/self/mem"), std::runtime_error);
    }
}

TEST(SetsFileReading, SplitLines) {
    // Splitting "" gives one empty line, and a final \n gives a trailing empty element; a lone \r
    // is removed, not treated as a line end.
    EXPECT_EQ(sets::SplitSetsLines(""), std::vector<std::string>({""}));
    EXPECT_EQ(sets::SplitSetsLines("a\r\nb\n"), std::vector<std::string>({"a", "b", ""}));
    EXPECT_EQ(sets::SplitSetsLines("a\rb"), std::vector<std::string>({"ab"}));
    // An empty separator matches nothing, so no line parses.
    EXPECT_FALSE(sets::ParseSetsLine("a::b", ""));
}

TEST(SetsFileWriting, FormatAndWrite) {
    TempDir dir;
    const Sets sets = {{"a", "b"}, {"", ""}, {"\xCE\xB1\xE4\xB8\xAD", " x "}};
    // Every pair, the last included, ends with \r\n and is joined by "::"; blanks and UTF-8 bytes
    // are written as they are.
    const std::string expected = "a::b\r\n::\r\n\xCE\xB1\xE4\xB8\xAD:: x \r\n";
    EXPECT_EQ(sets::FormatSetsFile(sets), expected);
    sets::WriteSetsFile(dir.file("out.txt"), sets);
    EXPECT_EQ(readFile(dir.file("out.txt")), expected);
    // The written file reads back to the same sets.
    EXPECT_EQ(sets::ParseSetsText(sets::ReadFileText(dir.file("out.txt")), "::"), sets);

    // An existing longer file is cut to the new content; an empty list gives zero bytes.
    sets::WriteSetsFile(dir.file("out.txt"), {});
    // The longer old file is truncated, not overwritten only at its start.
    EXPECT_EQ(fs::file_size(dir.file("out.txt")), 0u);
}

TEST(SetsFileWriting, FindTextWithSeparatorReadsBackCut) {
    TempDir dir;
    // The find text is written with its "::" unchanged, so on reading, "b" becomes the replacement
    // and "c" is dropped as an extra piece.
    sets::WriteSetsFile(dir.file("out.txt"), {{"a::b", "c"}});
    EXPECT_EQ(sets::ParseSetsText(sets::ReadFileText(dir.file("out.txt")), "::"), Sets({{"a", "b"}}));
}

TEST(SetsFileWriting, FailuresNameTheFileAndKeepWrittenLines) {
    TempDir dir;
    // The parent folder does not exist, so opening for writing fails, and the message must name
    // this path.
    const std::string inMissingFolder = dir.file("no-such-folder/out.txt");
    try {
        sets::WriteSetsFile(inMissingFolder, {{"a", "b"}});
        FAIL() << "writing into a missing folder must fail";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(inMissingFolder), std::string::npos) << e.what();
    }
    // A folder as the target also throws.
    EXPECT_THROW(sets::WriteSetsFile(dir.path().string(), {{"a", "b"}}), std::runtime_error);

    // /dev/full accepts the open and fails every write: the failure comes out, and nothing hangs.
    if (fs::exists("/dev/full")) {
        // The open succeeds and each write fails, and WriteSetsFile must throw rather than retry
        // forever.
        EXPECT_THROW(sets::WriteSetsFile("/dev/full", {{"a", "b"}, {"c", "d"}}), std::runtime_error);
    }
}

// A write that fails half-way (here: the file size limit) comes out as a failure, and what was
// written before it stays in the file.
TEST(SetsFileWriting, FailureHalfWayKeepsTheWrittenLines) {
    TempDir dir;
    const std::string path = dir.file("limited.txt");
    // The size limit is set in a forked child so it does not affect the test process; the child
    // reports through its exit code.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ignoring SIGXFSZ turns a write past the limit into a write error instead of killing the
        // child.
        std::signal(SIGXFSZ, SIG_IGN);
        // With a 10-byte limit, "ab::c\r\n" (7 bytes) fits and only "de:" (3 more) of the second
        // line does.
        rlimit limit{10, 10};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            sets::WriteSetsFile(path, {{"ab", "c"}, {"de", "f"}, {"gh", "i"}});
        } catch (const std::runtime_error&) {
            ::_exit(0);
        }
        ::_exit(1);
    }
    // Exit code 0 means WriteSetsFile threw; 1 means it returned without error.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write did not come out as a failure";
    // The 10 bytes written before the limit are kept.
    EXPECT_EQ(readFile(path), "ab::c\r\nde:");
}

// The file, a symlink to it, a hidden file, a folder and a named pipe all have .txt names, so only
// the file type decides.
TEST(SetsFileOrdinary, WhatCountsAsAnOrdinaryFile) {
    TempDir dir;
    const std::string plain = dir.write("sets.txt", "a::b");
    dir.write(".hidden.txt", "a::b");
    dir.write("other.txt", "a::b");
    fs::create_directory(dir.path() / "folder.txt");
    fs::create_symlink(plain, dir.path() / "link.txt");
    ::mkfifo(dir.file("pipe.txt").c_str(), 0600);
    const std::string d = dir.path().string() + "/";

    struct Case {
        std::string typed;
        std::optional<std::string> found;
    };
    // Regular files and links to them are found; hidden files, folders, pipes, a trailing slash or
    // blank and an empty name are not. For "*.txt", name order puts folder.txt first, but the
    // first ordinary match is link.txt, ahead of other.txt, pipe.txt and sets.txt.
    const std::vector<Case> cases = {
        {d + "sets.txt", d + "sets.txt"},
        {d + "link.txt", d + "link.txt"},
        {d + "missing.txt", std::nullopt},
        {d + ".hidden.txt", std::nullopt},
        {d + "folder.txt", std::nullopt},
        {d + "pipe.txt", std::nullopt},
        {d + "folder.txt/", std::nullopt},
        {d + "sets.txt ", std::nullopt},  // as typed: the trailing blank is part of the name
        {"", std::nullopt},
        // Wildcards: the first ordinary match in name order; hidden files, folders and pipes never match.
        {d + "*.txt", d + "link.txt"},
        {d + "s?ts.txt", d + "sets.txt"},
        {d + "[o]*", d + "other.txt"},
        {d + "*hidden*", std::nullopt},
        {d + "fold*", std::nullopt},
        {d + "pip?.txt", std::nullopt},
        {d + "nothing*", std::nullopt},
        {d + "no-such-folder/*.txt", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(sets::FindOrdinaryFile(c.typed), c.found);
    }
}
