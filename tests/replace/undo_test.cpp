// Backups, the run journal and undo, on plain files written as a run writes its results.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "replace/backup.h"
#include "replace/errorreport.h"
#include "replace/fsops.h"
#include "replace/journal.h"
#include "replace/undo.h"
#include "spreadsheet/io/fileio.h"
#include "tests/support/files.h"
#include "tests/support/tempfolder.h"

namespace {

namespace fs = std::filesystem;
using replace::BackupPolicy;
using replace::BackupStyle;
using replace::UndoOutcome;
using testsupport::readFile;
using testsupport::TempFolder;

// What a test compares of a file: its bytes, permission bits and time of last change.
struct FileState {
    std::string bytes;
    mode_t mode = 0;
    struct timespec mtime {};
    // timespec is a plain C struct without operator==, so seconds and nanoseconds are compared one
    // by one; a restore that keeps the second but loses the nanoseconds counts as different.
    bool operator==(const FileState& o) const {
        return bytes == o.bytes && mode == o.mode && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

// Prints the size and at most the first 20 bytes, so a failure on the 200000-byte files in these
// tests stays readable; the mode is shown in octal, as in 0640.
std::ostream& operator<<(std::ostream& out, const FileState& s) {
    return out << "{" << s.bytes.size() << " bytes \"" << s.bytes.substr(0, 20) << "\", mode " << std::oct
               << s.mode << std::dec << ", mtime " << s.mtime.tv_sec << "." << s.mtime.tv_nsec << "}";
}

// lstat describes a symbolic link itself rather than its target. A path that cannot be stat'ed
// gives nullopt, so a deleted result compares unequal to any state it had.
std::optional<FileState> stateOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits, so only what chmod sets is compared.
    return FileState{readFile(path), static_cast<mode_t>(st.st_mode & 07777), st.st_mtim};
}

// An original as a user left it: own bytes, permissions and a time well in the past.
std::string original(const TempFolder& folder, const std::string& name, const std::string& bytes,
                     mode_t mode = 0640) {
    const std::string path = folder.write(name, bytes);
    ::chmod(path.c_str(), mode);
    // utimensat takes the access time first and the modification time second. Fixed nanoseconds
    // far in the past mean a backup or put-back that does not carry the times over is seen at
    // once, since a fresh write gets the current time.
    const struct timespec times[2] = {{1500000000, 123456789}, {1500000000, 987654321}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
}

// The run's save: an atomic write of new bytes, as the engine saves a result.
void runSave(replace::JournalWriter& journal, const std::string& path, const std::string& bytes) {
    // The write is handed to the journal as a callable, so the journal runs its own steps around
    // the write; a callable that throws passes the exception out, as the failed-save test shows.
    journal.save(path, [&] {
        // The result is written through a sink callback in one call, so the file holds "result A"
        // and not a mix with the original.
        spreadsheet::detail::writeFileAtomically(
            path, fs::path(path).filename().string(),
            [&](const spreadsheet::detail::ByteSink& sink) { sink(bytes); });
    });
}

// Keys are bare file names, so expected tables need not know the temporary folder; two items with
// the same name would collapse to the later one.
std::map<std::string, UndoOutcome> outcomes(const replace::UndoReport& report) {
    std::map<std::string, UndoOutcome> byName;
    for (const auto& item : report.items) byName[fs::path(item.path).filename().string()] = item.outcome;
    return byName;
}

// Any file a backup, journal or temporary write adds or leaves behind shows up as a new name in
// this set.
std::set<std::string> namesIn(const TempFolder& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder.path())) names.insert(e.path().filename().string());
    return names;
}

// ---- backups ----

TEST(ReplaceBackup, NamesFollowGnuNumbering) {
    // One backup-naming case: the style and suffix, the names already beside Book.xlsx, and the
    // name the next backup should get.
    struct Case {
        const char* name;
        BackupStyle style;
        std::string suffix;
        std::vector<std::string> present;  // beside Book.xlsx
        std::string expected;
    };
    // For "numbers, not text order", ~9~ and ~10~ give ~11~: compared as text "9" would sort after
    // "10". In the next case ~x~, ~01~, ~~ and another file's ~5~ are not counted, so the first
    // number, ~1~, is used.
    const std::vector<Case> cases = {
        {"simple", BackupStyle::Simple, "~", {}, "Book.xlsx~"},
        {"simple with a suffix", BackupStyle::Simple, ".orig", {"Book.xlsx~"}, "Book.xlsx.orig"},
        {"simple replaces its older backup", BackupStyle::Simple, "~", {"Book.xlsx~"}, "Book.xlsx~"},
        {"first numbered", BackupStyle::Numbered, "~", {"Book.xlsx~"}, "Book.xlsx.~1~"},
        {"one more than the highest",
         BackupStyle::Numbered,
         "~",
         {"Book.xlsx.~1~", "Book.xlsx.~3~"},
         "Book.xlsx.~4~"},
        {"numbers, not text order",
         BackupStyle::Numbered,
         "~",
         {"Book.xlsx.~9~", "Book.xlsx.~10~"},
         "Book.xlsx.~11~"},
        {"no number, a leading zero, another file's",
         BackupStyle::Numbered,
         "~",
         {"Book.xlsx.~x~", "Book.xlsx.~01~", "Other.xlsx.~5~", "Book.xlsx.~~"},
         "Book.xlsx.~1~"},
        {"existing without numbered ones", BackupStyle::Existing, "~", {"Book.xlsx~"}, "Book.xlsx~"},
        {"existing with numbered ones", BackupStyle::Existing, "~", {"Book.xlsx.~2~"}, "Book.xlsx.~3~"},
        {"none", BackupStyle::None, "~", {}, ""},
    };
    // A fresh folder per case keeps names left by one case out of the next one's count.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string book = folder.write("Book.xlsx", "x");
        for (const std::string& p : c.present) folder.write(p, "old");
        const std::string name = replace::backupName(book, {c.style, c.suffix});
        // The None style gives an empty name, which is compared as "" rather than through
        // filename().
        EXPECT_EQ(name.empty() ? "" : fs::path(name).filename().string(), c.expected);
    }
}

// Besides the style names, "never", "t" and "nil" are accepted as aliases; the match is
// case-sensitive, so "Numbered" and "" give no style.
TEST(ReplaceBackup, StylesAreParsedAsGnuToolsTakeThem) {
    EXPECT_EQ(replace::parseBackupStyle("simple"), BackupStyle::Simple);
    EXPECT_EQ(replace::parseBackupStyle("never"), BackupStyle::Simple);
    EXPECT_EQ(replace::parseBackupStyle("numbered"), BackupStyle::Numbered);
    EXPECT_EQ(replace::parseBackupStyle("t"), BackupStyle::Numbered);
    EXPECT_EQ(replace::parseBackupStyle("existing"), BackupStyle::Existing);
    EXPECT_EQ(replace::parseBackupStyle("nil"), BackupStyle::Existing);
    EXPECT_EQ(replace::parseBackupStyle("Numbered"), std::nullopt);
    EXPECT_EQ(replace::parseBackupStyle(""), std::nullopt);
}

// A backup, linked or copied, is the original: bytes, permissions and times.
TEST(ReplaceBackup, LinkAndCopyKeepTheOriginal) {
    // Both ways of making a backup, a hard link and a copy, must give the same result.
    for (bool link : {true, false}) {
        SCOPED_TRACE(link ? "linked" : "copied");
        TempFolder folder;
        const std::string book = original(folder, "Book.xlsx", std::string(200000, 'b'), 0604);
        const auto before = stateOf(book);
        // The third field chooses linking (true) or copying (false).
        BackupPolicy policy{BackupStyle::Numbered, "~", link};
        // Two backups in a row: the first takes ~1~, and because it now exists the second takes
        // ~2~.
        const std::string first = replace::makeBackup(book, policy);
        const std::string second = replace::makeBackup(book, policy);
        EXPECT_EQ(fs::path(first).filename(), "Book.xlsx.~1~");
        EXPECT_EQ(fs::path(second).filename(), "Book.xlsx.~2~");
        // The backup must match the original's bytes, mode 0604 and both nanosecond fields of its
        // modification time, so a copy has to carry the times over.
        EXPECT_EQ(stateOf(first), before);
        EXPECT_EQ(stateOf(second), before);
        EXPECT_EQ(namesIn(folder), (std::set<std::string>{"Book.xlsx", "Book.xlsx.~1~", "Book.xlsx.~2~"}))
            << "no temporary file is left";
    }
}

// ---- run, undo, undo of the undo ----

struct Scenario {
    // Scenario name, used in SCOPED_TRACE.
    const char* name;
    BackupPolicy backups;
    // Applied after the run, before the undo.
    std::function<void(const TempFolder&)> afterRun;
    // The undo outcome expected for each of A, B and C, keyed by file name.
    std::map<std::string, UndoOutcome> expected;
};

// A run over three originals and one new result: A and B replaced, C made where there was none.
TEST(ReplaceUndo, RunThenUndoTable) {
    // none is value-initialised; the "no backups" case expects it to make no backups, giving
    // NoBackup for the replaced files.
    const BackupPolicy numbered{BackupStyle::Numbered}, simple{BackupStyle::Simple}, none{};
    // C is new in every case and so is expected to be Removed unless it was changed after the run;
    // a result edited or deleted after the run gives Changed, and a deleted or rewritten backup
    // gives BackupMissing or BackupChanged.
    const std::vector<Scenario> cases = {
        {"numbered backups",
         numbered,
         {},
         {{"A.xlsx", UndoOutcome::PutBack},
          {"B.xlsx", UndoOutcome::PutBack},
          {"C.xlsx", UndoOutcome::Removed}}},
        {"simple backups",
         simple,
         {},
         {{"A.xlsx", UndoOutcome::PutBack},
          {"B.xlsx", UndoOutcome::PutBack},
          {"C.xlsx", UndoOutcome::Removed}}},
        {"no backups",
         none,
         {},
         {{"A.xlsx", UndoOutcome::NoBackup},
          {"B.xlsx", UndoOutcome::NoBackup},
          {"C.xlsx", UndoOutcome::Removed}}},
        {"a result changed after the run",
         numbered,
         [](const TempFolder& f) { f.write("A.xlsx", "edited by hand"); },
         {{"A.xlsx", UndoOutcome::Changed},
          {"B.xlsx", UndoOutcome::PutBack},
          {"C.xlsx", UndoOutcome::Removed}}},
        {"a new result changed after the run",
         numbered,
         [](const TempFolder& f) { f.write("C.xlsx", "edited by hand"); },
         {{"A.xlsx", UndoOutcome::PutBack},
          {"B.xlsx", UndoOutcome::PutBack},
          {"C.xlsx", UndoOutcome::Changed}}},
        {"a result deleted after the run",
         numbered,
         [](const TempFolder& f) { fs::remove(f.file("B.xlsx")); },
         {{"A.xlsx", UndoOutcome::PutBack},
          {"B.xlsx", UndoOutcome::Changed},
          {"C.xlsx", UndoOutcome::Removed}}},
        {"a backup missing",
         numbered,
         [](const TempFolder& f) { fs::remove(f.file("A.xlsx.~1~")); },
         {{"A.xlsx", UndoOutcome::BackupMissing},
          {"B.xlsx", UndoOutcome::PutBack},
          {"C.xlsx", UndoOutcome::Removed}}},
        {"a backup changed",
         simple,
         [](const TempFolder& f) { f.write("B.xlsx~", "another backup"); },
         {{"A.xlsx", UndoOutcome::PutBack},
          {"B.xlsx", UndoOutcome::BackupChanged},
          {"C.xlsx", UndoOutcome::Removed}}},
    };
    for (const Scenario& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string a = original(folder, "A.xlsx", "original A", 0600);
        const std::string b = original(folder, "B.xlsx", "original B", 0644);
        const auto aBefore = stateOf(a), bBefore = stateOf(b);
        std::string journalPath;
        {
            // The writer lives only inside this block, so it is gone before any undo reads the
            // journal.
            replace::JournalWriter journal(folder.path().string(), c.backups);
            // C is saved before any original is replaced; its Removed outcome shows a new file
            // saved ahead of the first replacement is still recorded.
            runSave(journal, folder.file("C.xlsx"), "new C");  // before the first replacement
            runSave(journal, a, "result A");
            runSave(journal, b, "result B");
            journalPath = journal.path();
        }
        // An empty path means no journal was written, and nothing below could be undone.
        ASSERT_FALSE(journalPath.empty());
        EXPECT_EQ(readFile(a), "result A");
        EXPECT_EQ(fs::path(journalPath).parent_path(), folder.path())
            << "the journal lies beside the results";
        // Tampering happens after the run and before the snapshot below, so results holds what the
        // undo finds.
        if (c.afterRun) c.afterRun(folder);
        // Files the undo leaves alone must still match this snapshot, and undoing the undo must
        // bring it back.
        const auto results = std::map<std::string, std::optional<FileState>>{
            {"A.xlsx", stateOf(a)}, {"B.xlsx", stateOf(b)}, {"C.xlsx", stateOf(folder.file("C.xlsx"))}};

        // A dry run says the same and changes nothing.
        const auto namesBefore = namesIn(folder);
        // The dry-run option must give the same outcomes as the real undo, write no journal of its
        // own and add or remove no file.
        const replace::UndoReport preview = replace::undoRun(journalPath, {true});
        EXPECT_EQ(outcomes(preview), c.expected) << "dry run";
        EXPECT_TRUE(preview.journal.empty());
        EXPECT_EQ(namesIn(folder), namesBefore);

        // The real undo against the run's journal.
        const replace::UndoReport undo = replace::undoRun(journalPath);
        EXPECT_EQ(outcomes(undo), c.expected);
        for (const auto& item : undo.items) {
            const std::string name = fs::path(item.path).filename().string();
            // A put-back file must equal the original as first stat'ed, times included; item.kept
            // names where the run's result was moved, holding "result A" or "result B".
            if (item.outcome == UndoOutcome::PutBack) {
                EXPECT_EQ(stateOf(item.path), name == "A.xlsx" ? aBefore : bBefore) << name;
                EXPECT_EQ(readFile(item.kept), "result " + name.substr(0, 1)) << "the run's result is kept";
            } else if (item.outcome == UndoOutcome::Removed) {
                // A new file the run made is deleted outright.
                EXPECT_FALSE(fs::exists(item.path));
            } else {
                // Every other outcome leaves the file as found and must come with a message saying
                // why.
                EXPECT_EQ(stateOf(item.path), results.at(name)) << name << " is left alone";
                EXPECT_FALSE(undoItemText(item, false).empty());
            }
        }
        // The undo writes its own journal exactly when it did at least one thing.
        EXPECT_EQ(undo.journal.empty(), undo.done() == 0);
        // What the undo left, used later to check that undoing the redo gets back here.
        std::map<std::string, std::optional<FileState>> undone;
        for (const auto& [name, state] : results) undone[name] = stateOf(folder.file(name));

        // Undoing the undo brings back what the run left, as the undo found it; undoing that
        // once more puts the originals back again.
        if (!undo.journal.empty()) {
            // Undoing through the undo's journal should restore every file to the post-run
            // snapshot without leaving anything alone.
            const replace::UndoReport redo = replace::undoRun(undo.journal);
            EXPECT_EQ(redo.leftAlone(), 0);
            for (const auto& [name, state] : results) EXPECT_EQ(stateOf(folder.file(name)), state) << name;
            // Undoing the redo again should repeat only the steps the first undo actually took.
            const replace::UndoReport again = replace::undoRun(redo.journal);
            auto done = outcomes(undo);
            // Outcomes where the first undo left a file alone are dropped from the expected map,
            // since the undo's journal never recorded them.
            std::erase_if(done, [](const auto& kv) { return replace::leftAlone(kv.second); });
            EXPECT_EQ(outcomes(again), done) << "the undo's journal names only what it did";
            for (const auto& [name, state] : undone) EXPECT_EQ(stateOf(folder.file(name)), state) << name;
        }
    }
}

// A second undo against the same journal finds each file already back as it was before the run.
TEST(ReplaceUndo, SecondUndoFindsNothingToDo) {
    TempFolder folder;
    const std::string a = original(folder, "A.xlsx", "original A");
    const std::string same = original(folder, "Same.xlsx", "unchanged");
    replace::JournalWriter journal(folder.path().string(), {BackupStyle::Numbered});
    runSave(journal, a, "result A");
    // Writing the same bytes still counts as a replacement, so the first undo does two things.
    runSave(journal, same, "unchanged");  // rewritten byte for byte: only its times differ
    ASSERT_EQ(replace::undoRun(journal.path()).done(), 2);
    // Both files now match what the journal recorded before the run, so each is AlreadyBefore and
    // nothing is written.
    const auto second = replace::undoRun(journal.path());
    EXPECT_EQ(outcomes(second),
              (std::map<std::string, UndoOutcome>{{"A.xlsx", UndoOutcome::AlreadyBefore},
                                                  {"Same.xlsx", UndoOutcome::AlreadyBefore}}));
    EXPECT_TRUE(second.journal.empty());
}

// A run killed between journalling a replacement and finishing it: where the file was replaced
// nobody knows by whom, so it is left alone; where it was not, there is nothing to do.
TEST(ReplaceJournal, RunKilledWhileReplacing) {
    // Only the first half of a save is done here: the journal records each file's checksum and
    // backup, and no result follows.
    TempFolder folder;
    const std::string a = original(folder, "A.xlsx", "original A");
    const std::string b = original(folder, "B.xlsx", "original B");
    replace::JournalWriter journal(folder.path().string(), {BackupStyle::Numbered});
    for (const std::string& p : {a, b}) {
        // begin receives the path, the checksum of the original and a freshly made backup name, in
        // the order a save would produce them before writing.
        journal.begin(p, replace::fileChecksum(p), replace::makeBackup(p, journal.backups()));
    }
    // A now holds bytes that match neither its original nor any recorded result, while B is left
    // as the original.
    testsupport::writeFile(a, "half a result");
    // A, whose bytes are unknown, comes out as Unfinished and stays untouched; B still matches its
    // recorded checksum and so is AlreadyBefore.
    const auto undo = replace::undoRun(journal.path());
    EXPECT_EQ(outcomes(undo), (std::map<std::string, UndoOutcome>{{"A.xlsx", UndoOutcome::Unfinished},
                                                                  {"B.xlsx", UndoOutcome::AlreadyBefore}}));
    EXPECT_EQ(readFile(a), "half a result");
    // The message for the unfinished file tells the user where the original is kept, by backup
    // file name.
    EXPECT_EQ(
        undoItemText(undo.items.back(), false),
        "the run stopped while replacing it, so what is there is not known: left alone (the original is "
        "kept as A.xlsx.~1~)");
}

// File names need not be UTF-8; the journal keeps their bytes.
TEST(ReplaceJournal, NamesThatAreNotUtf8) {
    // The name holds a byte that is not valid UTF-8, a double quote and a newline, and the journal
    // must keep all of them inside one entry.
    TempFolder folder;
    const std::string name = "Bud\xe9get \"1\"\n.xlsx";
    const std::string a = original(folder, name, "original");
    replace::JournalWriter journal(folder.path().string(), {BackupStyle::Simple});
    runSave(journal, a, "result");
    const auto undo = replace::undoRun(journal.path());
    // The map key is the raw name, so the undo found the file by its exact bytes.
    EXPECT_EQ(outcomes(undo), (std::map<std::string, UndoOutcome>{{name, UndoOutcome::PutBack}}));
    EXPECT_EQ(readFile(a), "original");
}

// Saving only a new file replaces nothing, so no journal path is given and no journal file appears
// beside New.xlsx.
TEST(ReplaceJournal, RunThatReplacesNothingWritesNone) {
    TempFolder folder;
    replace::JournalWriter journal(folder.path().string(), {BackupStyle::Numbered});
    runSave(journal, folder.file("New.xlsx"), "new");
    EXPECT_TRUE(journal.path().empty());
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"New.xlsx"});
}

// A save that fails leaves the original, no backup, and an undo that has nothing to do for it.
TEST(ReplaceJournal, FailedSaveLeavesNoBackup) {
    TempFolder folder;
    const std::string a = original(folder, "A.xlsx", "original A");
    const std::string b = original(folder, "B.xlsx", "original B");
    replace::JournalWriter journal(folder.path().string(), {BackupStyle::Numbered});
    runSave(journal, a, "result A");
    // The callable throws before writing, and the exception reaches the caller unchanged.
    EXPECT_THROW(journal.save(b, [] { throw std::runtime_error("disk gone"); }), std::runtime_error);
    EXPECT_EQ(readFile(b), "original B");
    // No ~1~ backup is left for B, so a failed save leaves no backup behind.
    EXPECT_FALSE(fs::exists(b + ".~1~"));
    // The journal lists only A; B has no entry for the undo to act on.
    const auto undo = replace::undoRun(journal.path());
    EXPECT_EQ(outcomes(undo), (std::map<std::string, UndoOutcome>{{"A.xlsx", UndoOutcome::PutBack}}));
}

// ---- no space for a backup ----

// A small file system of its own (tmpfs, which takes no links across mounts but links within:
// copies are forced, as on a file system without links). Mounting needs root; elsewhere skipped.
class SmallFileSystem {
  public:
    // Without root the constructor returns early, mounted_ stays false, and the test using it
    // skips.
    explicit SmallFileSystem(const std::string& size) {
        if (::geteuid() != 0) return;
        // The tmpfs is mounted over the temporary folder itself, so every file the test writes
        // there counts against the size limit.
        if (::mount("tmpfs", folder_.path().c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0)
            mounted_ = true;
    }
    // MNT_DETACH unmounts even while something still holds the mount. The destructor body runs
    // before folder_ is destroyed, so the folder is cleaned up after unmounting.
    ~SmallFileSystem() {
        if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const TempFolder& folder() const { return folder_; }

  private:
    // Declared before mounted_ and built before the constructor body runs, so the mount point
    // exists when mount is called.
    TempFolder folder_;
    bool mounted_ = false;
};

TEST(ReplaceBackup, NoSpaceForBackupLeavesTheWorkbookUnreplaced) {
    // 256k is 262144 bytes. The originals take 170000 and Small's copied backup 20000 more, so
    // Big's 150000-byte copy cannot fit, while Small's does.
    SmallFileSystem fs1("256k");
    if (!fs1.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
    const TempFolder& folder = fs1.folder();
    const std::string small = original(folder, "Small.xlsx", std::string(20000, 's'));
    const std::string big = original(folder, "Big.xlsx", std::string(150000, 'b'));
    const auto bigBefore = stateOf(big);
    // Copies, not links, so each backup needs space of its own.
    BackupPolicy copies{BackupStyle::Numbered, "~", false};
    replace::JournalWriter journal(folder.path().string(), copies);
    runSave(journal, small, "small result");
    try {
        // The save must fail while making Big's backup, before the result is written.
        runSave(journal, big, std::string(1000, 'r'));
        FAIL() << "replaced without a backup";
    } catch (const replace::NamedFailure& e) {
        // file() gives the bare name, while what() gives the full sentence naming the backup that
        // did not fit.
        EXPECT_EQ(e.file(), "Big.xlsx");
        EXPECT_NE(
            std::string(e.what()).find("Big.xlsx was not replaced: no space for its backup Big.xlsx.~1~"),
            std::string::npos)
            << e.what();
    }
    // Big keeps its bytes, mode and times, as if the run had never touched it.
    EXPECT_EQ(stateOf(big), bigBefore);
    const auto names = namesIn(folder);
    EXPECT_EQ(names.count("Big.xlsx.~1~"), 0u);
    // Temporary names containing ".vellumark-" must all be removed after the failure.
    for (const auto& n : names) EXPECT_EQ(n.find(".vellumark-"), std::string::npos) << n << " left behind";
    // The undo knows only the workbook that was replaced.
    const auto undo = replace::undoRun(journal.path());
    // The journal names only Small, and undoing it brings back its 20000 original bytes.
    EXPECT_EQ(outcomes(undo), (std::map<std::string, UndoOutcome>{{"Small.xlsx", UndoOutcome::PutBack}}));
    EXPECT_EQ(readFile(small), std::string(20000, 's'));
}

// ---- journals that cannot be used ----

TEST(ReplaceJournal, UnusableJournalsTouchNothing) {
    // One unusable journal: a function that makes it from the folder and the real journal's path,
    // and the text expected after that path in the error.
    struct Case {
        const char* name;
        std::function<std::string(const TempFolder&, const std::string&)> make;  // gives the journal to undo
        std::string message;  // what the error says after the journal's path
    };
    // Reads the journal, passes its text through change, writes it back in place, and returns the
    // same path for undoRun.
    auto rewrite = [](const std::string& journal, const std::function<std::string(std::string)>& change) {
        testsupport::writeFile(journal, change(readFile(journal)));
        return journal;
    };
    const std::vector<Case> cases = {
        {"not JSON", [](const TempFolder& f, const std::string&) { return f.write("x.jsonl", "PK\3\4zip"); },
         ": not a Vellumark run journal"},
        {"empty", [](const TempFolder& f, const std::string&) { return f.write("x.jsonl", ""); },
         ": not a Vellumark run journal"},
        {"another program's JSON",
         [](const TempFolder& f, const std::string&) { return f.write("x.jsonl", "{\"a\":1}\n"); },
         ": not a Vellumark run journal"},
        {"a later version",
         [&](const TempFolder&, const std::string& j) {
             // 11 is the length of "\"version\":1", so exactly that field is swapped for version
             // 7.
             return rewrite(j, [](std::string t) {
                 t.replace(t.find("\"version\":1"), 11, "\"version\":7");
                 return t;
             });
         },
         ": a journal of another version of the program (7)"},
        {"a damaged line",
         [&](const TempFolder&, const std::string& j) {
             return rewrite(j, [](std::string t) {
                 const std::size_t second = t.find("\n{") + 1;
                 t.insert(second, "{\"path\":\n");
                 return t;
             });
         },
         ": the journal is damaged: line 2: not a JSON object"},
        {"a checksum that is none",
         [&](const TempFolder&, const std::string& j) {
             return rewrite(j, [](std::string t) {
                 const auto at = t.find("\"before\":\"") + 10;
                 t.replace(at, 4, "zzzz");
                 return t;
             });
         },
         ": the journal is damaged: line 2: a before checksum that is none"},
        {"a backup elsewhere",
         [&](const TempFolder&, const std::string& j) {
             return rewrite(j, [](std::string t) {
                 // rfind takes the last backup field, and "/etc/" at the start of its value points
                 // the backup into another folder.
                 const auto at = t.rfind("\"backup\":\"") + 10;
                 t.insert(at, "/etc/");
                 return t;
             });
         },
         ": the journal is damaged: line 2: a backup that is not beside its file"},
    };
    // Each case gets a fresh folder and a real run to damage.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string a = original(folder, "A.xlsx", "original A");
        std::string journalPath;
        {
            replace::JournalWriter journal(folder.path().string(), {BackupStyle::Numbered});
            runSave(journal, a, "result A");
            journalPath = journal.path();
        }
        // Names are taken after the bad journal exists, so the check below sees only what the undo
        // might add or remove.
        const std::string bad = c.make(folder, journalPath);
        const auto names = namesIn(folder);
        try {
            // Every unusable journal must be refused with a JournalError before any file changes.
            replace::undoRun(bad);
            FAIL() << "undone";
        } catch (const replace::JournalError& e) {
            // The message is exactly the journal's path followed by the case's reason.
            EXPECT_EQ(e.what(), bad + c.message);
        }
        // The run's result is still in place, and no name appeared or disappeared.
        EXPECT_EQ(readFile(a), "result A");
        EXPECT_EQ(namesIn(folder), names);
    }
}

TEST(ReplaceJournal, MovedJournalIsRefused) {
    TempFolder folder, elsewhere;
    const std::string a = original(folder, "A.xlsx", "original A");
    replace::JournalWriter journal(folder.path().string(), {BackupStyle::Numbered});
    runSave(journal, a, "result A");
    const std::string moved = elsewhere.file("run.jsonl");
    // The copy keeps the original folder recorded inside it, while it now sits in another folder.
    fs::copy_file(journal.path(), moved);
    try {
        replace::undoRun(moved);
        FAIL() << "undone";
    } catch (const replace::JournalError& e) {
        // The message names both folders and tells the user to undo from the folder where the
        // journal was written.
        EXPECT_EQ(std::string(e.what()),
                  moved + ": this journal was written in " + folder.path().string() +
                      ", not in the folder it is in now (" + elsewhere.path().string() +
                      "); undo the run with the journal in the folder it was written in");
    }
    EXPECT_EQ(readFile(a), "result A");
}

// A run killed while writing a line leaves it cut off: the entries before it still count.
TEST(ReplaceJournal, CutOffLastLineIsLeftOut) {
    TempFolder folder;
    const std::string a = original(folder, "A.xlsx", "original A");
    replace::JournalWriter journal(folder.path().string(), {BackupStyle::Numbered});
    runSave(journal, a, "result A");
    // A partial entry with no line end is appended, as a run killed while writing would leave it.
    testsupport::writeFile(journal.path(), readFile(journal.path()) + "{\"path\":\"/x/B.xl");
    const auto undo = replace::undoRun(journal.path());
    // The cut line is reported through lastLineCut rather than as damage, and A's complete entry
    // is still undone.
    EXPECT_TRUE(undo.lastLineCut);
    EXPECT_EQ(outcomes(undo), (std::map<std::string, UndoOutcome>{{"A.xlsx", UndoOutcome::PutBack}}));
}

}  // namespace
