// The match options of the main window: their tick boxes, kept in the settings store, locked
// during a run, reaching the engine; an invalid regular expression refused before any workbook.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/form1.h"
#include "desktop/scripteddialogs.h"
#include "desktop/settingsstore.h"
#include "openpyxlcomments.h"
#include "sets/setslist.h"
#include "testservices.h"

namespace {

struct Window : TestServices {
    std::unique_ptr<app::Form1> form;

    app::Form1& load() {
        settings.values.insert("Snapshot", "x");
        form = std::make_unique<app::Form1>(services());
        EXPECT_TRUE(form->Form_Load());
        return *form;
    }
};

TEST(MatchOptions, TickBoxesAreKeptInTheSettingsStore) {
    Window w;
    w.settings.values = {{"WholeWords", "1"}, {"RegularExpression", "0"}};
    app::Form1& f = w.load();
    EXPECT_TRUE(w.dialogs.calls.isEmpty());
    const std::vector<std::pair<QCheckBox*, const char*>> boxes = {
        {f.Check5, "Whole words"}, {f.Check6, "Regular expression"}, {f.Check7, "Replace any letter case"}};
    for (const auto& [box, caption] : boxes) {
        EXPECT_EQ(box->text().remove('&'), caption);
        EXPECT_TRUE(f.Frame1->isAncestorOf(box));
        EXPECT_FALSE(box->toolTip().isEmpty());
    }
    EXPECT_TRUE(f.Check7->toolTip().contains("only when Match case is not ticked"));
    EXPECT_TRUE(f.Check5->isChecked());
    EXPECT_FALSE(f.Check6->isChecked());
    EXPECT_FALSE(f.Check7->isChecked());
    EXPECT_FALSE(w.settings.values.contains("AnyCase")) << "the start stores nothing";

    f.Check6->click();
    f.Check7->click();
    f.Check5->click();
    EXPECT_EQ(w.settings.values.value("RegularExpression"), "1");
    EXPECT_EQ(w.settings.values.value("AnyCase"), "1");
    EXPECT_EQ(w.settings.values.value("WholeWords"), "0");
    // A store that cannot be written leaves the box as the user set it.
    w.settings.failWrites = true;
    f.Check7->click();
    EXPECT_FALSE(f.Check7->isChecked());

    Window again;
    again.settings.values = {{"RegularExpression", "1"}, {"AnyCase", "1"}};
    app::Form1& g = again.load();
    EXPECT_FALSE(g.Check5->isChecked());
    EXPECT_TRUE(g.Check6->isChecked());
    EXPECT_TRUE(g.Check7->isChecked());
}

TEST(MatchOptions, AnInvalidRegularExpressionIsRefusedBeforeAnyWorkbook) {
    Window w;
    app::Form1& f = w.load();
    QTemporaryDir work;
    const QString book = work.filePath("first.xlsx");
    ASSERT_TRUE(QFile::copy(VELLUMARK_FIXTURES "/app/first.xlsx", book));
    QDir(work.path()).mkdir("out");
    f.fileList().append(book);
    f.Text1->setText("old[0-9");
    f.Text2->setText("new");
    f.Text3->setText(work.filePath("out"));
    f.Check6->setChecked(true);
    f.PushButton7->click();
    ASSERT_EQ(w.dialogs.messages(),
              QStringList{"The regular expression \"old[0-9\" is not valid: a [ without its ] "
                          "(U_REGEX_MISSING_CLOSE_BRACKET) at character 7."});
    EXPECT_EQ(w.dialogs.calls[0].caption, f.appTitle());
    EXPECT_TRUE(QDir(work.filePath("out")).isEmpty());
    EXPECT_FALSE(f.isBusy());

    // On the sets tab the message names the set.
    w.dialogs.calls.clear();
    f.TabControl1->setCurrentIndex(1);
    f.setsList().append("old", "new");
    f.setsList().append("(old", "new");
    f.PushButton7->click();
    ASSERT_EQ(w.dialogs.messages().size(), 1);
    EXPECT_TRUE(w.dialogs.messages()[0].startsWith("Set 2: The regular expression \"(old\" is not valid"))
        << w.dialogs.messages()[0].toStdString();
    EXPECT_TRUE(QDir(work.filePath("out")).isEmpty());
}

// The options as ticked reach the engine, and a run takes no clicks on them until it ends.
TEST(MatchOptions, TheRunUsesTheOptionsAndLocksThem) {
    Window w;
    app::Form1& f = w.load();
    f.resize(900, 650);
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    QTemporaryDir work;
    QDir(work.path()).mkdir("out");
    for (const char* name : {"first.xlsx", "second.xlsx"}) {
        ASSERT_TRUE(QFile::copy(QString(VELLUMARK_FIXTURES "/app/") + name, work.filePath(name)));
        f.fileList().append(work.filePath(name));
    }
    f.Text1->setText("^old (\\w+)");
    f.Text2->setText("$1 (was old)");
    f.Text3->setText(work.filePath("out"));
    f.Check6->setChecked(true);
    f.Check7->setChecked(true);

    bool clicked = false;
    QTimer::singleShot(0, &f, [&] {
        // Inside the run's first yield.
        clicked = f.isRunning();
        for (QCheckBox* box : {f.Check4, f.Check5, f.Check6, f.Check7})
            QTest::mouseClick(box, Qt::LeftButton);
    });
    f.PushButton7->click();
    EXPECT_TRUE(clicked);
    EXPECT_EQ(w.dialogs.messages(), QStringList{"Done."});
    EXPECT_FALSE(f.Check4->isChecked());
    EXPECT_FALSE(f.Check5->isChecked());
    EXPECT_TRUE(f.Check6->isChecked());
    EXPECT_TRUE(f.Check7->isChecked());

    // ^ anchors each note's start; the group moves the word; any case replaces "OLD" too only
    // where the expression matches.
    EXPECT_EQ(commentsByOpenpyxl({work.filePath("out/first.xlsx")}),
              (QStringList{"first.xlsx|Data|A1|note (was old) one", "first.xlsx|Data|B3|keep this",
                           "first.xlsx|Data|C5|and (was old) old again"}));
    EXPECT_EQ(
        commentsByOpenpyxl({work.filePath("out/second.xlsx")}),
        (QStringList{"second.xlsx|One|A1|nothing here", "second.xlsx|Two|D4|an old one and an OLD one"}));
}

// "Grow note boxes to fit" is kept like the match options and, ticked, grows the box of a changed
// note; unticked, the note's drawing stays byte for byte as it was.
TEST(MatchOptions, GrowNoteBoxesIsKeptAndGrowsTheBoxesOfChangedNotes) {
    Window w;
    app::Form1& f = w.load();
    EXPECT_EQ(f.Check8->text().remove('&'), "Grow note boxes to fit");
    EXPECT_TRUE(f.Frame1->isAncestorOf(f.Check8));
    EXPECT_FALSE(f.Check8->isChecked());
    QTemporaryDir work;
    const QString book = work.filePath("lo-boxes.xlsx");
    ASSERT_TRUE(QFile::copy(VELLUMARK_FIXTURES "/noteboxes/lo-boxes.xlsx", book));
    f.fileList().append(book);
    f.Text1->setText("Ltd");
    f.Text2->setText("Limited Liability Company of Springfield and of all the towns around it");
    auto drawing = [](const QString& path) {
        QProcess unzip;
        unzip.start("unzip", {"-p", path, "xl/drawings/vmlDrawing1.vml"});
        unzip.waitForFinished();
        return unzip.readAllStandardOutput();
    };
    for (bool tick : {false, true}) {
        const QString out = work.filePath(tick ? "fitted" : "plain");
        QDir().mkpath(out);
        f.Text3->setText(out);
        if (f.Check8->isChecked() != tick) f.Check8->click();
        w.dialogs.calls.clear();
        f.PushButton7->click();
        EXPECT_EQ(w.dialogs.messages(), QStringList{"Done."});
        EXPECT_EQ(drawing(out + "/lo-boxes.xlsx") == drawing(book), !tick);
    }
    EXPECT_EQ(w.settings.values.value("GrowNoteBoxes"), "1");
    Window again;
    again.settings.values = {{"GrowNoteBoxes", "1"}};
    EXPECT_TRUE(again.load().Check8->isChecked());
}

}  // namespace
