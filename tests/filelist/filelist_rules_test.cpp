// Rules of the file list that need no window: extensions, paths, the sample record's scrambling,
// name patterns, and the folder walk on real and simulated trees.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "filelist/extension.h"
#include "filelist/textcode.h"
#include "replace/errorreport.h"
#include "replace/filerules.h"
#include "replace/foldersearch.h"
#include "replace/folderwalk.h"
#include "replace/paths.h"
#include "replace/tags.h"
#include "tests/support/recordingreporter.h"
#include "tests/support/tempfolder.h"

namespace fs = std::filesystem;
using filelist::FolderError;

namespace {

using testsupport::RecordingReporter;
using testsupport::Report;

class TempTree : public testsupport::TempFolder {
  public:
    TempTree() : TempFolder("filelist"), root_(TempFolder::path().string()) {}
    // An empty rel gives the root itself with no trailing slash; any other rel is joined with one
    // "/", so path("A/B") is the root followed by "/A/B".
    std::string path(const std::string& rel = "") const { return rel.empty() ? root_ : root_ + "/" + rel; }
    void folder(const std::string& rel) const { fs::create_directories(path(rel)); }
    // Parent folders are created first so that nested names such as "B/D/deep.xlsm" work; each
    // file gets the single byte "x".
    void file(const std::string& rel) const {
        fs::create_directories(fs::path(path(rel)).parent_path());
        std::ofstream(path(rel)) << "x";
    }

  private:
    std::string root_;
};

// The list starts with start plus "/", so an empty start becomes "/". GetSubDirectories2016
// rewrites that list in place, and the list is returned as the walk leaves it. When yields is
// given, the callback passed to FolderWalk counts its calls there.
std::vector<std::string> walk(const std::string& start, RecordingReporter& reporter, int* yields = nullptr,
                              filelist::DirectoryLister& lister = filelist::defaultLister()) {
    std::vector<std::string> folders{start + "/"};
    filelist::FolderWalk w(
        reporter,
        [yields] {
            if (yields) ++*yields;
        },
        lister);
    w.GetSubDirectories2016(folders, true);
    return folders;
}

}  // namespace

// With no dot, the whole path comes back rather than an empty string. A dot in a folder name also
// counts, so "/data/a.b/c" gives "b/c".
TEST(Extension, GetFileExtensionTakesTheTextAfterTheLastDot) {
    struct Case {
        const char* path;
        const char* extension;
    } cases[] = {
        {"/data/Budget.xlsx", "xlsx"},
        {"/data/archive.tar.gz", "gz"},
        {"/data/noextension", "/data/noextension"},
        {"/data/ends.", ""},
        {"/data/a.b/c", "b/c"},
        {".hidden", "hidden"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(filelist::GetFileExtension(c.path), c.extension) << c.path;
}

// An extension is accepted when it appears inside the accepted list, ignoring case. That is why
// "ls", "xl", "s,xlt", "s,f" and even the empty extension of "/d/a." pass, while "xla", "odt" and
// "xlsx " with a trailing blank do not.
TEST(Extension, AcceptanceIsASubstringOfTheAcceptedList) {
    struct Case {
        const char* path;
        bool accepted;
    } cases[] = {
        {"/d/a.xls", true},  {"/d/a.XLSX", true},  {"/d/a.xlsm", true},   {"/d/a.xl", true},
        {"/d/a.ls", true},   {"/d/a.s,xlt", true}, {"/d/a.", true},       {"/d/a.xltm", true},
        {"/d/a.xlsb", true}, {"/d/a.xla", false},  {"/d/a.csv", false},   {"/d/nodot", false},
        {"/d/a.b/c", false}, {"/d/a.XlT", true},   {"/d/a.xlsx ", false}, {"/d/a.txt", false},
        {"/d/a.ods", true},  {"/d/a.FODS", true},  {"/d/a.odt", false},   {"/d/a.s,f", true},
    };
    for (const auto& c : cases) EXPECT_EQ(filelist::HasAcceptedExtension(c.path), c.accepted) << c.path;
}

// Only forward slashes appear in these cases. A leading double is kept, and other pairs collapse
// scanning left to right: "/a///b" becomes "/a//b", because the first two slashes form a pair and
// the third is left as it is.
TEST(Paths, FixPathBackslashesCollapsesPairsAndKeepsALeadingDouble) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/home/u/a.xlsx", "/home/u/a.xlsx"},
        {"/home//u/a.xlsx", "/home/u/a.xlsx"},
        {"//server/share/a.xls", "//server/share/a.xls"},
        {"///x//y", "//x/y"},
        {"/a///b", "/a//b"},  // pairs left to right, without overlap
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(replace::FixPathBackslashes(c.in), c.out) << c.in;
}

// A separator is added only when the folder does not already end in "/", so the root "/" joins to
// "/a.xlsx" and not "//a.xlsx".
TEST(Paths, JoinPathDoesNotDoubleTheRootsSeparator) {
    EXPECT_EQ(filelist::JoinPath("/", "a.xlsx"), "/a.xlsx");
    EXPECT_EQ(filelist::JoinPath("/data", "a.xlsx"), "/data/a.xlsx");
    EXPECT_EQ(filelist::JoinPath("/data/", "a.xlsx"), "/data/a.xlsx");
}

// Each text byte is added to the matching key byte. A sum above 255 wraps by subtracting 255
// rather than 256, which keeps every result between 1 and 255.
TEST(TextCode, KnownValuesAndWrapAround) {
    using filelist::EncodeText;
    // 'a' (97) + 'q' (113) = 210; 0xFF + 'q' = 368 - 255 = 113; 'b' (98) + 'u' (117) = 215.
    EXPECT_EQ(EncodeText("a", "quillbox"), std::string("\xD2"));
    EXPECT_EQ(EncodeText("\xFF", "quillbox"), std::string("q"));
    EXPECT_EQ(EncodeText("ab", "quillbox"), std::string("\xD2\xD7"));
    // The key repeats after eight characters.
    EXPECT_EQ(EncodeText("aaaaaaaaa", "quillbox").substr(8, 1), EncodeText("a", "quillbox"));
    EXPECT_EQ(EncodeText("", "quillbox"), "");
}

// Byte 0 is left out of the round trip. Besides every other byte, the texts include UTF-8 paths
// with Cyrillic, CJK and accented letters, and a "~$" lock-file name.
TEST(TextCode, RoundTripsEveryByteFrom1To255) {
    std::string all;
    for (int b = 1; b <= 255; ++b) all.push_back(static_cast<char>(b));
    const std::string texts[] = {all,
                                 "/opt/vellumark/Samples/Budget.xlsx|/opt/vellumark/Samples/Inventory.xlsm",
                                 "/home/zoë/Проба/表.xls", "~$lock.xlsx"};
    for (const auto& text : texts) {
        std::string enc = filelist::EncodeText(text, filelist::kSampleKey);
        EXPECT_EQ(enc.size(), text.size());
        // Encoding keeps the length and never produces a zero byte, as required by the wrap-around
        // by 255.
        EXPECT_EQ(enc.find('\0'), std::string::npos) << "encoded bytes stay from 1 to 255";
        EXPECT_EQ(filelist::DecodeText(enc, filelist::kSampleKey), text);
    }
    // The optional third argument is a callback that runs once for each byte, so a three-byte text
    // gives three calls.
    int yields = 0;
    filelist::EncodeText("abc", "k", [&] { ++yields; });
    EXPECT_EQ(yields, 3);
}

// The cases show that matching ignores case, including "Ä" against "ä", and that "?" stands for
// exactly one character. They also show that brackets and blanks are literal, that the match must
// reach the end of the name, and that "*.*" takes names with no dot and even the empty name.
TEST(Names, PatternsMatchLikeTheDesktopListing) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.xl*", "Budget.xlsx", true}, {"*.xl*", "BUDGET.XLSX", true}, {"*.xl*", "notes.txt", false},
        {"*.xl*", "a.xl", true},        {"*.xl*", "xlsx", false},       {"*.*", "README", true},
        {"*.*", "a.b.c", true},         {"*.*", ".hidden", true},       {"*.txt", "a.txt.bak", false},
        {"*.txt", "a.TXT", true},       {"*.x?s", "a.xls", true},       {"*.x?s", "a.xs", false},
        {"*.xls", "a.xlsx", false},     {"*.ÄBC", "a.äbc", true},       {"*.[x]", "a.[x]", true},
        {"*.[x]", "a.x", false},        {"*. xls", "a.xls", false},     {"*.*", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(filelist::MatchesPattern(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
    }
}

// Names are rejected for "?", ASCII controls including tab and DEL, C1 controls written in UTF-8,
// and bytes that are not valid UTF-8. Ordinary blanks, non-Latin letters and the no-break space
// pass.
TEST(Names, BadCharactersInFolderNames) {
    EXPECT_FALSE(filelist::HasBadCharacters("Reports 2024"));
    EXPECT_FALSE(filelist::HasBadCharacters("Проба-表"));
    EXPECT_TRUE(filelist::HasBadCharacters("what?"));
    EXPECT_TRUE(filelist::HasBadCharacters("tab\there"));
    EXPECT_TRUE(filelist::HasBadCharacters("del\x7f"));
    EXPECT_TRUE(filelist::HasBadCharacters("c1\xc2\x85"));     // U+0085, a C1 control
    EXPECT_TRUE(filelist::HasBadCharacters("latin1-\xe9"));    // not UTF-8
    EXPECT_FALSE(filelist::HasBadCharacters("\xc2\xa0nbsp"));  // U+00A0 is fine
}

// Only entries that are files, or links to files, and that match the pattern are listed. The order
// is by byte: "." (0x2E) sorts before "A" (0x41), "A" before "b", and "~" (0x7E) comes last. The
// folder, the dangling link, the FIFO and notes.txt are left out.
TEST(Listing, FilesOnlyMatchingInSortedOrder) {
    TempTree t;
    t.file("b.xlsx");
    t.file("A.XLS");
    t.file("notes.txt");
    t.file(".hidden.xlsm");
    t.file("~$lock.xlsx");
    t.folder("folder.xlsx");
    EXPECT_EQ(::symlink((t.path("b.xlsx")).c_str(), t.path("link.xlsx").c_str()), 0);
    EXPECT_EQ(::symlink("/nonexistent/target", t.path("dangling.xlsx").c_str()), 0);
    ::mkfifo(t.path("pipe.xlsx").c_str(), 0644);
    auto names = filelist::ListFilesInFolder(t.path(), "*.xl*");
    EXPECT_EQ(names,
              (std::vector<std::string>{".hidden.xlsm", "A.XLS", "b.xlsx", "link.xlsx", "~$lock.xlsx"}));
    // With "*.*", six names come back: the five above plus notes.txt. A trailing "/" on the folder
    // is accepted.
    EXPECT_EQ(filelist::ListFilesInFolder(t.path() + "/", "*.*").size(), 6u);
    // A folder that does not exist gives an empty list rather than a failure.
    EXPECT_TRUE(filelist::ListFilesInFolder(t.path("missing"), "*.*").empty());
    // IsExistingFile rejects a FIFO and a folder, while FileExists accepts the folder.
    EXPECT_FALSE(filelist::IsExistingFile(t.path("pipe.xlsx")));
    EXPECT_FALSE(filelist::IsExistingFile(t.path("folder.xlsx")));
    EXPECT_TRUE(filelist::FileExists(t.path("folder.xlsx")));
}

// Every child of A comes before any grandchild. Within a level, entries are grouped by parent and
// sorted by name, so B's D and F come before C's E, even though F was created after E.
TEST(Walk, LevelOrderGroupedByParent) {
    TempTree t;
    t.folder("A/B/D");
    t.folder("A/C/E");
    t.folder("A/B/F");
    RecordingReporter r;
    int yields = 0;
    auto folders = walk(t.path("A"), r, &yields);
    std::string a = t.path("A");
    EXPECT_EQ(folders, (std::vector<std::string>{a + "/", a + "/B/", a + "/C/", a + "/B/D/", a + "/B/F/",
                                                 a + "/C/E/"}));
    EXPECT_TRUE(r.reports.empty());
    EXPECT_GT(yields, 0);
}

// Links are not followed, so the "loop" back to A cannot make the walk endless, and "out" is not
// listed either.
TEST(Walk, SymbolicLinksToFoldersAreNeitherEnteredNorListed) {
    TempTree t;
    t.folder("A/B");
    t.folder("Outside/Deep");
    EXPECT_EQ(::symlink(t.path("A").c_str(), t.path("A/B/loop").c_str()), 0);  // a cycle
    EXPECT_EQ(::symlink(t.path("Outside").c_str(), t.path("A/out").c_str()), 0);
    RecordingReporter r;
    auto folders = walk(t.path("A"), r);
    EXPECT_EQ(folders, (std::vector<std::string>{t.path("A") + "/", t.path("A/B") + "/"}));
    EXPECT_TRUE(r.reports.empty());
}

// When the chosen start is itself a link, it stays in the list, but Real/Sub below it is not
// reached.
TEST(Walk, AChosenLinkListsItsOwnFilesButNothingBelow) {
    TempTree t;
    t.folder("Real/Sub");
    EXPECT_EQ(::symlink(t.path("Real").c_str(), t.path("Link").c_str()), 0);
    RecordingReporter r;
    EXPECT_EQ(walk(t.path("Link"), r), (std::vector<std::string>{t.path("Link") + "/"}));
}

// A folder whose name holds "?" or a control byte is dropped together with everything beneath it,
// such as "what?/below".
TEST(Walk, FoldersWithBadNamesAreSkipped) {
    TempTree t;
    t.folder("A/ok");
    t.folder("A/what?");
    t.folder("A/ctl\x01");
    t.folder("A/what?/below");
    RecordingReporter r;
    EXPECT_EQ(walk(t.path("A"), r), (std::vector<std::string>{t.path("A") + "/", t.path("A/ok") + "/"}));
}

// Mode 0 makes Locked unreadable to an ordinary user, so Locked and Inner are dropped and Open is
// kept.
TEST(Walk, AnUnreadableFolderIsDroppedSilently) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder; the simulated lister covers this";
    TempTree t;
    t.folder("A/Locked/Inner");
    t.folder("A/Open");
    ::chmod(t.path("A/Locked").c_str(), 0);
    RecordingReporter r;
    auto folders = walk(t.path("A"), r);
    EXPECT_EQ(folders, (std::vector<std::string>{t.path("A") + "/", t.path("A/Open") + "/"}));
    EXPECT_TRUE(r.reports.empty());
}

namespace {

// A tree in memory. Folders end in "/"; a folder in `denied` cannot be read, one in `broken`
// fails with another error.
class FakeLister : public filelist::DirectoryLister {
  public:
    // Keys end in "/". A folder that is not a key makes tree.at throw std::out_of_range.
    std::map<std::string, std::vector<std::string>> tree;  // folder -> entries
    // Folder paths are normalised by slash before lookup, but files are compared exactly as given.
    // In entries, the checks run in this order: denied, then vanished, then broken.
    std::set<std::string> files, links, denied, broken, vanished;
    std::vector<std::string> entries(const std::string& folder) override {
        std::string f = slash(folder);
        if (denied.count(f))
            throw FolderError(FolderError::Kind::PermissionDenied, "Permission denied: " + f);
        if (vanished.count(f))
            throw FolderError(FolderError::Kind::NotFound, "No such file or directory: " + f);
        if (broken.count(f)) throw FolderError(FolderError::Kind::Other, "Input/output error: " + f);
        return tree.at(f);
    }
    bool isFolder(const std::string& path) override { return tree.count(slash(path)) > 0; }
    bool isLink(const std::string& path) override { return links.count(slash(path)) > 0; }
    bool isExistingFile(const std::string& path) override { return files.count(path) > 0; }

  private:
    // Appends "/" unless one is already there, so an empty path becomes "/".
    static std::string slash(std::string p) {
        if (p.empty() || p.back() != '/') p.push_back('/');
        return p;
    }
};

}  // namespace

// B and D each have one sub-folder, so the result shows whether a failed listing also hides what
// lies below.
TEST(Walk, FoldersThatCannotBeReadAreDroppedAndOthersKept) {
    FakeLister l;
    l.tree = {{"/A/", {"B", "C", "D"}}, {"/A/B/", {"X"}}, {"/A/B/X/", {}}, {"/A/C/", {}},
              {"/A/D/", {"Y"}},         {"/A/D/Y/", {}}};
    l.denied = {"/A/B/"};
    l.broken = {"/A/D/"};
    RecordingReporter r;
    auto folders = walk("/A", r, nullptr, l);
    // B is dropped (permission); D's listing failed for another reason, so D stays but its
    // sub-folders are not listed. No message in either case.
    EXPECT_EQ(folders, (std::vector<std::string>{"/A/", "/A/C/", "/A/D/"}));
    EXPECT_TRUE(r.reports.empty());
}

// A NotFound error on the chosen folder itself removes it, which leaves the list empty.
TEST(Walk, AChosenFolderThatCannotBeReadIsRemoved) {
    FakeLister l;
    l.tree = {{"/A/", {}}};
    l.vanished = {"/A/"};
    RecordingReporter r;
    EXPECT_TRUE(walk("/A", r, nullptr, l).empty());
    EXPECT_TRUE(r.reports.empty());
}

// The empty start becomes "/" in walk. "/nowhere" is not a folder of the tree: it stays as given
// and is not entered.
TEST(Walk, TheRootIsEnteredAndAMissingStartIsPassedOver) {
    FakeLister l;
    l.tree = {{"/", {"home"}}, {"/home/", {}}};
    l.links = {"/"};  // even a root that looks like a link is entered
    RecordingReporter r;
    EXPECT_EQ(walk("", r, nullptr, l), (std::vector<std::string>{"/", "/home/"}));
    EXPECT_EQ(walk("/nowhere", r, nullptr, l), (std::vector<std::string>{"/nowhere/"}));
    EXPECT_TRUE(r.reports.empty());
}

// One walk order for both front ends: the command line's lazy search gives the files in the order
// the window's folder walk and listing give them, level by level; the two rules differ only in
// which names they take (the window's also enters no folder whose name holds a "?").
TEST(FolderSearch, TakesFilesInTheFolderWalksOrderByItsRule) {
    TempTree t;
    for (const char* f : {"b.xlsx", "A.xls", "notes.txt", "~$b.xlsx", "B/d.ods", "B/D/deep.xlsm", "c/e.XLSX",
                          "c/e.xlsx.bak", "B/c.xl", "odd?name/f.xlsx"})
        t.file(f);
    // The link to B is followed by neither rule, so B's files appear only once.
    fs::create_directory_symlink(t.path("B"), t.path("link"));

    // Results are pulled from next until it returns nothing, each without a problem. The root and
    // its "/" are cut off each path to leave a relative one.
    auto search = [&](const filelist::FileRule& rule) {
        std::vector<std::string> found;
        filelist::FolderSearch s(t.path(), rule);
        while (auto f = s.next()) {
            EXPECT_EQ(f->problem, "");
            found.push_back(f->path.substr(t.path().size() + 1));
        }
        return found;
    };
    // This walk uses no yield callback and lets the rule decide which folders to enter. Each
    // listed folder's matching files are then joined to it in listing order.
    auto walk = [&](const filelist::FileRule& rule) {
        RecordingReporter reporter;
        std::vector<std::string> folders{t.path() + "/"};
        filelist::FolderWalk w(reporter, {});
        w.enterFoldersBy(&rule);
        w.GetSubDirectories2016(folders, true);
        std::vector<std::string> found;
        for (const std::string& folder : folders) {
            for (const std::string& name : filelist::ListFilesInFolder(folder, rule))
                found.push_back(filelist::JoinPath(folder, name).substr(t.path().size() + 1));
        }
        return found;
    };
    // The workbook rule takes ".ods" files and files under "odd?name", and drops "~$b.xlsx",
    // "c.xl" and "e.xlsx.bak". Level-one folders come in byte order: "B", then "c", then
    // "odd?name".
    const filelist::WorkbookExtensionRule workbooks;
    EXPECT_EQ(search(workbooks), (std::vector<std::string>{"A.xls", "b.xlsx", "B/d.ods", "c/e.XLSX",
                                                           "odd?name/f.xlsx", "B/D/deep.xlsm"}));
    // The pattern rule takes "c.xl" and "e.xlsx.bak" but drops "~$b.xlsx" and skips "odd?name",
    // unlike the plain-pattern listing above, which kept "~$lock.xlsx".
    const filelist::PatternRule pattern("*.xl*");
    EXPECT_EQ(search(pattern), (std::vector<std::string>{"A.xls", "b.xlsx", "B/c.xl", "c/e.XLSX",
                                                         "c/e.xlsx.bak", "B/D/deep.xlsm"}));
    EXPECT_EQ(search(pattern), walk(pattern));
    EXPECT_EQ(search(workbooks), walk(workbooks));
}
