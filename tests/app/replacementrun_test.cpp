// The replacement run without a window: its checks in order, the warning about a running
// spreadsheet application, progress, and the reports of workbooks that fail.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <stdexcept>

#include "app/replacementrun.h"
#include "desktop/dialogerrorreporter.h"
#include "desktop/scripteddialogs.h"
#include "replace/errorreport.h"

namespace {

const QString kTitle = QStringLiteral("Vellumark");
const QString kTag = QStringLiteral("in Noterift2021/08/31.Form1.PushButton7_Click ");

struct Harness {
    desktop::ScriptedDialogs dialogs;
    desktop::DialogErrorReporter reporter{dialogs};
    filelist::VectorFileList list;
    replace::SetList sets;
    QString folder;
    int tab = 0;
    QString find = "old";
    QString replacement = "new";
    bool excelRunning = false;
    bool probeFails = false;
    QStringList events;  // busy, progress values and texts, yields, in order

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
        display.setProgressValue = [this](double v) { events << QString::number(v, 'f', 1); };
        display.setProgressText = [this](const QString& t) { events << t; };
        display.yield = [this] { events << "yield"; };
        app::RunServices services;
        services.dialogs = &dialogs;
        services.reporter = &reporter;
        services.isExcelRunning = [this] {
            if (probeFails) throw std::runtime_error("Permission denied");
            return excelRunning;
        };
        services.title = kTitle;
        app::PushButton7_Click(in, display, services);
    }
};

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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        for (const auto& r : c.rows) h.list.append(r);
        h.folder = c.folderExists ? dir.path() : c.folderText;
        h.tab = c.tab;
        h.find = c.find;
        for (int k = 0; k < c.sets; ++k) h.sets.append("a", "b");
        h.run();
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
    const QString warning =
        "Excel may be open. It is recommended that you close Excel first.\r"
        "Use Ctrl+Alt+Del > Task Manager > EXCEL.EXE if necessary.\r\n\r\n"
        "Would you like to proceed anyway?";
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
            EXPECT_EQ(h.dialogs.messages().last(), "Done.");
        }
    }
}

TEST(ReplacementRun, FailingProbeIsReportedAndTheRunGoesOn) {
    QTemporaryDir dir;
    Harness h;
    h.list.append(dir.filePath("missing.xlsx"));
    h.folder = dir.path();
    h.probeFails = true;
    h.run();
    const QStringList shown = h.dialogs.messages();
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.first(), "Permission denied\r\n" + kTag +
                                 "at line 106\r\rPlease email screenshot of this message to " +
                                 replace::kSupportAddress);
    EXPECT_EQ(h.dialogs.calls.first().caption, "Application Error");
    EXPECT_EQ(h.dialogs.calls.first().icon, desktop::Icon::Warning);
    EXPECT_EQ(shown.last(), "Done.");
}

// Workbooks that cannot be opened: each gets its reports, the others still run, the bar
// follows every file and the run ends with the bar reset and "Done.".
TEST(ReplacementRun, ProgressAndReportsPerFile) {
    QTemporaryDir dir;
    Harness h;
    for (const char* name : {"a.xlsx", "b.xls", "c.xlsm"}) h.list.append(dir.filePath(name));
    h.folder = dir.path() + "/";
    h.run();

    const QStringList expected = {"busy",
                                  "33.3",
                                  "Processing: a.xlsx",
                                  "yield",
                                  "yield",
                                  "66.7",
                                  "Processing: b.xls",
                                  "yield",
                                  "yield",
                                  "100.0",
                                  "Processing: c.xlsm",
                                  "yield",
                                  "yield",
                                  "idle",
                                  "0.0",
                                  "Progress Bar"};
    EXPECT_EQ(h.events, expected);

    QList<int> steps;
    const QStringList shown = h.dialogs.messages();
    for (const QString& m : shown) {
        const int at = m.indexOf(kTag + "at line ");
        if (at >= 0) steps << m.mid(at + kTag.size() + 8, 3).toInt();
    }
    const QList<int> perFile = {118, 120, 124, 130, 132, 134};
    EXPECT_EQ(steps, perFile + perFile + perFile);
    EXPECT_TRUE(shown.first().contains("a.xlsx")) << shown.first().toStdString();
    EXPECT_EQ(shown.last(), "Done.");
}

}  // namespace
