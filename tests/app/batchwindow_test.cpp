// The main window under real batches: Stop, one box per problem, the check box that keeps
// further failures out of boxes, the checks before the first workbook, the report of failed
// workbooks, the folder tree kept, focus, the match options' states, the default results folder
// and files that cannot be read.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <memory>

#include <sys/stat.h>

#include "app/form1.h"
#include "app/replacementrun.h"
#include "desktop/runreport.h"
#include "openpyxlcomments.h"
#include "testservices.h"

namespace {

const QString kRunTag = QStringLiteral("in Noterift2021/08/31.Form1.PushButton7_Click ");

struct Batch : TestServices {
    QTemporaryDir work;
    std::unique_ptr<app::Form1> form;
    // The report as it was when the window "showed" it.
    std::vector<desktop::RunReport::Workbook> reported;
    QString summary;

    app::Form1& load() {
        desktopPath = work.path();
        settings.values.insert("Snapshot", "x");
        form = std::make_unique<app::Form1>(services());
        EXPECT_TRUE(form->Form_Load());
        QDir(work.path()).mkpath("out");
        form->Text1->setText("old");
        form->Text2->setText("new");
        form->Text3->setText(out(""));
        dialogs.onReport = [this](const desktop::RunReport& r) {
            reported = r.workbooks();
            summary = desktop::summaryText(r);
        };
        return *form;
    }
    // A copy of a fixture workbook at work/<relative>.
    QString copy(const QString& fixture, const QString& relative) {
        const QString path = work.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        EXPECT_TRUE(QFile::copy(QString(VELLUMARK_FIXTURES "/app/") + fixture, path));
        return path;
    }
    QString out(const QString& name) const { return work.filePath("out/" + name); }
    QStringList errorBoxes() const {
        QStringList boxes;
        for (const auto& c : dialogs.calls)
            if (c.kind == "message" && c.caption == "Application Error") boxes << c.text;
        return boxes;
    }
    QStringList statuses() const {
        QStringList s;
        for (const auto& w : reported) s << desktop::statusText(w);
        return s;
    }
};

// Stop, by the button and by Escape, pressed while the first of three workbooks is processed:
// that one is finished and saved, no other starts, a box says how many were processed in place
// of "Done.", and the report shows the rest as not processed.
TEST(BatchWindow, StopEndsTheRunAfterTheWorkbookUnderWay) {
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Stop button");
        Batch b;
        app::Form1& f = b.load();
        f.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
        QApplication::setActiveWindow(&f);
        for (const char* name : {"first.xlsx", "second.xlsx", "chart.xlsx"})
            f.fileList().append(b.copy(name, QString("src/") + name));
        EXPECT_FALSE(f.PushButton14->isEnabled());
        bool enabledDuringRun = false;
        QTimer::singleShot(0, &f, [&] {
            // Inside the first workbook's yields.
            enabledDuringRun = f.PushButton14->isEnabled();
            if (escape) {
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &f,
                                Qt::Key_Escape);
            } else {
                QTest::mouseClick(f.PushButton14, Qt::LeftButton);
            }
        });
        // The closing box ends the run: Stop has nothing left to stop there.
        bool enabledOnClosingBox = true;
        b.dialogs.onMessage = [&](const QString&) { enabledOnClosingBox = f.PushButton14->isEnabled(); };
        f.PushButton7->click();

        EXPECT_TRUE(enabledDuringRun);
        EXPECT_FALSE(enabledOnClosingBox);
        EXPECT_FALSE(f.PushButton14->isEnabled());
        EXPECT_EQ(b.dialogs.messages(),
                  QStringList{"Stopped. 1 of 3 workbooks were processed; the others were not."});
        EXPECT_EQ(QDir(b.out("")).entryList(QDir::Files), QStringList{"first.xlsx"});
        EXPECT_EQ(b.statuses(), (QStringList{"saved", "not processed (stopped)", "not processed (stopped)"}));
        EXPECT_TRUE(
            b.summary.startsWith("Workbooks: 1 saved, 0 unchanged, 0 failed, 2 not processed. "
                                 "Comments changed: 2. Time: "))
            << b.summary.toStdString();
        EXPECT_EQ(f.ProgressBar1->text(), "Progress Bar");
        EXPECT_FALSE(f.isBusy());
    }
}

// A workbook that cannot be opened gives one box, also with sets (whose procedure would report
// for every set); its record keeps each failure once. Ticking the box's check box keeps every
// later failure out of boxes, and the report then opens even when it is turned off.
TEST(BatchWindow, OneBoxPerProblemAndTheCheckBoxThatListsTheRestInTheReport) {
    struct Case {
        const char* name;
        int tab;
        bool tick;
    };
    for (const Case& c : {Case{"pair", 0, false}, Case{"sets", 1, false}, Case{"ticked", 1, true}}) {
        SCOPED_TRACE(c.name);
        Batch b;
        app::Form1& f = b.load();
        b.settings.values.insert(app::kShowReportKey, "0");
        f.fileList().append(b.copy("damaged.xlsx", "src/a/damaged.xlsx"));
        f.fileList().append(b.copy("first.xlsx", "src/a/first.xlsx"));
        f.fileList().append(b.copy("damaged.xlsx", "src/b/damaged2.xlsx"));
        if (c.tab == 1) {
            f.TabControl1->setCurrentIndex(1);
            for (const char* set : {"old::new", "keep::kept"}) {
                b.dialogs.inputs.push_back(QString(set));
                f.PushButton8->click();
            }
        }
        if (c.tick) b.dialogs.checks.push_back(true);
        f.PushButton7->click();

        const QStringList boxes = b.errorBoxes();
        ASSERT_EQ(boxes.size(), c.tick ? 1 : 2) << boxes.join("\n---\n").toStdString();
        EXPECT_TRUE(boxes[0].contains("damaged.xlsx"));
        EXPECT_TRUE(boxes[0].contains(kRunTag + "at line 118\r\r"));
        if (!c.tick) {
            EXPECT_TRUE(boxes[1].contains("damaged2.xlsx"));
        }
        for (const auto& call : b.dialogs.calls) {
            if (call.caption == "Application Error") {
                EXPECT_EQ(call.check, "Don't show further errors in this run; list them in the report");
            }
        }
        EXPECT_EQ(b.dialogs.messages().last(), app::doneText(3, 2, 0));

        // Turned off, the report still opens when workbooks failed: the closing box points to it.
        ASSERT_FALSE(b.reported.empty());
        EXPECT_EQ(b.statuses(), (QStringList{"failed, not saved", "saved", "failed, not saved"}));
        for (std::size_t k : {0u, 2u}) {
            const auto& failures = b.reported[k].record.failures;
            ASSERT_FALSE(failures.empty());
            EXPECT_EQ(failures.front().step, 118);
            for (std::size_t i = 0; i < failures.size(); ++i)
                for (std::size_t j = i + 1; j < failures.size(); ++j)
                    EXPECT_NE(failures[i].description, failures[j].description);
        }
    }
}

// A results folder that takes no files is named, with the reason, before anything starts.
// Help pressed during a run: its boxes come in their usual order, but the run does not wait for
// them; it finishes with "Done." while the first one is still open. Idle, Help waits as before.
TEST(BatchWindow, HelpDuringARunDoesNotPauseIt) {
    Batch b;
    app::Form1& f = b.load();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    for (const char* name : {"first.xlsx", "second.xlsx"})
        f.fileList().append(b.copy(name, QString("src/") + name));
    QTimer::singleShot(0, &f, [&] { QTest::mouseClick(f.PushButton12, Qt::LeftButton); });
    f.PushButton7->click();

    EXPECT_EQ(b.dialogs.messages(), (QStringList{app::helpQuestionText(), app::kDone}));
    EXPECT_EQ(QDir(b.out("")).entryList(QDir::Files), (QStringList{"first.xlsx", "second.xlsx"}));
    ASSERT_EQ(b.dialogs.openBoxes(), 1);
    EXPECT_EQ(b.dialogs.calls.first().buttons, desktop::Buttons::YesNoDefaultNo);
    f.PushButton12->click();  // Help again while its box is open: no second box
    EXPECT_EQ(b.dialogs.messages().size(), 2);

    // Yes: the pictures of comments, then the second box.
    b.dialogs.answers = {desktop::Answer::Yes};
    b.dialogs.closeOpenBoxes();
    EXPECT_EQ(b.dialogs.messages(), (QStringList{app::helpQuestionText(), app::kDone, app::helpCellsText()}));
    EXPECT_EQ(b.dialogs.calls[b.dialogs.calls.size() - 2].kind, "openUrl");

    // No program for the address: that box comes between the two, and waits no more than they.
    b.dialogs.calls.clear();
    b.dialogs.openUrlResult = false;
    QTimer::singleShot(0, &f, [&] { QTest::mouseClick(f.PushButton12, Qt::LeftButton); });
    f.PushButton13->click();
    b.dialogs.answers = {desktop::Answer::Yes};
    b.dialogs.closeOpenBoxes();
    const QStringList shown = b.dialogs.messages();
    ASSERT_EQ(shown.size(), 4);
    EXPECT_EQ(shown[0], app::helpQuestionText());
    EXPECT_EQ(shown[1], app::kDone);
    EXPECT_EQ(shown[2], desktop::cannotOpenText(app::kCommentImagesUrl));
    EXPECT_EQ(shown[3], app::helpCellsText());
    for (const auto& c : b.dialogs.calls) EXPECT_TRUE(c.kind != "message" || c.later || c.text == app::kDone);
    b.dialogs.openUrlResult = true;

    // Idle, Help's boxes wait, as they always did.
    b.dialogs.calls.clear();
    f.PushButton12->click();
    EXPECT_EQ(b.dialogs.openBoxes(), 0);
    for (const auto& c : b.dialogs.calls) EXPECT_FALSE(c.later);
    EXPECT_EQ(b.dialogs.messages(), (QStringList{app::helpQuestionText(), app::helpCellsText()}));
}

TEST(BatchWindow, UnwritableResultsFolderStopsTheRunBeforeTheFirstWorkbook) {
    if (!QFileInfo("/sys").isDir()) GTEST_SKIP() << "needs /sys, a folder nobody may write into";
    for (bool preview : {false, true}) {
        Batch b;
        app::Form1& f = b.load();
        f.fileList().append(b.copy("first.xlsx", "src/first.xlsx"));
        f.Text3->setText("/sys");
        QList<int> values;
        QObject::connect(f.ProgressBar1, &QProgressBar::valueChanged, [&](int v) { values << v; });
        (preview ? f.PushButton13 : f.PushButton7)->click();
        const QStringList shown = b.dialogs.messages();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_TRUE(shown[0].startsWith("Results cannot be saved in the folder /sys: "))
            << shown[0].toStdString();
        EXPECT_TRUE(shown[0].endsWith(".\r\n\r\nNothing was processed. Please select another folder."));
        // The system's reason stands between the two.
        EXPECT_FALSE(shown[0].contains("/sys: .\r\n")) << shown[0].toStdString();
        EXPECT_TRUE(values.isEmpty());
        EXPECT_TRUE(b.reported.empty());
    }
}

// Files already in the results folder (a user's own, or earlier results) are replaced only after
// one question before the first workbook, Cancel by default: Replace replaces them, "Skip those"
// leaves them and processes the rest, Cancel processes nothing.
TEST(BatchWindow, ExistingFilesInTheResultsFolderAreAskedAboutOnce) {
    struct Case {
        const char* name;
        int answer;  // none: the default button
        QStringList expectedFiles;
        QString closing;
    };
    const Case cases[] = {
        {"Replace", app::kReplaceExisting, {"changed", "changed", "changed"}, app::kDone},
        {"Skip those", app::kSkipExisting, {"mine", "mine", "changed"}, app::doneText(3, 0, 2)},
        {"Cancel", app::kCancelExisting, {"mine", "mine", "absent"}, QString()},
        {"default", -1, {"mine", "mine", "absent"}, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Batch b;
        app::Form1& f = b.load();
        for (const char* name : {"first.xlsx", "second.xlsx", "chart.xlsx"})
            f.fileList().append(b.copy(name, QString("src/") + name));
        for (const char* name : {"first.xlsx", "second.xlsx"}) {
            QFile mine(b.out(name));
            ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
            mine.write("mine");
        }
        if (c.answer >= 0) b.dialogs.choices.push_back(c.answer);
        QList<int> values;
        QObject::connect(f.ProgressBar1, &QProgressBar::valueChanged, [&](int v) { values << v; });
        f.PushButton7->click();

        ASSERT_FALSE(b.dialogs.calls.isEmpty());
        const auto& question = b.dialogs.calls[0];
        EXPECT_EQ(question.kind, "choose");
        EXPECT_EQ(question.text, "2 files in the results folder will be replaced.");
        EXPECT_EQ(question.choiceButtons, (QStringList{"&Replace", "&Skip those", "Cancel"}));
        EXPECT_EQ(question.defaultChoice, app::kCancelExisting);
        QStringList files;
        for (const char* name : {"first.xlsx", "second.xlsx", "chart.xlsx"}) {
            QFile result(b.out(name));
            files << (!result.exists()                                                 ? "absent"
                      : result.open(QIODevice::ReadOnly) && result.readAll() == "mine" ? "mine"
                                                                                       : "changed");
        }
        EXPECT_EQ(files, c.expectedFiles);
        if (c.closing.isEmpty()) {
            EXPECT_EQ(b.dialogs.calls.size(), 1) << "nothing after Cancel";
            EXPECT_TRUE(values.isEmpty());
        } else {
            EXPECT_EQ(b.dialogs.messages().last(), c.closing);
        }
    }
    // Nothing in the way: no question.
    Batch b;
    app::Form1& f = b.load();
    f.fileList().append(b.copy("first.xlsx", "src/first.xlsx"));
    f.PushButton7->click();
    EXPECT_EQ(b.dialogs.messages(), QStringList{"Done."});
}

// The closing box tells the outcome: "Done." only when every workbook was saved; otherwise how
// many failed and how many were passed over, and that the report says why.
TEST(BatchWindow, ClosingBoxSaysHowManyFailedOrWerePassedOver) {
    EXPECT_EQ(app::doneText(4, 0, 0), "Done.");
    EXPECT_EQ(app::doneText(4, 1, 0),
              "Done, with problems: of 4 workbooks, 1 failed.\r\n\r\n"
              "The report lists each workbook with what became of it and why; it opens when this message "
              "is closed.");
    EXPECT_TRUE(app::doneText(4, 2, 1).startsWith(
        "Done, with problems: of 4 workbooks, 2 failed and 1 was passed over."));
    EXPECT_TRUE(
        app::doneText(4, 0, 3).startsWith("Done, with problems: of 4 workbooks, 3 were passed over."));

    Batch b;
    app::Form1& f = b.load();
    b.settings.values.insert(app::kShowReportKey, "0");  // the report turned off
    const QString first = b.copy("first.xlsx", "src/first.xlsx");
    f.fileList().append(first);
    f.fileList().append(b.copy("damaged.xlsx", "src/damaged.xlsx"));
    f.fileList().append(first);
    f.PushButton7->click();
    EXPECT_EQ(b.dialogs.messages().last(), app::doneText(3, 1, 1));
    EXPECT_EQ(b.statuses(), (QStringList{"saved", "failed, not saved", "passed over"}));
}

// The run's time is the time spent working: a box standing open is not counted.
TEST(BatchWindow, TimeLeavesOutTheBoxesWaitingForTheUser) {
    Batch b;
    app::Form1& f = b.load();
    f.fileList().append(b.copy("first.xlsx", "src/first.xlsx"));
    f.fileList().append(b.copy("damaged.xlsx", "src/damaged.xlsx"));
    b.dialogs.onMessage = [](const QString&) { QThread::msleep(1500); };
    QElapsedTimer clock;
    clock.start();
    f.PushButton7->click();
    ASSERT_GE(clock.elapsed(), 3000) << "two boxes stood open";
    const qsizetype at = b.summary.indexOf("Time: ");
    ASSERT_GE(at, 0) << b.summary.toStdString();
    EXPECT_LT(b.summary.mid(at + 6).section(' ', 0, 0).toDouble(), 1.5) << b.summary.toStdString();
}

// A workbook whose result cannot be written: its changes are "not saved" in the window, in the
// CSV and in the summary, which counts only changes that are in a result.
TEST(BatchWindow, FailedWorkbookNeverShowsItsChangesAsMade) {
    Batch b;
    app::Form1& f = b.load();
    f.fileList().append(b.copy("first.xlsx", "src/first.xlsx"));
    f.fileList().append(b.copy("second.xlsx", "src/second.xlsx"));
    // An earlier result, replaced by a folder while the question about it is open: the save finds
    // a folder where the result should go.
    QFile(b.out("first.xlsx")).open(QIODevice::WriteOnly);
    b.dialogs.choices.push_back(app::kReplaceExisting);
    b.dialogs.onMessage = [&](const QString& text) {
        if (text != app::existingResultsText(1)) return;
        QFile::remove(b.out("first.xlsx"));
        QDir().mkpath(b.out("first.xlsx/in the way"));
    };
    QByteArray csv;
    b.dialogs.onReport = [&](const desktop::RunReport& r) {
        b.reported = r.workbooks();
        b.summary = desktop::summaryText(r);
        csv = desktop::reportCsv(r);
    };
    f.PushButton7->click();

    ASSERT_EQ(b.errorBoxes().size(), 1);
    EXPECT_TRUE(b.errorBoxes()[0].contains("at line 130"));
    EXPECT_EQ(b.statuses(), (QStringList{"failed, not saved", "saved"}));
    EXPECT_EQ(desktop::resultPath(b.reported[0].record), "");
    EXPECT_EQ(desktop::resultPath(b.reported[1].record), b.out("second.xlsx"));
    EXPECT_TRUE(
        b.summary.startsWith("Workbooks: 1 saved, 0 unchanged, 1 failed, 0 not processed. "
                             "Comments changed: 1."))
        << b.summary.toStdString();
    const QList<QByteArray> lines = csv.split('\n');
    ASSERT_GE(lines.size(), 5);
    // first.xlsx's row, then its two changes, marked as not saved.
    EXPECT_TRUE(lines[1].contains(",failed,2,")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].contains(",not saved,,,Data,A1,old note one,new note one,,run"))
        << lines[2].toStdString();
    EXPECT_TRUE(lines[3].contains(",not saved,")) << lines[3].toStdString();
    EXPECT_TRUE(lines[4].contains("," + b.out("second.xlsx").toUtf8() + ",run")) << lines[4].toStdString();
    EXPECT_TRUE(lines[5].contains(",,,,Two,D4,")) << lines[5].toStdString();
}

// "Keep folder tree": same-named workbooks added from a folder tree keep their folders under the
// results folder and no longer collide; the box is remembered.
TEST(BatchWindow, KeepFolderTreeSavesEachResultUnderItsFolder) {
    Batch b;
    app::Form1& f = b.load();
    b.copy("first.xlsx", "tree/d01/Budget_01.xlsx");
    b.copy("second.xlsx", "tree/d07/Budget_01.xlsx");
    b.dialogs.inputs.push_back(QString("xlsx"));
    b.dialogs.folders.push_back(b.work.filePath("tree"));
    f.PushButton6->click();
    ASSERT_EQ(f.fileList().count(), 2);
    f.Check9->setChecked(true);
    EXPECT_EQ(b.settings.values.value(app::kKeepTreeKey), "1");
    f.PushButton7->click();
    EXPECT_TRUE(b.errorBoxes().isEmpty()) << b.errorBoxes().join("\n").toStdString();
    EXPECT_EQ(commentsByOpenpyxl({b.out("d01/Budget_01.xlsx"), b.out("d07/Budget_01.xlsx")}).size(), 5);

    // Remembered at the next start.
    app::Form1 again(b.services());
    EXPECT_TRUE(again.Form_Load());
    EXPECT_TRUE(again.Check9->isChecked());
}

// Focus comes back to the control the user was in, after a run and after its message boxes;
// after an invalid pattern it goes to the Find box. Never to Help.
TEST(BatchWindow, FocusReturnsWhereTheUserWas) {
    Batch b;
    app::Form1& f = b.load();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    QApplication::setActiveWindow(&f);
    f.fileList().append(b.copy("first.xlsx", "src/first.xlsx"));

    f.PushButton7->setFocus();
    QTest::keyClick(f.PushButton7, Qt::Key_Space);
    EXPECT_EQ(b.dialogs.messages().last(), "Done.");
    EXPECT_EQ(QApplication::focusWidget(), f.PushButton7);

    f.PushButton13->setFocus();
    QTest::keyClick(f.PushButton13, Qt::Key_Space);
    EXPECT_EQ(QApplication::focusWidget(), f.PushButton13);

    f.Check6->setChecked(true);  // a regular expression
    f.Text1->setText("(unclosed");
    f.PushButton7->setFocus();
    QTest::keyClick(f.PushButton7, Qt::Key_Space);
    EXPECT_NE(b.dialogs.messages().last(), "Done.");
    EXPECT_EQ(QApplication::focusWidget(), f.Text1);
}

// "Replace any letter case" is greyed while "Match case" is ticked, also after a run.
TEST(BatchWindow, AnyCaseIsDisabledWhileMatchCaseIsTicked) {
    Batch b;
    app::Form1& f = b.load();
    EXPECT_TRUE(f.Check7->isEnabled());
    f.Check4->setChecked(true);
    EXPECT_FALSE(f.Check7->isEnabled());
    f.fileList().append(b.copy("first.xlsx", "src/first.xlsx"));
    f.PushButton7->click();
    EXPECT_FALSE(f.Check7->isEnabled());
    f.Check4->setChecked(false);
    EXPECT_TRUE(f.Check7->isEnabled());
}

// A fresh profile: the results folder is the first of desktop, documents and home that exists.
TEST(BatchWindow, DefaultResultsFolderIsTheFirstThatExists) {
    struct Case {
        const char* name;
        bool desktop, documents;
        const char* expected;
    };
    for (const Case& c : {Case{"desktop", true, true, "Desktop"}, Case{"documents", false, true, "Documents"},
                          Case{"home", false, false, "home"}}) {
        SCOPED_TRACE(c.name);
        TestServices t;
        QTemporaryDir base;
        QDir(base.path()).mkpath("home");
        if (c.desktop) QDir(base.path()).mkpath("Desktop");
        if (c.documents) QDir(base.path()).mkpath("Documents");
        t.desktopPath = base.filePath("Desktop");
        app::Form1Services s = t.services();
        s.otherResultsFolders = [&] {
            return QStringList{base.filePath("Documents"), base.filePath("home")};
        };
        app::Form1 f(s);
        EXPECT_TRUE(f.Form_Load());
        EXPECT_TRUE(t.dialogs.calls.isEmpty());
        EXPECT_EQ(f.Text3->text(), base.filePath(c.expected) + "/");
    }
}

// Add All names the matching files it cannot read, in one message, instead of dropping them.
TEST(BatchWindow, AddAllReportsFilesItCannotRead) {
    Batch b;
    app::Form1& f = b.load();
    const QString readable = b.copy("first.xlsx", "tree/first.xlsx");
    const QString pipe = b.work.filePath("tree/sub/pipe.xlsx");
    QDir().mkpath(b.work.filePath("tree/sub"));
    ASSERT_EQ(::mkfifo(pipe.toLocal8Bit().constData(), 0644), 0);
    ASSERT_TRUE(QFile::link(b.work.filePath("tree/gone.xlsx"), b.work.filePath("tree/dangling.xlsx")));
    b.dialogs.inputs.push_back(QString("xlsx"));
    b.dialogs.folders.push_back(b.work.filePath("tree"));
    f.PushButton6->click();

    EXPECT_EQ(f.fileList().count(), 1);
    EXPECT_EQ(f.ProgressBar1->text(), "Progress Bar");  // no longer naming the folders read
    EXPECT_EQ(b.dialogs.messages(), QStringList{"These files could not be read and were not added:\r\n\r\n" +
                                                b.work.filePath("tree/dangling.xlsx") + "\r\n" + pipe +
                                                "\r\n\r\nCheck that they exist and that you may read them."});
}

}  // namespace

namespace {

// The highlight behind changed text reads well on light and dark palettes alike.
TEST(BatchWindow, HighlightColoursFollowThePalette) {
    QPalette light;
    light.setColor(QPalette::Text, Qt::black);
    light.setColor(QPalette::Base, Qt::white);
    QPalette dark;
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(30, 30, 32));
    for (const QPalette& p : {light, dark}) {
        const desktop::HighlightColours c = desktop::highlightColours(p);
        for (const QColor& tint : {c.removed, c.added}) {
            EXPECT_GE(desktop::contrastRatio(tint, p.color(QPalette::Text)), 4.5)
                << tint.name().toStdString();
        }
        EXPECT_NE(c.removed, c.added);
    }
    EXPECT_NEAR(desktop::contrastRatio(Qt::black, Qt::white), 21.0, 0.01);
}

// The new shortcuts work and every tooltip names its control's shortcut.
TEST(BatchWindow, ShortcutsAreNamedInTooltips) {
    Batch b;
    app::Form1& f = b.load();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    QApplication::setActiveWindow(&f);
    const std::vector<std::pair<QWidget*, const char*>> named = {
        {f.PushButton7, "Alt+S"}, {f.PushButton6, "Alt+D"}, {f.PushButton3, "Alt+E"},
        {f.Check9, "Alt+K"},      {f.Text1, "Alt+F"},       {f.Check5, "Alt+W"},
        {f.PushButton8, "Alt+T"}, {f.PushButton14, "Esc"}};
    for (const auto& [widget, keys] : named)
        EXPECT_TRUE(widget->toolTip().endsWith(QString("Shortcut: ") + keys))
            << widget->toolTip().toStdString();
    // Whole words keeps its explanation in front of the shortcut.
    EXPECT_TRUE(f.Check5->toolTip().startsWith("Match whole words only"));

    QTest::keyClick(&f, Qt::Key_D, Qt::AltModifier);  // Add All: its extension prompt, cancelled
    QTest::qWait(300);
    ASSERT_FALSE(b.dialogs.calls.isEmpty());
    EXPECT_EQ(b.dialogs.calls.first().kind, "input");
}

}  // namespace
