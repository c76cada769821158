// The adding handlers of the main window, run without the window: scripted dialogs, a settings
// store in memory, a recording error report and a file list in memory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <functional>

#include "desktop/apptitle.h"
#include "desktop/scripteddialogs.h"
#include "desktop/settingsstore.h"
#include "filelist/extension.h"
#include "filelist/fileadding.h"
#include "filelist/textcode.h"
#include "replace/tags.h"
#include "tests/support/recordingreporter.h"

namespace fs = std::filesystem;

namespace {

using testsupport::RecordingReporter;
using testsupport::Report;

const QString kQuestionStart = QStringLiteral("These files: \r\n\r\n");

// One set of everything FileAdding talks to.
class Harness {
  public:
    // The file list kept in memory: tests set and read its rows directly, in order.
    filelist::VectorFileList list;
    desktop::ScriptedDialogs dialogs;
    desktop::MemorySettingsStore settings;
    RecordingReporter reporter;
    filelist::SearchFields fields;
    QTemporaryDir dir;
    // Each value passed to setBusy, in call order, so a test can check that busy went on and off
    // exactly once, e.g. {true, false}.
    std::vector<bool> busyChanges;
    bool busy = false;
    int yields = 0;
    // Becomes true if busy was set at any yield, and stays true once set.
    bool busyWhileYielding = false;
    // Left null unless a test assigns a scripted lister before calling adding(); it is copied into
    // the context there, so set it first.
    filelist::DirectoryLister* lister = nullptr;
    // Lets a test inject work in the middle of a walk, such as a nested click, a drop or a close
    // request.
    std::function<void()> onYield;  // runs at every yield, as window events would
    bool stop = false;              // the program is closing

    // Starts on the Sets tab so the sample tests can see the switch to SinglePair.
    Harness() { fields.setTab(filelist::SearchFields::Tab::Sets); }

    // Builds a new FileAdding on every call, wired to this harness through pointers and lambdas
    // that capture this, so the Harness must outlive every object it returns.
    filelist::FileAdding adding() {
        filelist::FileAddingContext c;
        c.list = &list;
        c.dialogs = &dialogs;
        c.settings = &settings;
        c.reporter = &reporter;
        c.programFolder = dir.path();
        c.fields = &fields;
        c.isBusy = [this] { return busy; };
        c.setBusy = [this](bool b) {
            busy = b;
            busyChanges.push_back(b);
        };
        // Counts the yield, notes whether busy held at that moment, then runs the injected hook,
        // in that order, so a hook that changes busy is not the state that gets recorded.
        c.yield = [this] {
            ++yields;
            busyWhileYielding = busyWhileYielding || busy;
            if (onYield) onYield();
        };
        c.lister = lister;
        c.stopRequested = [this] { return stop; };
        return filelist::FileAdding(c);
    }

    // Joins with a single "/" under the temporary folder, so rel must not start with a separator.
    QString path(const QString& rel) const { return dir.path() + QStringLiteral("/") + rel; }
    // Creates any missing parent folders, then writes one byte, so the file exists and is not
    // empty.
    void file(const QString& rel) const {
        fs::create_directories(fs::path(path(rel).toStdString()).parent_path());
        std::ofstream(path(rel).toStdString()) << "x";
    }
    void folder(const QString& rel) const { fs::create_directories(path(rel).toStdString()); }

    // Keeps the recorded dialog calls of one kind, such as "message", "input", "chooseFolder",
    // "openFiles" or "openUrl", in the order they were made.
    QList<desktop::ScriptedDialogs::Call> callsOf(const QString& kind) const {
        QList<desktop::ScriptedDialogs::Call> out;
        for (const auto& c : dialogs.calls)
            if (c.kind == kind) out.append(c);
        return out;
    }
};

}  // namespace

// ---- the extension check -------------------------------------------------------------------

TEST(Validate, QuestionTextAndRemovalOfExactlyTheFlaggedRows) {
    Harness h;
    // Only the file name's extension counts: "/d/a.b/c" has a dot in a folder name but none in
    // "c", so it is flagged. Upper-case ".XLS" and ".xlsm" pass.
    h.list.rows = {"/d/a.xlsx", "/d/notes.txt", "/d/b.XLS", "/d/data.csv", "/d/a.b/c", "/d/c.xlsm"};
    h.dialogs.answers = {desktop::Answer::Yes};
    h.adding().ValidateListFiles();
    ASSERT_EQ(h.dialogs.calls.size(), 1);
    const auto& call = h.dialogs.calls[0];
    // Each flagged path is followed by \r\n in list order, and one more \r\n closes the block
    // before the closing sentence.
    EXPECT_EQ(call.text,
              QStringLiteral("These files: \r\n\r\n/d/notes.txt\r\n/d/data.csv\r\n/d/a.b/c\r\n\r\n"
                             "do not appear to be in the expected file format because of their file "
                             "extension.\r\n\r\nWould you like to remove them from list?"));
    EXPECT_EQ(call.caption, desktop::applicationTitle());
    EXPECT_EQ(call.buttons, desktop::Buttons::YesNo);
    EXPECT_EQ(call.icon, desktop::Icon::None);
    // Yes removes exactly the three flagged rows and leaves the others in their order.
    EXPECT_EQ(h.list.rows, QStringList({"/d/a.xlsx", "/d/b.XLS", "/d/c.xlsm"}));
    EXPECT_TRUE(h.reporter.reports.empty());
}

// No is not remembered: the same rows give the same question on the next check.
TEST(Validate, NoKeepsEverythingAndTheRowsAreAskedAboutAgain) {
    Harness h;
    h.list.rows = {"/d/a.txt", "/d/b.xlsx"};
    // Two scripted answers, one for each check.
    h.dialogs.answers = {desktop::Answer::No, desktop::Answer::No};
    auto a = h.adding();
    a.ValidateListFiles();
    a.ValidateListFiles();
    EXPECT_EQ(h.list.rows, QStringList({"/d/a.txt", "/d/b.xlsx"}));
    EXPECT_EQ(h.dialogs.messages(), QStringList({filelist::extensionQuestion("/d/a.txt\r\n"),
                                                 filelist::extensionQuestion("/d/a.txt\r\n")}));
}

TEST(Validate, EmptyOrAllGoodListsAskNothing) {
    Harness h;
    h.adding().ValidateListFiles();
    // Shows that a trailing dot with nothing after it and a bare ".xl" are both accepted alongside
    // ".xls" and ".xlt".
    h.list.rows = {"/d/a.xls", "/d/b.xlt", "/d/c.", "/d/d.xl"};
    h.adding().ValidateListFiles();
    EXPECT_TRUE(h.dialogs.calls.isEmpty());
}

namespace {
// A list whose removal fails for one row: the check reports it and goes on with the others.
class StubbornList : public filelist::VectorFileList {
  public:
    // Throws for one path only, before the base removal, so that row stays in the list.
    void remove(int position) override {
        if (text(position) == "/d/stuck.txt") throw std::runtime_error("Row is locked");
        VectorFileList::remove(position);
    }
};
}  // namespace

// The context holds only the list, the dialogs and the reporter, so the check needs no settings,
// fields or busy callbacks.
TEST(Validate, AFailedRemovalIsReportedAndTheOthersGo) {
    Harness h;
    StubbornList list;
    list.rows = {"/d/a.txt", "/d/stuck.txt", "/d/b.xlsx", "/d/c.doc"};
    filelist::FileAddingContext c;
    c.list = &list;
    c.dialogs = &h.dialogs;
    c.reporter = &h.reporter;
    filelist::FileAdding(c).ValidateListFiles();
    // "/d/a.txt" and "/d/c.doc" are removed although the row between them failed: removal goes on
    // after an exception.
    EXPECT_EQ(list.rows, QStringList({"/d/stuck.txt", "/d/b.xlsx"}));
    ASSERT_EQ(h.reporter.reports.size(), 1u);
    // The report carries the fixed tag of the check and the exception's message as its
    // description.
    EXPECT_EQ(h.reporter.reports[0].tag, "in Noterift2021/08/31.Main.ValidateListFiles ");
    EXPECT_EQ(h.reporter.reports[0].description, "Row is locked");
}

// ---- "Add Excel File(s)" -------------------------------------------------------------------

TEST(AddFiles, DialogTextsAndPathsAppended) {
    Harness h;
    // One scripted file list per open dialog. The second list holds a doubled separator and the
    // same file twice.
    h.dialogs.fileLists = {{"/data/one.xlsx"}, {"/a.xlsx", "/data//b.xls", "/data/b.xls"}};
    auto a = h.adding();
    a.PushButton1_Click();
    a.PushButton1_Click();
    auto calls = h.callsOf("openFiles");
    ASSERT_EQ(calls.size(), 2);
    // The caption and the filter are fixed strings.
    EXPECT_EQ(calls[0].caption, QStringLiteral("Add File(s) - Hold Ctrl to select multiple files"));
    EXPECT_EQ(calls[0].text, QStringLiteral("Excel Files (*.xl* *.ods *.fods)"));
    EXPECT_EQ(calls[0].preset, QString());
    // The second time the dialog opens where the user last picked a file.
    EXPECT_EQ(calls[1].preset, QStringLiteral("/data"));
    // Several chosen files go through the separator clean-up; a file chosen twice is listed twice.
    EXPECT_EQ(h.list.rows, QStringList({"/data/one.xlsx", "/a.xlsx", "/data/b.xls", "/data/b.xls"}));
    EXPECT_TRUE(h.callsOf("message").isEmpty());
}

// With no file list scripted, the open dialog returns nothing, yet the extension check still runs
// over the rows already listed.
TEST(AddFiles, CancelStillRunsTheExtensionCheck) {
    Harness h;
    h.list.rows = {"/d/keep.txt"};
    // No keeps the flagged row, so the list is unchanged afterwards.
    h.dialogs.answers = {desktop::Answer::No};
    h.adding().PushButton1_Click();
    EXPECT_EQ(h.dialogs.messages(), QStringList({filelist::extensionQuestion("/d/keep.txt\r\n")}));
    EXPECT_EQ(h.list.rows, QStringList({"/d/keep.txt"}));
}

// ---- drops -----------------------------------------------------------------------------------

TEST(Drop, AFolderBringsItsFilesButNoTildeNamesThenTheCheckAsks) {
    Harness h;
    h.file("Drop/Book.xlsx");
    h.file("Drop/notes.txt");
    // A name starting with "~" inside a dropped folder is skipped, while "~single.xlsx" dropped
    // directly is kept.
    h.file("Drop/~$Book.xlsx");
    h.file("Drop/Sub/Deep.xls");
    h.file("~single.xlsx");
    h.dialogs.answers = {desktop::Answer::No};
    // The drop also holds a path that does not exist and the same file twice. Both are listed as
    // given, with no existence check and no duplicate removal.
    h.adding().ListView1_OLEDragDrop(
        {h.path("Drop"), h.path("~single.xlsx"), "/no/such/file.xlsx", h.path("~single.xlsx")});
    // A folder's own files come before the files of its subfolders, and the folder's rows take its
    // place in the drop order.
    EXPECT_EQ(h.list.rows,
              QStringList({h.path("Drop/Book.xlsx"), h.path("Drop/notes.txt"), h.path("Drop/Sub/Deep.xls"),
                           h.path("~single.xlsx"), "/no/such/file.xlsx", h.path("~single.xlsx")}));
    // Only notes.txt fails the extension check. The missing path ends in .xlsx, so it passes.
    EXPECT_EQ(h.dialogs.messages(),
              QStringList({filelist::extensionQuestion(h.path("Drop/notes.txt") + "\r\n")}));
    // Walking a dropped folder yields at least once.
    EXPECT_GT(h.yields, 0);
}

namespace {
// Fails with something other than a file-system error for one folder, as a broken disk might.
class ThrowingLister : public filelist::PosixDirectoryLister {
  public:
    // Matched as a substring, so every folder whose path contains it fails to list.
    std::string poisoned;
    // Throws a plain runtime_error, not a FolderError, for the poisoned folders, and lists every
    // other folder normally.
    std::vector<std::string> entries(const std::string& folder) override {
        if (folder.find(poisoned) != std::string::npos) throw std::runtime_error("disk gone");
        return PosixDirectoryLister::entries(folder);
    }
    // Makes the examination of "/explodes" itself throw before anything is known about it.
    bool isFolder(const std::string& path) override {
        if (path == "/explodes") throw std::runtime_error("cannot examine");
        return PosixDirectoryLister::isFolder(path);
    }
};
}  // namespace

TEST(Drop, APathThatCannotBeExaminedEndsNothing) {
    Harness h;
    h.file("Good/a.xlsx");
    h.file("Bad/b.xlsx");
    ThrowingLister l;
    l.poisoned = "/Bad";
    h.lister = &l;
    // One path fails to be examined, one folder fails to list, and the paths around them still
    // arrive.
    h.adding().ListView1_OLEDragDrop({h.path("Good"), "/explodes", h.path("Bad"), h.path("x.xls")});
    // The unreadable folder's own listing failed; everything else arrived.
    EXPECT_EQ(h.list.rows, QStringList({h.path("Good/a.xlsx"), h.path("x.xls")}));
}

// ---- "Add All Excel File(s) In Folder" -----------------------------------------------------

TEST(AddFolder, PromptTextsPresetsAndSettings) {
    Harness h;
    h.folder("Empty");
    // One scripted answer for each extension prompt.
    h.dialogs.inputs = {QStringLiteral("xls"), QStringLiteral("txt")};
    // An empty folder string stands for Cancel at the second chooser.
    h.dialogs.folders = {h.path("Empty"), QString()};
    auto a = h.adding();
    a.PushButton6_Click();
    // The second call shows the answers stored by the first one as presets.
    a.PushButton6_Click();  // second time: the stored answers are offered, then Cancel at the chooser
    auto inputs = h.callsOf("input");
    ASSERT_EQ(inputs.size(), 2);
    EXPECT_EQ(inputs[0].caption, desktop::applicationTitle());
    // The prompt separates its lines with bare \r, unlike the \r\n of the extension question.
    EXPECT_EQ(inputs[0].text,
              QStringLiteral("Enter file extension to load:\r\r(* for all files, txt for all txt "
                             "files, doc for all doc files, etc.)"));
    // With nothing stored, the prompt offers "xl*". The next time it offers the last answer,
    // "xls".
    EXPECT_EQ(inputs[0].preset, QStringLiteral("xl*"));
    EXPECT_EQ(inputs[1].preset, QStringLiteral("xls"));
    auto choosers = h.callsOf("chooseFolder");
    ASSERT_EQ(choosers.size(), 2);
    EXPECT_EQ(choosers[0].caption, QStringLiteral("Please select folder:"));
    EXPECT_EQ(choosers[0].preset, QString());
    EXPECT_EQ(choosers[1].preset, h.path("Empty"));
    // The extension is stored as soon as it is entered, before the folder is chosen, so the
    // cancelled second call still stores "txt".
    EXPECT_EQ(h.settings.values.value("Extension"), QStringLiteral("txt"));
    EXPECT_EQ(h.settings.values.value("LastFolder"), h.path("Empty"));  // unchanged by the Cancel
    EXPECT_TRUE(h.list.rows.isEmpty());
    // Busy is set only after a folder has been chosen, so the cancelled call never sets it.
    EXPECT_EQ(h.busyChanges, (std::vector<bool>{true, false}));  // only the first call got this far
    EXPECT_TRUE(h.reporter.reports.empty());
}

TEST(AddFolder, CancelOrEmptyAnswerOnlyRunsTheCheck) {
    // Covers both a cancelled prompt (no value) and an empty answer. Neither one reaches the
    // chooser or stores anything.
    for (std::optional<QString> answer : {std::optional<QString>(), std::optional<QString>(QString())}) {
        Harness h;
        // A stored extension, used to show that it is left unchanged.
        h.settings.values["Extension"] = "xlsx";
        h.list.rows = {"/d/a.doc"};
        h.dialogs.inputs = {answer};
        h.dialogs.answers = {desktop::Answer::No};
        h.adding().PushButton6_Click();
        EXPECT_TRUE(h.callsOf("chooseFolder").isEmpty());
        EXPECT_EQ(h.settings.values.value("Extension"), QStringLiteral("xlsx"));
        EXPECT_EQ(h.dialogs.messages(), QStringList({filelist::extensionQuestion("/d/a.doc\r\n")}));
        // The check alone never sets busy.
        EXPECT_TRUE(h.busyChanges.empty());
    }
}

TEST(AddFolder, LevelOrderPatternTildeAndLinksOnARealTree) {
    Harness h;
    h.file("A/a1.xlsx");
    // Upper-case "XLSM" matches "xl*", so the pattern ignores case.
    h.file("A/A2.XLSM");
    h.file("A/notes.txt");
    h.file("A/~$a1.xlsx");
    h.file("A/B/b.xls");
    h.file("A/B/D/d.xlsx");
    h.file("A/C/c.xlt");
    // A hidden file is not skipped: only "~" names are.
    h.file("A/.hidden.xlsx");
    // A link from inside the tree back to its top. The expected rows show each file only once, so
    // the link is not followed.
    EXPECT_EQ(::symlink(h.path("A").toStdString().c_str(), h.path("A/B/loop").toStdString().c_str()), 0);
    h.dialogs.inputs = {QStringLiteral("xl*")};
    h.dialogs.folders = {h.path("A")};
    h.adding().PushButton6_Click();
    // Level order: A's own files first, then those of B and C, then D, which is two levels down.
    // Within A, "a1" comes before "A2".
    EXPECT_EQ(h.list.rows, QStringList({h.path("A/.hidden.xlsx"), h.path("A/a1.xlsx"), h.path("A/A2.XLSM"),
                                        h.path("A/B/b.xls"), h.path("A/C/c.xlt"), h.path("A/B/D/d.xlsx")}));
    // Every added file matches, so the check asks nothing.
    EXPECT_TRUE(h.dialogs.messages().isEmpty());
    // The walk yielded while busy was set, and busy is cleared once it ends.
    EXPECT_TRUE(h.busyWhileYielding);
    EXPECT_FALSE(h.busy);
}

TEST(AddFolder, StarAddsEveryFileAndTwiceAddsTwice) {
    Harness h;
    h.file("T/a.xlsx");
    h.file("T/README");
    h.dialogs.inputs = {QStringLiteral("*"), QStringLiteral("*")};
    // The first folder has a trailing "/", and the rows still have single separators.
    h.dialogs.folders = {h.path("T") + "/", h.path("T")};
    // The first check answers No and keeps README. The second answers Yes.
    h.dialogs.answers = {desktop::Answer::No, desktop::Answer::Yes};
    auto a = h.adding();
    a.PushButton6_Click();
    // "*" takes every file, including one with no extension.
    EXPECT_EQ(h.list.rows, QStringList({h.path("T/a.xlsx"), h.path("T/README")}));
    a.PushButton6_Click();
    // Second question lists README twice; Yes removes both.
    EXPECT_EQ(h.dialogs.messages().last(),
              filelist::extensionQuestion(h.path("T/README") + "\r\n" + h.path("T/README") + "\r\n"));
    // Yes removes both README rows. The doubled a.xlsx rows show that adding the same folder twice
    // lists its files twice.
    EXPECT_EQ(h.list.rows, QStringList({h.path("T/a.xlsx"), h.path("T/a.xlsx")}));
}

namespace {
// A whole disk in memory: the root holds one workbook and one folder.
class RootLister : public filelist::DirectoryLister {
  public:
    // Answers the root listing for both "/" and "//", and "/home" only with a trailing separator.
    // Any other folder throws NotFound.
    std::vector<std::string> entries(const std::string& folder) override {
        if (folder == "/" || folder == "//") return {"top.xlsx", "home"};
        if (folder == "/home/") return {"deep.xls"};
        throw filelist::FolderError(filelist::FolderError::Kind::NotFound, folder);
    }
    // Treats "/home" as a folder with or without its trailing separator.
    bool isFolder(const std::string& path) override {
        return path == "/" || path == "/home" || path == "/home/";
    }
    bool isLink(const std::string&) override { return false; }
    // Only the two listed files exist. "/home" is a folder, not a file.
    bool isExistingFile(const std::string& path) override {
        return path == "/top.xlsx" || path == "/home/deep.xls";
    }
};
}  // namespace

TEST(AddFolder, TheRootGivesRowsWithSingleSeparators) {
    Harness h;
    RootLister l;
    h.lister = &l;
    h.dialogs.inputs = {QStringLiteral("xl*")};
    h.dialogs.folders = {QStringLiteral("/")};
    h.adding().PushButton6_Click();
    // Walking "/" still gives single separators, e.g. "/top.xlsx" rather than "//top.xlsx".
    EXPECT_EQ(h.list.rows, QStringList({"/top.xlsx", "/home/deep.xls"}));
}

TEST(AddFolder, AnUnreadableChosenFolderAddsNothingSilently) {
    // Mode 0 stops every user except the superuser, so the test would prove nothing when run as
    // that user.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder; the walk's simulated lister covers this";
    Harness h;
    h.file("L/a.xlsx");
    h.folder("L/Sub");
    ::chmod(h.path("L").toStdString().c_str(), 0);
    h.dialogs.inputs = {QStringLiteral("xl*")};
    h.dialogs.folders = {h.path("L")};
    // The chosen folder cannot be listed. The expected results: no rows, no report and no
    // question.
    h.adding().PushButton6_Click();
    ::chmod(h.path("L").toStdString().c_str(), 0755);
    // The mode is restored before the checks, so the temporary folder can still be deleted at the
    // end of the test.
    EXPECT_TRUE(h.list.rows.isEmpty());
    EXPECT_TRUE(h.reporter.reports.empty());
    EXPECT_TRUE(h.dialogs.messages().isEmpty());
}

TEST(AddFolder, FailuresAreReportedWithTheButtonsTagAndTheWorkGoesOn) {
    Harness h;
    h.file("F/a.xlsx");
    // Every write to the store fails.
    h.settings.failWrites = true;
    h.dialogs.inputs = {QStringLiteral("xlsx")};
    h.dialogs.folders = {h.path("F")};
    h.adding().PushButton6_Click();
    // Both failed writes are reported with the button's tag, each at its own step number.
    ASSERT_EQ(h.reporter.reports.size(), 2u);  // "Extension" and "LastFolder" could not be stored
    EXPECT_EQ(h.reporter.reports[0].tag, "in Noterift2021/08/31.Form1.PushButton6_Click ");
    EXPECT_EQ(h.reporter.reports[0].step, 104);
    EXPECT_EQ(h.reporter.reports[1].step, 110);
    // Failed stores stop nothing: the file is added and busy is cleared.
    EXPECT_EQ(h.list.rows, QStringList({h.path("F/a.xlsx")}));
    EXPECT_FALSE(h.busy);
}

// ---- the results folder -----------------------------------------------------------------------

TEST(ResultsFolder, ChooserSeparatorCancelAndStoredText) {
    Harness h;
    auto a = h.adding();
    // Sends each change of the field to Text3_Change, as the window does, so every edit is stored
    // under "Text3".
    QObject::connect(&h.fields, &filelist::SearchFields::resultsFolderChanged, [&a] { a.Text3_Change(); });
    h.settings.values["LastFolderDot"] = "/start";
    // Three chooser results: the root, a folder, then Cancel.
    h.dialogs.folders = {"/", "/srv/Out", QString()};
    a.PushButton9_Click();
    // The root gets no extra separator, while "/srv/Out" gets a trailing "/".
    EXPECT_EQ(h.fields.resultsFolder(), QStringLiteral("/"));
    a.PushButton9_Click();
    EXPECT_EQ(h.fields.resultsFolder(), QStringLiteral("/srv/Out/"));
    a.PushButton9_Click();  // Cancel
    EXPECT_EQ(h.fields.resultsFolder(), QStringLiteral("/srv/Out/"));
    // The last folder is stored without its trailing separator and offered as the next preset.
    // Cancel leaves it unchanged.
    EXPECT_EQ(h.settings.values.value("LastFolderDot"), QStringLiteral("/srv/Out"));
    EXPECT_EQ(h.settings.values.value("Text3"), QStringLiteral("/srv/Out/"));
    auto choosers = h.callsOf("chooseFolder");
    ASSERT_EQ(choosers.size(), 3);
    EXPECT_EQ(choosers[0].caption, QStringLiteral("Please select folder:"));
    EXPECT_EQ(choosers[0].preset, QStringLiteral("/start"));
    EXPECT_EQ(choosers[2].preset, QStringLiteral("/srv/Out"));
    // Typing stores each intermediate text.
    h.fields.setResultsFolder("");
    h.fields.setResultsFolder("/t");
    EXPECT_EQ(h.settings.values.value("Text3"), QStringLiteral("/t"));
    h.settings.failWrites = true;
    // A failed store does not undo or block the edit.
    h.fields.setResultsFolder("/tmp");  // a store that cannot be written does not stop typing
    EXPECT_EQ(h.fields.resultsFolder(), QStringLiteral("/tmp"));
}

TEST(ResultsFolder, FocusSelectsAll) {
    QLineEdit text3;
    text3.setText("/home/u/Desktop/");
    text3.setCursorPosition(3);
    // Selects the whole text wherever the cursor was.
    filelist::Text3_GotFocus(text3);
    EXPECT_EQ(text3.selectedText(), QStringLiteral("/home/u/Desktop/"));
    // A mouse press that gave the focus places the cursor afterwards; the selection comes back.
    text3.setCursorPosition(5);
    // The selection comes back once queued events run, so select-all is applied again from the
    // event queue.
    QCoreApplication::processEvents();
    EXPECT_EQ(text3.selectedText(), QStringLiteral("/home/u/Desktop/"));
}

// ---- samples -----------------------------------------------------------------------------------

TEST(Samples, RecordLoadTwiceAndTheQuestion) {
    Harness h;
    h.file("Samples/Budget.xlsx");
    h.file("Samples/~$Budget.xlsx");
    h.file("Samples/.hidden.xls");
    h.folder("Samples/Sub");
    auto a = h.adding();
    // Records the sample files, sorted as the expected string shows, joined with "|" and encoded
    // with the fixed key. Here "~" names are recorded too, and the subfolder is left out.
    a.RecordSamplePaths();
    QString stored = h.settings.values.value("Snapshot");
    QString plain = h.path("Samples/.hidden.xls") + "|" + h.path("Samples/Budget.xlsx") + "|" +
                    h.path("Samples/~$Budget.xlsx");
    // Each stored character is turned back into one byte before decoding.
    QByteArray bytes = stored.toLatin1();
    EXPECT_EQ(filelist::DecodeText(std::string(bytes.constData(), bytes.size()), "quillbox"),
              plain.toStdString());
    // Once recorded, the record stays even when the folder changes.
    h.file("Samples/Later.xlsx");
    a.RecordSamplePaths();
    // A second recording leaves the existing record unchanged, so "Later.xlsx" is not added to it.
    EXPECT_EQ(h.settings.values.value("Snapshot"), stored);

    // The list comparison is exact, so a path that differs only in case does not stop the sample
    // from being added.
    h.list.rows = {h.path("Samples/BUDGET.xlsx")};  // differs in case only: still added
    // No to the first folder question, Yes to the second.
    h.dialogs.answers = {desktop::Answer::No, desktop::Answer::Yes};
    a.PushButton3_Click();
    EXPECT_EQ(h.list.rows, QStringList({h.path("Samples/BUDGET.xlsx"), h.path("Samples/.hidden.xls"),
                                        h.path("Samples/Budget.xlsx"), h.path("Samples/~$Budget.xlsx")}));
    EXPECT_TRUE(h.callsOf("openUrl").isEmpty());
    // Samples already in the list are not added twice, unlike in drops and folder adds.
    a.PushButton3_Click();  // nothing new; Yes opens the folder
    EXPECT_EQ(h.list.rows.size(), 4);
    EXPECT_EQ(h.dialogs.messages(),
              QStringList({filelist::kOpenSamplesQuestion, filelist::kOpenSamplesQuestion}));
    EXPECT_EQ(h.dialogs.messages().first(),
              QStringLiteral("Would you like this software to open the folder where these sample files are "
                             "stored (so that you can view them before working with them)?"));
    auto question = h.callsOf("message").first();
    EXPECT_EQ(question.buttons, desktop::Buttons::YesNo);
    EXPECT_EQ(question.icon, desktop::Icon::None);
    EXPECT_EQ(question.caption, desktop::applicationTitle());
    auto urls = h.callsOf("openUrl");
    ASSERT_EQ(urls.size(), 1);
    // The folder is opened as a local-file URL with a trailing "/".
    EXPECT_EQ(QUrl(urls[0].text), QUrl::fromLocalFile(h.path("Samples") + "/"));
    EXPECT_TRUE(h.reporter.reports.empty());
    // No file manager could open the folder: a message says so and names it.
    h.dialogs.openUrlResult = false;
    h.dialogs.answers = {desktop::Answer::Yes};
    a.PushButton3_Click();
    // Two earlier questions, the third question, then the failure message.
    ASSERT_EQ(h.dialogs.messages().size(), 4);
    EXPECT_TRUE(h.dialogs.messages().last().contains(h.path("Samples") + "/"));
    EXPECT_TRUE(h.dialogs.messages().last().startsWith("No program on this computer could open:"));
}

TEST(Samples, DeletedSamplesAreSkippedAndTextsAndTabAreSet) {
    Harness h;
    h.file("Samples/one.xlsx");
    h.file("Samples/two.xls");
    auto a = h.adding();
    a.RecordSamplePaths();
    // The record still names the deleted file.
    QFile::remove(h.path("Samples/one.xlsx"));
    h.dialogs.answers = {desktop::Answer::No};
    // A recorded file that no longer exists is passed over, with no report.
    a.PushButton3_Click();
    EXPECT_EQ(h.list.rows, QStringList({h.path("Samples/two.xls")}));
    // Loading the samples also fills the find and replace fields and switches the tab, even when
    // the question is answered No.
    EXPECT_EQ(h.fields.findText(), QStringLiteral("e"));
    EXPECT_EQ(h.fields.replaceText(), QStringLiteral("x"));
    EXPECT_EQ(h.fields.tab(), filelist::SearchFields::Tab::SinglePair);
}

TEST(Samples, NoSamplesFolderGivesAnEmptyRecordButStillAsks) {
    Harness h;
    auto a = h.adding();
    a.RecordSamplePaths();
    // With no samples folder the record is stored, and it is empty rather than absent.
    EXPECT_EQ(h.settings.values.value("Snapshot", "absent"), QString());
    h.file("Samples/late.xlsx");  // appears before the next start: recorded then
    // An empty record is made again once the folder exists.
    a.RecordSamplePaths();
    EXPECT_FALSE(h.settings.values.value("Snapshot").isEmpty());
    // An empty record adds no rows, yet the question is still asked and the fields are still set.
    h.settings.values["Snapshot"] = QString();
    h.dialogs.answers = {desktop::Answer::No};
    a.PushButton3_Click();
    EXPECT_TRUE(h.list.rows.isEmpty());
    EXPECT_EQ(h.dialogs.messages(), QStringList({filelist::kOpenSamplesQuestion}));
    EXPECT_EQ(h.fields.findText(), QStringLiteral("e"));
    EXPECT_EQ(h.fields.tab(), filelist::SearchFields::Tab::SinglePair);
}

// Two harnesses stand for two copies with different folders that share one store.
TEST(Samples, ARecordOfAnotherSamplesFolderIsMadeAgain) {
    // Recorded by the copy in the build tree, then started from the installed place: the record
    // is made again for the folder of this copy, in the same encoded form.
    Harness built;
    built.file("Samples/Budget.xlsx");
    built.adding().RecordSamplePaths();
    Harness installed;
    installed.file("Samples/Budget.xlsx");
    installed.file("Samples/Schedule.xls");
    // The installed copy starts with the record of the built copy.
    installed.settings.values = built.settings.values;
    auto a = installed.adding();
    // A record naming files outside this copy's samples folder must be made again.
    EXPECT_TRUE(a.SampleRecordNeeded());
    a.RecordSamplePaths();
    std::string record =
        (installed.path("Samples/Budget.xlsx") + "|" + installed.path("Samples/Schedule.xls")).toStdString();
    std::string encoded = filelist::EncodeText(record, "quillbox");
    EXPECT_EQ(installed.settings.values.value("Snapshot"),
              QString::fromLatin1(encoded.data(), static_cast<qsizetype>(encoded.size())));
    EXPECT_FALSE(a.SampleRecordNeeded());
    installed.dialogs.answers = {desktop::Answer::No};
    a.LoadSampleFiles(installed.list);
    EXPECT_EQ(installed.list.rows,
              QStringList({installed.path("Samples/Budget.xlsx"), installed.path("Samples/Schedule.xls")}));

    // Deleting samples from this copy's folder keeps the record: deleted ones are passed over.
    QFile::remove(installed.path("Samples/Schedule.xls"));
    EXPECT_FALSE(a.SampleRecordNeeded());
    // A record naming a file below a subfolder of the samples folder is not this folder's record.
    std::string nested = filelist::EncodeText(installed.path("Samples/Sub/x.xlsx").toStdString(), "quillbox");
    installed.settings.values["Snapshot"] =
        QString::fromLatin1(nested.data(), static_cast<qsizetype>(nested.size()));
    EXPECT_TRUE(a.SampleRecordNeeded());
}

TEST(Samples, AFailingStoreIsReportedAtStep100AndTheRestRuns) {
    Harness h;
    // Every read from the store fails.
    h.settings.failReads = true;
    h.adding().PushButton3_Click();
    // Only the read at step 100 is reported.
    ASSERT_EQ(h.reporter.reports.size(), 1u);
    EXPECT_EQ(h.reporter.reports[0].tag, "in Noterift2021/08/31.Form1.PushButton3_Click ");
    EXPECT_EQ(h.reporter.reports[0].step, 100);
    // The fields are still set after the failure.
    EXPECT_EQ(h.fields.replaceText(), QStringLiteral("x"));
}

TEST(Samples, TheRecordSurvivesTheIniStoreWithNonAsciiPaths) {
    // The record keeps each scrambled byte as the character of the same code; it must come back
    // unchanged from the real settings file, control characters included.
    QTemporaryDir tmp;
    Harness h;
    h.file(QStringLiteral("Samples/Prüfung – 表.xlsx"));
    h.file("Samples/plain.xls");
    // A real settings file in a separate temporary folder.
    desktop::QtSettingsStore ini(tmp.path() + "/Brantlowe.conf");
    filelist::FileAddingContext c;
    c.settings = &ini;
    c.programFolder = h.dir.path();
    c.list = &h.list;
    c.dialogs = &h.dialogs;
    c.reporter = &h.reporter;
    filelist::FileAdding a(c);
    a.RecordSamplePaths();
    std::string all;
    // Every byte value except zero, so the round trip covers control characters and bytes above
    // 127.
    for (int b = 1; b <= 255; ++b) all.push_back(static_cast<char>(b));
    std::string enc = filelist::EncodeText(all, "quillbox");
    // Each encoded byte is written as the Latin-1 character with the same code and read back
    // through a new store on the same file.
    ini.write("Probe", QString::fromLatin1(enc.data(), static_cast<qsizetype>(enc.size())));
    QByteArray back = desktop::QtSettingsStore(tmp.path() + "/Brantlowe.conf").read("Probe", {}).toLatin1();
    EXPECT_EQ(filelist::DecodeText(std::string(back.constData(), back.size()), "quillbox"), all);
    h.dialogs.answers = {desktop::Answer::No};
    // A record holding a non-ASCII path still loads both files, in the expected order.
    a.LoadSampleFiles(h.list);
    EXPECT_EQ(h.list.rows, QStringList({h.path("Samples/plain.xls"),
                                        h.path(QStringLiteral("Samples/Prüfung – 表.xlsx"))}));
}

TEST(Samples, TheShippedSamplesAreWorkbooks) {
    // The shipped samples folder, taken from a compile-time data folder macro.
    QDir samples(QStringLiteral(VELLUMARK_DATA_DIR "/Samples"));
    QStringList names = samples.entryList(QDir::Files);
    // Between three and five shipped files, each with an accepted extension.
    EXPECT_GE(names.size(), 3);
    EXPECT_LE(names.size(), 5);
    for (const QString& n : names)
        EXPECT_TRUE(filelist::HasAcceptedExtension(n.toStdString())) << n.toStdString();
}

// ---- walks and the window around them ------------------------------------------------------

// The results folder inside a folder being walked: earlier results are not taken as sources,
// by the folder button and by a drop, also when the results folder is named through a link.
TEST(Walks, TheResultsFolderIsPassedOver) {
    Harness h;
    h.file("src/a.xlsx");
    h.file("src/results/a.xlsx");
    h.file("src/results/deeper/b.xlsx");
    h.file("src/sub/c.xlsx");
    // A link to the results folder, used to show that naming it through a link is also recognised.
    EXPECT_EQ(
        ::symlink(h.path("src/results").toStdString().c_str(), h.path("to-results").toStdString().c_str()),
        0);
    const QStringList sources = {h.path("src/a.xlsx"), h.path("src/sub/c.xlsx")};
    // The results folder is named first directly with a trailing "/", then through the link.
    for (const QString& results : {h.path("src/results/"), h.path("to-results")}) {
        SCOPED_TRACE(results.toStdString());
        h.fields.setResultsFolder(results);
        // Each iteration reuses the harness, so the list and the scripted answers are reset each
        // time.
        h.list.rows.clear();
        h.dialogs.inputs = {QStringLiteral("xlsx")};
        h.dialogs.folders = {h.path("src")};
        h.adding().PushButton6_Click();
        // Neither the results folder nor its subfolder "deeper" is walked. The order is src's own
        // file, then the subfolder's.
        EXPECT_EQ(h.list.rows, sources);
        h.list.rows.clear();
        // A drop of the same folder skips the results folder in the same way.
        h.adding().ListView1_OLEDragDrop({h.path("src")});
        EXPECT_EQ(h.list.rows, sources);
    }
    EXPECT_TRUE(h.dialogs.messages().isEmpty());
}

// Closing the program during a walk ends the walk at its next yield: nothing more is listed,
// no question follows, and the busy state is over.
TEST(Walks, ClosingEndsAWalkAtOnce) {
    for (bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "drop" : "folder button");
        Harness h;
        // Twenty subfolders, so the walk must yield before it can finish.
        for (int k = 0; k < 20; ++k) h.file(QStringLiteral("big/f%1/x.txt").arg(k));
        // Asks the program to close at the first yield.
        h.onYield = [&] { h.stop = true; };
        if (drop) {
            // The file dropped after the folder is not added either: closing ends the whole drop.
            h.adding().ListView1_OLEDragDrop({h.path("big"), h.path("big/f1/x.txt")});
        } else {
            h.dialogs.inputs = {QStringLiteral("*")};
            h.dialogs.folders = {h.path("big")};
            h.adding().PushButton6_Click();
        }
        // The walk stops at its first yield, so nothing is listed, no check asks, and busy is
        // cleared.
        EXPECT_EQ(h.yields, 1);
        EXPECT_TRUE(h.list.rows.isEmpty());
        EXPECT_TRUE(h.dialogs.messages().isEmpty());
        EXPECT_FALSE(h.busy);
        EXPECT_TRUE(h.reporter.reports.empty());
    }
}

// A folder drop or a second folder add during a walk's yields: the busy state lasts until the
// last walk ends, so Clear List, removal and Start stay refused meanwhile.
TEST(Walks, TheBusyStateLastsUntilTheLastWalkEnds) {
    Harness h;
    h.file("one/a/x.xlsx");
    h.file("one/b/y.xlsx");
    h.file("two/z.xlsx");
    auto adding = h.adding();
    // Keeps the hook from running again inside the yields of the nested walks.
    bool nested = false;
    bool idleDuringWalk = false;
    h.onYield = [&] {
        // Would catch busy being cleared while the outer walk is still running.
        if (!h.busy) idleDuringWalk = true;
        if (nested) return;
        nested = true;
        h.dialogs.inputs = {QStringLiteral("xlsx")};
        h.dialogs.folders = {h.path("two")};
        // Both nested operations run and finish inside the outer drop's yield.
        adding.PushButton6_Click();  // ends while the drop's walk goes on
        adding.ListView1_OLEDragDrop({h.path("two")});
    };
    adding.ListView1_OLEDragDrop({h.path("one")});
    EXPECT_TRUE(nested);
    EXPECT_FALSE(idleDuringWalk);
    // Busy goes on once and off once overall: the nested walks neither set it again nor clear it
    // early.
    EXPECT_EQ(h.busyChanges, (std::vector<bool>{true, false}));
    // The nested rows come first, because they were added during the outer walk's yield, before
    // any of its own files.
    EXPECT_EQ(h.list.rows, QStringList({h.path("two/z.xlsx"), h.path("two/z.xlsx"), h.path("one/a/x.xlsx"),
                                        h.path("one/b/y.xlsx")}));
}

int main(int argc, char** argv) {
    // Uses the offscreen platform unless one is already chosen, so the widget test runs without a
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The QApplication must exist before any widget is made and before events are processed.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
