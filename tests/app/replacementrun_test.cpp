// The replacement run without a window: its checks in order, the warning about a running
// spreadsheet application, progress, and the reports of workbooks that fail.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <stdexcept>

#include <unistd.h>

#include "app/replacementrun.h"
#include "desktop/dialogerrorreporter.h"
#include "desktop/scripteddialogs.h"
#include "openpyxlcomments.h"
#include "replace/errorreport.h"

namespace {

// Caption handed to the run through services.title; the tests expect each plain message box and
// the running-application question to carry it back unchanged.
const QString kTitle = QStringLiteral("Vellumark");
// Fixed text that error reports are expected to hold just before "at line N";
// ProgressAndReportsPerFile finds step numbers by searching for it, so it must match the report
// text exactly, trailing space included.
const QString kTag = QStringLiteral("in Noterift2021/08/31.Form1.PushButton7_Click ");

// Gathers every input, display hook and service that PushButton7_Click takes; a test sets the
// fields, then calls run(), and each display hook appends a token to events so the order of busy
// state, progress and yields can be compared as one list.
struct Harness {
    desktop::ScriptedDialogs dialogs;
    filelist::VectorFileList list;
    replace::SetList sets;
    QString folder;
    // 0 uses the single find text, 1 the list of sets; the check table shows that tab 0 needs a
    // find text and tab 1 needs at least one set, whatever the other holds.
    int tab = 0;
    QString find = "old";
    QString replacement = "new";
    // Answer of the running-application probe; probeFails makes the probe throw instead, to see
    // that the exception is reported and the run carries on.
    bool excelRunning = false;
    bool probeFails = false;
    QStringList events;  // busy, progress values and texts, yields, in order
    // Called each time the bar is shown, after "shown" is recorded, so a test can look at the
    // files and the last progress text at that moment.
    std::function<void()> onShown;

    // The lambdas read the harness fields when the run calls them, so whatever a test set before
    // run() is what the run sees; matchCase is fixed to false.
    void run() {
        app::RunInputs in;
        in.list = &list;
        in.resultsFolder = [this] { return folder; };
        in.tab = [this] { return tab; };
        in.findText = [this] { return find; };
        in.replaceText = [this] { return replacement; };
        in.sets = &sets;
        in.matchCase = [] { return false; };
        app::RunDisplay display;
        display.setBusy = [this](bool b) { events << (b ? "busy" : "idle"); };
        // One decimal, so a third of 100 is recorded as 33.3 and the final reset as 0.0.
        display.setProgressValue = [this](double v) { events << QString::number(v, 'f', 1); };
        display.setProgressText = [this](const QString& t) { events << t; };
        display.yield = [this] { events << "yield"; };
        display.showProgress = [this] {
            events << "shown";
            if (onShown) onShown();
        };
        app::RunServices services;
        services.dialogs = &dialogs;
        services.isExcelRunning = [this] {
            // The thrown text becomes the first line of the reported error, as
            // FailingProbeIsReportedAndTheRunGoesOn checks.
            if (probeFails) throw std::runtime_error("Permission denied");
            return excelRunning;
        };
        services.title = kTitle;
        app::PushButton7_Click(in, display, services);
    }
};

// One row of the check table: list rows, results folder (the temporary folder when folderExists,
// folderText otherwise), tab, find text, how many sets to add, and the only message the run may
// show.
struct CheckCase {
    const char* name;
    QStringList rows;
    bool folderExists;  // otherwise the folder text below is used
    QString folderText;
    int tab;
    QString find;
    int sets;
    QString expected;
};

TEST(ReplacementRun, ChecksComeInOrderWithTheirMessages) {
    QTemporaryDir dir;
    const QString aFile = dir.filePath("plain.txt");
    QFile(aFile).open(QIODevice::WriteOnly);
    // The rows are chosen so each trips exactly one check while the later ones would also fail:
    // the empty list wins over a bad folder and an empty find text, and a bad folder wins over the
    // find text check.
    const std::vector<CheckCase> cases = {
        {"empty list before anything else", {}, false, "/no/such/folder", 0, "", 0, "No files added."},
        {"empty folder text",
         {"/x/a.xlsx"},
         false,
         "",
         0,
         "old",
         0,
         "Folder does not exist. Please select another folder."},
        {"folder that is a file",
         {"/x/a.xlsx"},
         false,
         aFile,
         0,
         "old",
         0,
         "Folder does not exist. Please select another folder."},
        {"missing folder",
         {"/x/a.xlsx"},
         false,
         "/no/such/folder",
         0,
         "old",
         0,
         "Folder does not exist. Please select another folder."},
        {"tab 0 without find text, though sets exist",
         {"/x/a.xlsx"},
         true,
         "",
         0,
         "",
         2,
         "Please enter text to find."},
        {"tab 1 without sets, though a find text exists",
         {"/x/a.xlsx"},
         true,
         "",
         1,
         "old",
         0,
         "Please enter text to find."},
    };
    // A fresh harness per case, so the dialogs and events of one case never reach the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        for (const auto& r : c.rows) h.list.append(r);
        h.folder = c.folderExists ? dir.path() : c.folderText;
        h.tab = c.tab;
        h.find = c.find;
        // Only the count of sets matters here, not their text.
        for (int k = 0; k < c.sets; ++k) h.sets.append("a", "b");
        h.run();
        // Exactly one OK box without an icon and no events at all: a failed check stops the run
        // before it goes busy or touches the bar.
        ASSERT_EQ(h.dialogs.calls.size(), 1);
        EXPECT_EQ(h.dialogs.calls[0].text, c.expected);
        EXPECT_EQ(h.dialogs.calls[0].caption, kTitle);
        EXPECT_EQ(h.dialogs.calls[0].icon, desktop::Icon::None);
        EXPECT_EQ(h.dialogs.calls[0].buttons, desktop::Buttons::Ok);
        EXPECT_TRUE(h.events.isEmpty()) << h.events.join(", ").toStdString();
    }
}

TEST(ReplacementRun, RunningSpreadsheetApplicationAsksFirst) {
    QTemporaryDir dir;
    // The mix of lone CR and CR LF is kept as it is; the desktop dialogs show both as line breaks.
    const QString warning =
        "Excel may be open. It is recommended that you close Excel first.\r"
        "Use Ctrl+Alt+Del > Task Manager > EXCEL.EXE if necessary.\r\n\r\n"
        "Would you like to proceed anyway?";
    // No must end the run with only this question shown and no events; Yes must carry on into
    // processing, where the nonexistent workbook fails.
    for (desktop::Answer answer : {desktop::Answer::No, desktop::Answer::Yes}) {
        Harness h;
        h.list.append(dir.filePath("missing.xlsx"));
        h.folder = dir.path();
        h.find = "   ";  // blanks are text to find
        h.excelRunning = true;
        h.dialogs.answers.push_back(answer);
        h.run();
        ASSERT_GE(h.dialogs.calls.size(), 1);
        EXPECT_EQ(h.dialogs.calls[0].text, warning);
        EXPECT_EQ(h.dialogs.calls[0].buttons, desktop::Buttons::YesNo);
        EXPECT_EQ(h.dialogs.calls[0].caption, kTitle);
        if (answer == desktop::Answer::No) {
            EXPECT_EQ(h.dialogs.calls.size(), 1);  // ends silently
            EXPECT_TRUE(h.events.isEmpty());
        } else {
            // doneText(1, 1, 0): one row, one failure, none passed over.
            EXPECT_EQ(h.dialogs.messages().last(), app::doneText(1, 1, 0));  // missing.xlsx failed
        }
    }
}

// The probe throws: the first box is a warning titled Application Error with the exception text,
// the tag and step 106, and the run still reaches processing.
TEST(ReplacementRun, FailingProbeIsReportedAndTheRunGoesOn) {
    QTemporaryDir dir;
    Harness h;
    h.list.append(dir.filePath("missing.xlsx"));
    h.folder = dir.path();
    h.probeFails = true;
    h.run();
    const QStringList shown = h.dialogs.messages();
    ASSERT_FALSE(shown.isEmpty());
    // Exception text, CR LF, the tag with step 106, then two lone CRs before the closing line.
    EXPECT_EQ(shown.first(), "Permission denied\r\n" + kTag +
                                 "at line 106\r\rPlease email screenshot of this message to "
                                 "support@vellumark.example");
    EXPECT_EQ(h.dialogs.calls.first().caption, "Application Error");
    EXPECT_EQ(h.dialogs.calls.first().icon, desktop::Icon::Warning);
    // The workbook is missing: the closing box says it failed.
    EXPECT_EQ(shown.last(), app::doneText(1, 1, 0));
}

// Workbooks that cannot be opened: each gets one report (the steps that fail only for want of
// the workbook are not shown), the others still run, the bar follows every file and the run ends
// with the bar reset and a closing box that says they failed.
TEST(ReplacementRun, ProgressAndReportsPerFile) {
    QTemporaryDir dir;
    Harness h;
    // None of the three names exists in the folder, so each fails to open and gets its own report;
    // the differing extensions show each kind is attempted.
    for (const char* name : {"a.xlsx", "b.xls", "c.xlsm"}) h.list.append(dir.filePath(name));
    // A trailing slash on the results folder must work like the bare path.
    h.folder = dir.path() + "/";
    h.run();

    // Per file: the value as i of n times 100 with one decimal (33.3, 66.7, 100.0), the text
    // "Processing i of n: name", the bar shown, then two yields; after the last file the run goes
    // idle and resets the bar to 0.0 with the text "Progress Bar".
    const QStringList expected = {"busy",
                                  "33.3",
                                  "Processing 1 of 3: a.xlsx",
                                  "shown",
                                  "yield",
                                  "yield",
                                  "66.7",
                                  "Processing 2 of 3: b.xls",
                                  "shown",
                                  "yield",
                                  "yield",
                                  "100.0",
                                  "Processing 3 of 3: c.xlsm",
                                  "shown",
                                  "yield",
                                  "yield",
                                  "idle",
                                  "0.0",
                                  "Progress Bar"};
    EXPECT_EQ(h.events, expected);

    // Picks the step number after each tag: 8 skips "at line " and three digits are read, so each
    // of the three failures must come from step 118.
    QList<int> steps;
    const QStringList shown = h.dialogs.messages();
    for (const QString& m : shown) {
        const qsizetype at = m.indexOf(kTag + "at line ");
        if (at >= 0) steps << m.mid(at + kTag.size() + 8, 3).toInt();
    }
    EXPECT_EQ(steps, (QList<int>{118, 118, 118}));
    EXPECT_TRUE(shown.first().contains("a.xlsx")) << shown.first().toStdString();
    EXPECT_EQ(shown.last(), app::doneText(3, 3, 0));
}

// Whole file contents, or an empty array when the file cannot be opened, so a missing file never
// equals a real original.
QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The progress bar is shown with the name of the workbook about to be processed, before its
// result exists, also in a run of one workbook.
TEST(ReplacementRun, TheBarNamesTheWorkbookBeingProcessed) {
    QTemporaryDir dir;
    // Results go to out/, away from the fixture folder, so no original is replaced and no question
    // is asked.
    QDir(dir.path()).mkdir("out");
    for (int files : {1, 2}) {
        SCOPED_TRACE(files);
        Harness h;
        const QStringList names = QStringList{"first.xlsx", "second.xlsx"}.mid(0, files);
        for (const QString& name : names) {
            // Removes a result left by the previous pass of the loop, so the + and - marks reflect
            // this run only.
            QFile::remove(dir.filePath("out/" + name));
            h.list.append(QStringLiteral(VELLUMARK_FIXTURES "/app/") + name);
        }
        h.folder = dir.filePath("out");
        QStringList seen;
        // At each showing, takes the progress text recorded just before "shown" and adds, for
        // every listed name, + if its result already exists in out/ or - if not.
        h.onShown = [&] {
            QString state = h.events.at(h.events.size() - 2);  // the text set just before
            for (const QString& name : names)
                state += QFileInfo::exists(dir.filePath("out/" + name)) ? " +" : " -";
            seen << state;
        };
        h.run();
        // With two files, the first result exists while the second bar is shown and neither exists
        // at the first: the bar comes before the work on its workbook.
        const QStringList expected = files == 1 ? QStringList{"Processing 1 of 1: first.xlsx -"}
                                                : QStringList{"Processing 1 of 2: first.xlsx - -",
                                                              "Processing 2 of 2: second.xlsx + -"};
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(h.dialogs.messages(), QStringList{"Done."});
    }
}

// Results that would replace their own originals (results folder = the sources' folder): one
// question first, No as its default; No ends the run before anything is written. A file listed
// again, under its own name or through a link, is processed once and its later rows are passed
// over without a report; a link stays a link.
TEST(ReplacementRun, OriginalsAreReplacedOnlyAfterAQuestionAndOnlyOnce) {
    // Five rows name only two files, first.xlsx and second.xlsx, so the question counts 2.
    const QString question =
        "2 of the listed workbooks are in the results folder; their processed versions will replace them. "
        "Replace the originals?";
    for (desktop::Answer answer : {desktop::Answer::No, desktop::Answer::Yes}) {
        SCOPED_TRACE(answer == desktop::Answer::Yes ? "Yes" : "No");
        QTemporaryDir dir;
        for (const char* name : {"first.xlsx", "second.xlsx"})
            ASSERT_TRUE(QFile::copy(QString(VELLUMARK_FIXTURES "/app/") + name, dir.filePath(name)));
        // link.xlsx is a relative symbolic link to first.xlsx and hard.xlsx a hard link to
        // second.xlsx.
        ASSERT_TRUE(QFile::link("first.xlsx", dir.filePath("link.xlsx")));
        ASSERT_EQ(::link(dir.filePath("second.xlsx").toLocal8Bit(), dir.filePath("hard.xlsx").toLocal8Bit()),
                  0);
        const QByteArray original = bytesOf(dir.filePath("first.xlsx"));
        Harness h;
        for (const char* name : {"link.xlsx", "first.xlsx", "hard.xlsx", "first.xlsx", "second.xlsx"})
            h.list.append(dir.filePath(name));
        h.folder = dir.path() + "/";
        h.find = "old";
        // A second pass over a file would turn each old+old into old+old+old+old, which the
        // comment check below would catch.
        h.replacement = "old+old";  // twice would give old+old+old+old
        h.dialogs.answers.push_back(answer);
        h.run();
        ASSERT_FALSE(h.dialogs.calls.isEmpty());
        EXPECT_EQ(h.dialogs.calls[0].text, question);
        // The question defaults to No; answering No must leave no events and first.xlsx byte for
        // byte as it was.
        EXPECT_EQ(h.dialogs.calls[0].buttons, desktop::Buttons::YesNoDefaultNo);
        if (answer == desktop::Answer::No) {
            EXPECT_EQ(h.dialogs.calls.size(), 1);
            EXPECT_TRUE(h.events.isEmpty());
            EXPECT_EQ(bytesOf(dir.filePath("first.xlsx")), original);
            continue;
        }
        // The three later rows of files listed already were passed over; the closing box says so.
        EXPECT_EQ(h.dialogs.messages(), (QStringList{question, app::doneText(5, 0, 3)}));
        // Processing through link.xlsx must write the file it leads to and leave link.xlsx a
        // symbolic link.
        EXPECT_TRUE(QFileInfo(dir.filePath("link.xlsx")).isSymLink());
        // first.xlsx, reached first through link.xlsx, and hard.xlsx, the same file as
        // second.xlsx, each show their replacements exactly once.
        EXPECT_EQ(
            commentsByOpenpyxl({dir.filePath("first.xlsx"), dir.filePath("hard.xlsx")}),
            (QStringList{"first.xlsx|Data|A1|old+old note one", "first.xlsx|Data|B3|keep this",
                         "first.xlsx|Data|C5|old+old and old+old again", "hard.xlsx|One|A1|nothing here",
                         "hard.xlsx|Two|D4|an old+old one and an OLD one"}));
    }
}

}  // namespace
