// The main window: start-up with its settings, the Help button, Clear List, and whole runs
// through the real engine, with the refusals while a run is going on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QEnterEvent>
#include <QFile>
#include <QMimeData>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/form1.h"
#include "app/replacementrun.h"
#include "desktop/scripteddialogs.h"
#include "desktop/settingsstore.h"
#include "openpyxlcomments.h"
#include "replace/errorreport.h"
#include "replace/targetguard.h"
#include "testservices.h"

namespace {

// These are the routine names that error reports carry between the description and the step
// number: one for the start and one for the run. reportSteps searches for them to pick reports out
// of the other messages.
const QString kLoadTag = QStringLiteral("in Noterift2021/08/31.Form1.Form_Load ");
const QString kRunTag = QStringLiteral("in Noterift2021/08/31.Form1.PushButton7_Click ");

// Builds the exact text of an error report: the description, CRLF, the tag, "at line" and the
// step, then two carriage returns and a closing support line. Tests compare whole messages against
// it, so any change to the report layout must be made here as well.
QString report(const QString& description, const QString& tag, int step) {
    return description + "\r\n" + tag + "at line " + QString::number(step) +
           "\r\rPlease email screenshot of this message to support@vellumark.example";
}

// The step numbers of the run's error reports among the messages shown, in order.
QList<int> reportSteps(const QStringList& messages, const QString& tag) {
    QList<int> steps;
    for (const QString& m : messages) {
        const qsizetype at = m.indexOf(tag + "at line ");
        if (at >= 0) steps << m.mid(at + tag.size() + 8).section('\r', 0, 0).toInt();
    }
    return steps;
}

// Test services whose desktop points at a fresh temporary folder, so the default results folder is
// predictable and removed afterwards. make() only builds the window, which lets a test change the
// services or call Form_Load itself. load() also runs Form_Load and expects it to succeed.
struct Window : TestServices {
    QTemporaryDir desktop;
    std::unique_ptr<app::Form1> form;

    Window() { desktopPath = desktop.path(); }

    app::Form1& make() {
        form = std::make_unique<app::Form1>(services());
        return *form;
    }
    app::Form1& load() {
        make();
        EXPECT_TRUE(form->Form_Load());
        return *form;
    }
};

TEST(Form1, FirstStartWithAnEmptyStore) {
    Window w;
    app::Form1& f = w.load();
    EXPECT_TRUE(w.dialogs.calls.isEmpty());
    EXPECT_EQ(f.windowTitle(), "Vellumark");
    EXPECT_EQ(f.appTitle(), "Vellumark");
    EXPECT_FALSE(f.windowIcon().isNull());
    // With nothing stored, the results folder defaults to the desktop path plus a trailing slash.
    EXPECT_EQ(f.Text3->text(), w.desktopPath + "/");
    EXPECT_EQ(f.TabControl1->currentIndex(), 0);
    EXPECT_EQ(f.ListView1->headerItem()->text(0), "Excel File(s)");
    // 467 pixels, the same width the list view's own test derives from 7000 twips.
    EXPECT_EQ(f.ListView1->columnWidth(0), 467);
    EXPECT_EQ(f.ProgressBar1->text(), "Progress Bar");
    EXPECT_EQ(f.ProgressBar1->value(), 0);
    // The start itself stores no tab.
    EXPECT_FALSE(w.settings.values.contains("TabSel"));

    const std::vector<std::pair<QAbstractButton*, const char*>> captions = {
        {f.PushButton1, "Add Excel File(s)"},
        {f.PushButton2, "Clear List"},
        {f.PushButton3, "Load Sample/Example Files"},
        {f.PushButton4, "Remove Selected Set"},
        {f.PushButton5, "Clear Sets"},
        {f.PushButton6, "Add All Excel File(s) In Folder"},
        {f.PushButton7, "Start Replacing Comments"},
        {f.PushButton8, "Add Set"},
        {f.PushButton9, "..."},
        {f.PushButton10, "Load Sets"},
        {f.PushButton11, "Save Sets"},
        {f.PushButton12, "Help"},
        {f.Check4, "Match case"},
    };
    // Each caption reads as it stands; an "&" only underlines the letter of its Alt key.
    for (const auto& [button, caption] : captions) EXPECT_EQ(button->text().remove('&'), caption);
    EXPECT_EQ(f.TabControl1->tabText(0), "Find and replace");
    EXPECT_EQ(f.TabControl1->tabText(1), "Multiple find and replace (sets)");
    EXPECT_EQ(f.Frame1->title(), "Match Options");
    EXPECT_EQ(f.Frame3->title().remove('&'), "Save Results To This Folder");
    for (QLabel* l : {f.Label1, f.Label3}) EXPECT_EQ(l->text().remove('&'), " Find what:");
    for (QLabel* l : {f.Label2, f.Label4}) EXPECT_EQ(l->text().remove('&'), " Replace with:");
    // The sets controls sit on the second tab, the single pair on the first.
    EXPECT_TRUE(f.TabControl1->widget(1)->isAncestorOf(f.Combo1));
    EXPECT_TRUE(f.TabControl1->widget(1)->isAncestorOf(f.PushButton11));
    EXPECT_TRUE(f.TabControl1->widget(0)->isAncestorOf(f.Text2));
    EXPECT_TRUE(f.Frame3->isAncestorOf(f.PushButton9));
    EXPECT_TRUE(f.Frame1->isAncestorOf(f.Check4));
}

TEST(Form1, RestoresTabAndResultsFolderAndStoresTabChanges) {
    Window w;
    w.settings.values = {{"TabSel", "1"}, {"Text3", "/data/results/"}, {"Snapshot", "x"}};
    app::Form1& f = w.load();
    EXPECT_TRUE(w.dialogs.calls.isEmpty());
    EXPECT_EQ(f.TabControl1->currentIndex(), 1);
    EXPECT_EQ(f.Text3->text(), "/data/results/");
    // Each tab change is written to the store at once, as the text "0" or "1".
    f.TabControl1->setCurrentIndex(0);
    EXPECT_EQ(w.settings.values.value("TabSel"), "0");
    f.TabControl1->setCurrentIndex(1);
    EXPECT_EQ(w.settings.values.value("TabSel"), "1");
    // A store that cannot be written leaves the tab changed and the program running.
    w.settings.failWrites = true;
    f.TabControl1->setCurrentIndex(0);
    EXPECT_EQ(f.TabControl1->currentIndex(), 0);
}

// The boxes and the tabs show the search fields, and the user's changes reach them.
TEST(Form1, BoxesAndTabsShowTheSearchFields) {
    Window w;
    app::Form1& f = w.load();
    // searchFields() reads through the boxes and tabs. Writing through it updates both the
    // controls and the store.
    filelist::SearchFields& fields = f.searchFields();
    EXPECT_EQ(fields.resultsFolder(), f.Text3->text());
    f.Text1->setText("old");
    f.Text2->setText("new");
    f.TabControl1->setCurrentIndex(1);
    EXPECT_EQ(fields.findText(), "old");
    EXPECT_EQ(fields.replaceText(), "new");
    EXPECT_EQ(fields.tab(), filelist::SearchFields::Tab::Sets);
    // Setting the results folder or the tab through the fields is stored just like a change made
    // in the window.
    fields.setResultsFolder("/srv/out/");
    fields.setFindText("e");
    fields.setTab(filelist::SearchFields::Tab::SinglePair);
    EXPECT_EQ(f.Text3->text(), "/srv/out/");
    EXPECT_EQ(w.settings.values.value("Text3"), "/srv/out/");
    EXPECT_EQ(f.Text1->text(), "e");
    EXPECT_EQ(f.TabControl1->currentIndex(), 0);
    EXPECT_EQ(w.settings.values.value("TabSel"), "0");
}

TEST(Form1, UnusableStoredValuesAreReportedAtTheirStep) {
    struct Case {
        QString tabSel;
        QString description;
    };
    // A tab that is not a number and numbers outside 0 and 1 all report at step 130, each with its
    // own description; 2 and -1 test both ends of the range.
    for (const Case& c : {Case{"x", "Type mismatch: the stored tab \"x\" is not a number"},
                          Case{"2", "Invalid property value: there is no tab 2"},
                          Case{"-1", "Invalid property value: there is no tab -1"}}) {
        SCOPED_TRACE(c.tabSel.toStdString());
        Window w;
        w.settings.values = {{"TabSel", c.tabSel}};
        app::Form1& f = w.load();
        // ASSERT rather than EXPECT, because the calls[0] checks below would read past an empty
        // list.
        ASSERT_EQ(w.dialogs.messages(), QStringList{report(c.description, kLoadTag, 130)});
        EXPECT_EQ(w.dialogs.calls[0].caption, "Application Error");
        EXPECT_EQ(w.dialogs.calls[0].icon, desktop::Icon::Warning);
        // The start goes on with the first tab shown.
        EXPECT_EQ(f.TabControl1->currentIndex(), 0);
        // Replaced by the tab shown, so the next start is quiet.
        EXPECT_EQ(w.settings.values.value("TabSel"), "0");
    }
}

TEST(Form1, MissingDesktopFolderIsReportedAtStep128) {
    Window w;
    // With the desktop path cleared, step 128 reports it and the results folder is left empty.
    w.desktopPath.clear();
    app::Form1& f = w.load();
    ASSERT_EQ(w.dialogs.messages(), QStringList{report("The desktop folder cannot be found", kLoadTag, 128)});
    EXPECT_EQ(f.Text3->text(), "");
}

TEST(Form1, UnreadableStoreIsReportedAndTheStartGoesOn) {
    Window w;
    // Every read fails, so each step that reads the store reports, yet Form_Load still returns
    // true inside load().
    w.settings.failReads = true;
    w.load();
    const QString failed = "The settings store cannot be read";
    // The Snapshot test (its block is entered, and the recording reads the store again), Text3, TabSel.
    EXPECT_EQ(reportSteps(w.dialogs.messages(), kLoadTag), (QList<int>{106, 106, 128, 130}));
    EXPECT_TRUE(w.dialogs.messages().first().startsWith(failed));
}

TEST(Form1, CursorFileThatCannotBeReadIsReportedAtStep104) {
    Window w;
    // A file with the expected name but contents that are not a cursor. Only step 104 reports, so
    // the rest of the start goes through.
    QFile bad(w.programFolder.filePath("HAND-M.CUR"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a cursor");
    bad.close();
    w.load();
    EXPECT_EQ(reportSteps(w.dialogs.messages(), kLoadTag), QList<int>{104});
}

TEST(Form1, PointerFeedbackOverButtonsAndFrames) {
    // Runs once without and once with a real cursor file in the program folder.
    for (bool cursorFile : {false, true}) {
        SCOPED_TRACE(cursorFile ? "with HAND-M.CUR" : "without HAND-M.CUR");
        Window w;
        if (cursorFile) {
            ASSERT_TRUE(QFile::copy(VELLUMARK_FIXTURES "/../../data/HAND-M.CUR",
                                    w.programFolder.filePath("HAND-M.CUR")));
        }
        app::Form1& f = w.load();
        EXPECT_TRUE(w.dialogs.calls.isEmpty());
        // Sends an enter event directly, so the widget reacts as if the pointer had arrived over
        // it, with no real mouse moving.
        auto enter = [](QWidget* widget) {
            QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
            QApplication::sendEvent(widget, &event);
        };
        enter(f.PushButton7);
        // The pointer shape is set on the window, not on the button; entering Frame3 restores the
        // arrow.
        EXPECT_EQ(f.cursor().shape(), cursorFile ? Qt::BitmapCursor : Qt::ArrowCursor);
        enter(f.Frame3);
        EXPECT_EQ(f.cursor().shape(), Qt::ArrowCursor);
        // The hourglass stays while the window is busy.
        f.setBusy(true);
        enter(f.PushButton1);
        EXPECT_EQ(f.cursor().shape(), Qt::WaitCursor);
        enter(f.Check4);
        EXPECT_EQ(f.cursor().shape(), Qt::WaitCursor);
        // Leaving the busy state brings the arrow back at once, with no further enter event.
        f.setBusy(false);
        EXPECT_EQ(f.cursor().shape(), Qt::ArrowCursor);
    }
}

TEST(Form1, SkinFileBringsOnlyTheFaceColour) {
    // The skin is recognised by the presence of x/o.cjs in the program folder; an empty file is
    // enough.
    for (bool skin : {false, true}) {
        Window w;
        if (skin) {
            QDir(w.programFolder.path()).mkdir("x");
            // The temporary QFile closes at the end of the statement, leaving an empty file
            // behind.
            QFile(w.programFolder.filePath("x/o.cjs")).open(QIODevice::WriteOnly);
        }
        app::Form1& f = w.load();
        EXPECT_TRUE(w.dialogs.calls.isEmpty());
        EXPECT_EQ(f.Frame1->autoFillBackground(), skin);
        if (skin) {
            // With the skin, the window background takes the button face colour and Frame1 fills
            // itself with it.
            EXPECT_EQ(f.palette().color(QPalette::Window), f.palette().color(QPalette::Button));
        }
    }
}

TEST(Form1, WithoutAnEngineTheProgramEndsBeforeTheWindowAppears) {
    Window w;
    // Form_Load returns false after one message with no icon, and the window never becomes
    // visible.
    w.engineAvailable = false;
    app::Form1& f = w.make();
    EXPECT_FALSE(f.Form_Load());
    EXPECT_FALSE(f.isVisible());
    ASSERT_EQ(w.dialogs.calls.size(), 1);
    EXPECT_EQ(w.dialogs.calls[0].caption, "Vellumark");
    EXPECT_EQ(w.dialogs.calls[0].icon, desktop::Icon::None);
    EXPECT_EQ(
        w.dialogs.calls[0].text,
        "Error 842001. A normal instance of Excel could not be created.\r\n\r\n"
        "1. Please make sure Excel is installed on this computer.\r\n\r\n"
        "2. Please open Excel normally and make sure a blank spreadsheet opens immediately without any "
        "interrupting window (such as an Excel file recovery window).\r\n\r\n"
        "3. Please make sure that when you double-click on a XLS or XLSX file that Excel opens normally "
        "without any interrupting messages.\r\n\r\n"
        "4. All versions of Excel are supported by this software except for the rare Excel Starter and "
        "Student editions.");
}

TEST(Form1, HelpAsksThenPointsToTheCellsSoftware) {
    const QString question =
        "This software finds and replaces within Excel comments only. Comments are the yellow boxes that "
        "look "
        "like memo notes.\r\rTo make sure, would you like to see what a comment is in Excel?";
    const QString cells =
        "If you are looking for software that finds and replaces within Excel cells, please go to "
        "https://vellumark.example/cells\r\n\r\nAlso if find and replaces do not appear to be working, "
        "please try "
        "a simple example such as find: a and replace: x to see if that works.";
    // Each pass queues one answer for the Yes/No question. On Yes the comment picture address is
    // opened before the closing message; on No only the closing message follows.
    for (desktop::Answer answer : {desktop::Answer::Yes, desktop::Answer::No}) {
        Window w;
        app::Form1& f = w.load();
        w.dialogs.answers.push_back(answer);
        f.PushButton12->click();
        QStringList kinds;
        for (const auto& c : w.dialogs.calls) kinds << c.kind;
        EXPECT_EQ(kinds, answer == desktop::Answer::Yes ? QStringList({"message", "openUrl", "message"})
                                                        : QStringList({"message", "message"}));
        EXPECT_EQ(w.dialogs.calls.first().text, question);
        // No is the default: Enter does not open a browser.
        EXPECT_EQ(w.dialogs.calls.first().buttons, desktop::Buttons::YesNoDefaultNo);
        EXPECT_EQ(w.dialogs.calls.last().text, cells);
        EXPECT_EQ(w.dialogs.calls.last().caption, "Vellumark");
        if (answer == desktop::Answer::Yes) {
            EXPECT_EQ(w.dialogs.calls[1].text, app::kCommentImagesUrl.toString());
        }
    }
    // No browser could open the address: a message says so and names it.
    Window w;
    app::Form1& f = w.load();
    // Opening the address reports failure, so a message naming it takes the place of the opened
    // address between the question and the closing message.
    w.dialogs.openUrlResult = false;
    w.dialogs.answers.push_back(desktop::Answer::Yes);
    f.PushButton12->click();
    const QStringList messages = w.dialogs.messages();
    ASSERT_EQ(messages.size(), 3);
    EXPECT_TRUE(messages[1].startsWith("No program on this computer could open:"));
    EXPECT_TRUE(messages[1].contains(app::kCommentImagesUrl.toString()));
    EXPECT_EQ(messages[2], cells);
}

TEST(Form1, ClearListIsRefusedWhileBusy) {
    Window w;
    app::Form1& f = w.load();
    // The rows are only paths; Clear List needs no files on disk.
    f.fileList().append("/a.xlsx");
    f.fileList().append("/b.xlsx");
    f.setBusy(true);
    f.PushButton2->click();
    EXPECT_EQ(f.fileList().count(), 2);
    // The refused click leaves the wait cursor in place.
    EXPECT_EQ(f.cursor().shape(), Qt::WaitCursor);
    f.setBusy(false);
    f.PushButton2->click();
    EXPECT_EQ(f.fileList().count(), 0);
    f.PushButton2->click();  // an empty list: nothing to see
    EXPECT_TRUE(w.dialogs.calls.isEmpty());
}

TEST(Form1, WholeRunOverFixtureWorkbooks) {
    Window w;
    w.settings.values = {{"Snapshot", "x"}};
    app::Form1& f = w.load();
    QTemporaryDir work;
    const QDir src(work.filePath("src"));
    // again/ will hold a second workbook named first.xlsx, whose result would land on the same
    // output path as the first.
    QDir(work.path()).mkpath("src/again");
    QDir(work.path()).mkpath("out");
    for (const char* name : {"first.xlsx", "damaged.xlsx", "chart.xlsx", "second.xlsx"}) {
        ASSERT_TRUE(QFile::copy(QString(VELLUMARK_FIXTURES "/app/") + name, src.filePath(name)));
        // The list order sets the processing order: first, damaged, chart, second, then
        // again/first.
        f.fileList().append(src.filePath(name));
    }
    // A second workbook of the same name may not overwrite the first one's result.
    ASSERT_TRUE(QFile::copy(VELLUMARK_FIXTURES "/app/second.xlsx", src.filePath("again/first.xlsx")));
    f.fileList().append(src.filePath("again/first.xlsx"));
    f.Text1->setText("old");
    f.Text2->setText("new");
    // The run writes each result into this folder under its source's file name.
    f.Text3->setText(work.filePath("out") + "/");

    QList<int> values;
    QStringList texts;
    // Records every value change together with the bar's text at that moment.
    QObject::connect(f.ProgressBar1, &QProgressBar::valueChanged, [&](int v) {
        values << v;
        texts << f.ProgressBar1->text();
    });
    f.PushButton7->click();

    // Five files give steps of 100 / 5 = 20, one per file including the two that failed, and the
    // bar drops back to 0 at the end.
    EXPECT_EQ(values, (QList<int>{20, 40, 60, 80, 100, 0}));
    // The text follows the value: at each value the bar still shows the previous file.
    EXPECT_EQ(f.ProgressBar1->text(), "Progress Bar");
    EXPECT_EQ(texts.at(1), "Processing 1 of 5: first.xlsx");
    EXPECT_FALSE(f.isBusy());
    const QStringList shown = w.dialogs.messages();
    ASSERT_FALSE(shown.isEmpty());
    // Two of the five failed: the closing box says so, and where to read why.
    EXPECT_EQ(shown.last(), app::doneText(5, 2, 0));
    // damaged.xlsx: one box, where it cannot be opened; chart.xlsx: the chart sheet is passed
    // over; again/first.xlsx: its result would overwrite first.xlsx's, refused at 130 (before
    // any workbook was opened) with both sources named.
    EXPECT_EQ(reportSteps(shown, kRunTag), (QList<int>{118, 130})) << shown.join("\n---\n").toStdString();
    if (shown.size() >= 2) {
        EXPECT_TRUE(shown[0].contains("damaged.xlsx")) << shown[0].toStdString();
        EXPECT_TRUE(shown[1].startsWith(
            QString::fromStdString(replace::ClashText(work.filePath("out/first.xlsx").toStdString(),
                                                      src.filePath("first.xlsx").toStdString())) +
            "\r\n"))
            << shown[1].toStdString();
    }

    const QDir out(work.filePath("out"));
    // damaged.xlsx and again/first.xlsx produce no output, so only three files are written.
    EXPECT_EQ(out.entryList(QDir::Files, QDir::Name),
              (QStringList{"chart.xlsx", "first.xlsx", "second.xlsx"}));
    // Reads the comments back with openpyxl, one "file|sheet|cell|text" entry per comment.
    const QStringList comments = commentsByOpenpyxl(
        {out.filePath("first.xlsx"), out.filePath("second.xlsx"), out.filePath("chart.xlsx")});
    EXPECT_EQ(
        comments,
        (QStringList{"first.xlsx|Data|A1|new note one", "first.xlsx|Data|B3|keep this",
                     "first.xlsx|Data|C5|new and new again", "second.xlsx|One|A1|nothing here",
                     "second.xlsx|Two|D4|an new one and an OLD one", "chart.xlsx|Numbers|B2|new value"}));
    // The sources are untouched.
    EXPECT_EQ(commentsByOpenpyxl({src.filePath("first.xlsx")}).first(), "first.xlsx|Data|A1|old note one");
}

TEST(Form1, TabFollowsTheLayoutAndEnterPressesTheFocusedButton) {
    Window w;
    w.settings.values = {{"Snapshot", "x"}};
    app::Form1& f = w.load();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    QApplication::setActiveWindow(&f);
    // Starting from the file list, 18 presses of Tab visit 19 widgets, which the expected list
    // names in order.
    f.ListView1->setFocus();
    QList<QWidget*> seen = {QApplication::focusWidget()};
    for (int i = 0; i < 18; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen << QApplication::focusWidget();
    }
    // Stop is not in the chain while no run goes on: it is disabled.
    const QList<QWidget*> expected = {
        f.ListView1,   f.PushButton1, f.PushButton6, f.PushButton3, f.PushButton2, f.TabControl1->tabBar(),
        f.Text1,       f.Text2,       f.Check4,      f.Check5,      f.Check6,      f.Check7,
        f.Check8,      f.Text3,       f.PushButton9, f.Check9,      f.PushButton7, f.PushButton13,
        f.PushButton12};
    EXPECT_EQ(seen, expected);
    // On the sets page its fields and buttons come between the tabs and the options.
    f.TabControl1->setCurrentIndex(1);
    // On the sets page, 11 presses lead from the tab bar through the page's ten controls to
    // Check4.
    f.TabControl1->tabBar()->setFocus();
    seen = {QApplication::focusWidget()};
    for (int i = 0; i < 11; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen << QApplication::focusWidget();
    }
    const QList<QWidget*> sets = {f.TabControl1->tabBar(), f.Combo1,       f.Combo2,         f.ListView2,
                                  f.PushButton8,           f.PushButton10, f.PushButton5,    f.PushButton4,
                                  f.PushButton11,          f.MoveUpButton, f.MoveDownButton, f.Check4};
    EXPECT_EQ(seen, sets);
    f.TabControl1->setCurrentIndex(0);

    // Enter on the focused Help button opens its question; the Alt shortcut does the same.
    f.PushButton12->setFocus();
    QTest::keyClick(f.PushButton12, Qt::Key_Return);
    // help is the number of dialog calls one press of Help makes; Alt+H must then make exactly as
    // many again.
    const auto help = w.dialogs.calls.size();
    EXPECT_GT(help, 0);
    QTest::keyClick(&f, Qt::Key_H, Qt::AltModifier);
    // The wait lets any events posted by the shortcut be processed before counting.
    QTest::qWait(300);
    EXPECT_EQ(w.dialogs.calls.size(), 2 * help);
}

TEST(Form1, RunRefusesChangesUntilItEnds) {
    Window w;
    w.settings.values = {{"Snapshot", "x"}};
    app::Form1& f = w.load();
    f.resize(900, 650);
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    QTemporaryDir work;
    // No file is ever created at these paths; the test only depends on the run starting and
    // yielding.
    const QStringList rows = {work.filePath("a.xlsx"), work.filePath("b.xlsx")};
    for (const auto& r : rows) f.fileList().append(r);
    f.Text1->setText("old");
    f.Text2->setText("new");
    f.Text3->setText(work.path());

    bool tried = false;
    bool busyDuringRun = false;
    // The controls that refuse input look disabled during the run; Help stays.
    const QList<QWidget*> inputs = {f.Text1,        f.Text2,
                                    f.Text3,        f.Check4,
                                    f.Check5,       f.Check6,
                                    f.Check7,       f.ListView1,
                                    f.PushButton1,  f.PushButton2,
                                    f.PushButton7,  f.PushButton8,
                                    f.PushButton13, f.TabControl1->tabBar()};
    QList<bool> greyedDuringRun;
    bool helpDuringRun = false;
    QTimer::singleShot(0, &f, [&] {
        // Runs inside the first yield of the run.
        tried = true;
        // All three conditions must hold together at this point of the run.
        busyDuringRun = f.isBusy() && f.isRunning() && f.cursor().shape() == Qt::WaitCursor;
        for (QWidget* input : inputs) greyedDuringRun << !input->isEnabled();
        helpDuringRun = f.PushButton12->isEnabled();
        f.PushButton7->click();
        QTest::mouseClick(f.PushButton7, Qt::LeftButton);
        QTest::mouseClick(f.PushButton2, Qt::LeftButton);
        // The handler is called directly as well, because a disabled button ignores clicks and the
        // refusal must also hold inside the handler.
        f.PushButton2_Click();
        f.ListView1->selectPosition(1);
        QTest::keyClick(f.ListView1, Qt::Key_Delete);
        const QPoint row1 = f.ListView1->visualItemRect(f.ListView1->topLevelItem(0)).center();
        QTest::mouseDClick(f.ListView1->viewport(), Qt::LeftButton, {}, row1);
        // The drag calls go straight to the list, so the disabled state alone cannot explain the
        // order staying as it was.
        f.ListView1->pressed();
        f.ListView1->pick(1);
        f.ListView1->dragOver(2);
        f.ListView1->released();
        QMimeData files;
        files.setUrls({QUrl::fromLocalFile(work.filePath("c.xlsx"))});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.ListView1->viewport(), &enter);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        // Sent directly, the drop reaches the list even while it is disabled; the list checked
        // afterwards shows c.xlsx was not added.
        QApplication::sendEvent(f.ListView1->viewport(), &drop);
        QTest::keyClicks(f.Text1, "zz");
        QTest::keyClicks(f.Text3, "zz");
        QTest::mouseClick(f.Check4, Qt::LeftButton);
        QTabBar* bar = f.TabControl1->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
        QTest::mouseClick(f.PushButton1, Qt::LeftButton);
        QTest::mouseClick(f.PushButton8, Qt::LeftButton);
    });
    // The click returns only when the run has ended; the timer above fires during it.
    f.PushButton7->click();

    EXPECT_TRUE(tried);
    EXPECT_TRUE(busyDuringRun);
    // Every control in inputs was disabled when checked during the run, and each is enabled again
    // afterwards.
    EXPECT_EQ(greyedDuringRun, QList<bool>(inputs.size(), true));
    EXPECT_TRUE(helpDuringRun);
    for (QWidget* input : inputs) EXPECT_TRUE(input->isEnabled()) << input->objectName().toStdString();
    QStringList now;
    for (int i = 1; i <= f.fileList().count(); ++i) now << f.fileList().text(i);
    // Neither the Delete key, the double-click, the drag nor the drop changed the list.
    EXPECT_EQ(now, rows);
    EXPECT_EQ(f.Text1->text(), "old");
    EXPECT_EQ(f.Text3->text(), work.path());
    EXPECT_FALSE(f.Check4->isChecked());
    EXPECT_EQ(f.TabControl1->currentIndex(), 0);
    // A single closing message shows that the extra Start clicks began no second run.
    EXPECT_EQ(w.dialogs.messages().filter(QRegularExpression("^Done")).size(), 1);
    // The Add button click opened no file dialog.
    for (const auto& c : w.dialogs.calls) EXPECT_NE(c.kind, "openFiles");
    EXPECT_FALSE(f.isRunning());

    // After the run the same actions work again.
    QTest::keyClicks(f.Text1, "zz");
    EXPECT_EQ(f.Text1->text(), "oldzz");
    QTest::mouseClick(f.PushButton2, Qt::LeftButton);
    EXPECT_EQ(f.fileList().count(), 0);
}

}  // namespace

namespace {

// Closing the window during a run asks first, No by default: No lets the run go on to its end;
// Yes stops it after the workbook under way, as Stop does, and keeps what was saved.
TEST(Form1, ClosingTheWindowDuringARunAsksFirst) {
    // No first, then Yes; each answer gets a fresh window and folder.
    for (desktop::Answer answer : {desktop::Answer::No, desktop::Answer::Yes}) {
        SCOPED_TRACE(answer == desktop::Answer::Yes ? "Yes" : "No");
        Window w;
        w.settings.values = {{"Snapshot", "x"}};
        app::Form1& f = w.load();
        f.show();
        QTemporaryDir work;
        QDir(work.path()).mkpath("out");
        for (const char* name : {"a.xlsx", "b.xlsx", "c.xlsx"}) {
            // Three copies of the same workbook, so each takes one step of the bar.
            ASSERT_TRUE(QFile::copy(VELLUMARK_FIXTURES "/app/first.xlsx", work.filePath(name)));
            f.fileList().append(work.filePath(name));
        }
        f.Text1->setText("old");
        f.Text3->setText(work.filePath("out"));
        QList<int> values;
        // Three files give 100 / 3 = 33.3, rounded to 33, then 66.7, rounded to 67, then 100.
        QObject::connect(f.ProgressBar1, &QProgressBar::valueChanged, [&](int v) { values << v; });
        w.dialogs.answers.push_back(answer);
        bool closed = true;
        // The close request arrives during the run's first yield; close() returns whether the
        // window accepted it.
        QTimer::singleShot(0, &f, [&] { closed = f.close(); });
        f.PushButton7->click();

        ASSERT_FALSE(w.dialogs.calls.isEmpty());
        EXPECT_EQ(w.dialogs.calls[0].text, app::kStopAndCloseText);
        EXPECT_EQ(w.dialogs.calls[0].buttons, desktop::Buttons::YesNoDefaultNo);
        // Yes lets the window close; No refuses the close and the window stays.
        EXPECT_EQ(closed, answer == desktop::Answer::Yes);
        const QStringList saved = QDir(work.filePath("out")).entryList(QDir::Files);
        if (answer == desktop::Answer::Yes) {
            // On Yes only the first workbook is finished and saved, and no closing Done message
            // follows.
            EXPECT_EQ(values, QList<int>{33});
            EXPECT_EQ(saved, QStringList{"a.xlsx"});
            EXPECT_FALSE(w.dialogs.messages().contains("Done."));
        } else {
            EXPECT_EQ(values, (QList<int>{33, 67, 100, 0}));
            EXPECT_EQ(saved, (QStringList{"a.xlsx", "b.xlsx", "c.xlsx"}));
            EXPECT_EQ(w.dialogs.messages().last(), "Done.");
        }
    }
}

}  // namespace
