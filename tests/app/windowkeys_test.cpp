// The main window by keyboard (F1, the underlined letters, where the focus goes during a run and
// after adding) and the sets table (edited in place, moved, deleted; the add box's example).
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QSet>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/form1.h"
#include "sets/setslist.h"
#include "testservices.h"

namespace {

struct Keys : TestServices {
    QTemporaryDir work;
    std::unique_ptr<app::Form1> form;

    app::Form1& show() {
        desktopPath = work.path();
        settings.values.insert("Snapshot", "x");
        form = std::make_unique<app::Form1>(services());
        EXPECT_TRUE(form->Form_Load());
        QDir(work.path()).mkpath("out");
        form->Text1->setText("old");
        form->Text2->setText("new");
        form->Text3->setText(work.filePath("out/"));
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        QApplication::setActiveWindow(form.get());
        return *form;
    }
    QString copy(const QString& fixture) {
        const QString path = work.filePath(fixture);
        EXPECT_TRUE(QFile::copy(QString(VELLUMARK_FIXTURES "/app/") + fixture, path));
        return path;
    }
    QStringList sets() const {
        QStringList out;
        const sets::SetsList& list = form->setsList();
        for (int k = 0; k < list.count(); ++k) out << list.find(k) + "=" + list.replacement(k);
        return out;
    }
};

TEST(WindowKeys, F1OpensHelp) {
    Keys k;
    app::Form1& f = k.show();
    QTest::keyClick(&f, Qt::Key_F1);
    EXPECT_EQ(k.dialogs.messages(), (QStringList{app::helpQuestionText(), app::helpCellsText()}));
}

// During a run Enter presses Stop, not Help; afterwards the focus is back where the user was.
TEST(WindowKeys, FocusIsOnStopDuringARun) {
    Keys k;
    app::Form1& f = k.show();
    f.fileList().append(k.copy("damaged.xlsx"));
    f.fileList().append(k.copy("first.xlsx"));
    QWidget* focusDuringRun = nullptr;
    bool stopEnabled = false;
    k.dialogs.onMessage = [&](const QString&) {
        if (focusDuringRun) return;
        focusDuringRun = QApplication::focusWidget();
        stopEnabled = f.PushButton14->isEnabled();
    };
    f.PushButton7->setFocus();
    QTest::keyClick(f.PushButton7, Qt::Key_Space);
    ASSERT_TRUE(stopEnabled) << "the first box came during the run";
    EXPECT_EQ(focusDuringRun, f.PushButton14);
    EXPECT_EQ(QApplication::focusWidget(), f.PushButton7);
}

TEST(WindowKeys, FocusGoesToTheListAfterAdding) {
    Keys k;
    app::Form1& f = k.show();
    f.PushButton1->setFocus();
    k.dialogs.fileLists = {{k.copy("first.xlsx"), k.copy("second.xlsx")}};
    QTest::keyClick(f.PushButton1, Qt::Key_Space);
    EXPECT_EQ(f.fileList().count(), 2);
    EXPECT_EQ(QApplication::focusWidget(), f.ListView1);

    // Nothing added (the dialog cancelled): the focus stays on the button.
    f.PushButton1->setFocus();
    QTest::keyClick(f.PushButton1, Qt::Key_Space);
    EXPECT_EQ(QApplication::focusWidget(), f.PushButton1);
}

// Every control of the window has its letter underlined; no two controls in sight share one, and
// Alt with the letter acts on the control.
TEST(WindowKeys, MnemonicsAreUnderlinedAndDistinct) {
    Keys k;
    app::Form1& f = k.show();
    auto letter = [](const QString& caption) {
        const qsizetype at = caption.indexOf('&');
        return at >= 0 && at + 1 < caption.size() ? caption.at(at + 1).toUpper() : QChar();
    };
    for (int page : {0, 1}) {
        f.TabControl1->setCurrentIndex(page);
        QMap<QChar, QString> taken;
        QStringList captions;
        for (QAbstractButton* b : f.findChildren<QAbstractButton*>())
            if (b->isVisible() && b->text() != "..." && b != f.PushButton14 && !b->text().isEmpty())
                captions << b->text();
        // The sets page's " Replace with:" leaves its letter to "Remove Selected Set".
        for (QLabel* l : f.findChildren<QLabel*>())
            if (l->isVisible() && l->buddy() && l != f.Label4) captions << l->text();
        for (QGroupBox* g : {f.Frame3}) captions << g->title();
        for (const QString& caption : captions) {
            if (caption.contains("Move ")) continue;  // Ctrl+Up and Ctrl+Down
            const QChar key = letter(caption);
            EXPECT_FALSE(key.isNull()) << caption.toStdString() << " has no underlined letter";
            if (key.isNull()) continue;
            EXPECT_FALSE(taken.contains(key)) << caption.toStdString() << " and " << taken[key].toStdString();
            taken.insert(key, caption);
        }
    }
    f.TabControl1->setCurrentIndex(0);
    // The captions read as before.
    EXPECT_EQ(f.PushButton7->text().remove('&'), "Start Replacing Comments");
    EXPECT_EQ(f.Frame3->title().remove('&'), "Save Results To This Folder");

    QTest::keyClick(&f, Qt::Key_U, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), f.Text3);
    QTest::keyClick(&f, Qt::Key_F, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), f.Text1);
    // A button's letter clicks it the way a press looks (after a moment).
    QTest::keyClick(&f, Qt::Key_M, Qt::AltModifier);
    QTest::qWait(300);
    EXPECT_TRUE(f.Check4->isChecked());
    f.fileList().append("/x/a.xlsx");
    QTest::keyClick(&f, Qt::Key_L, Qt::AltModifier);
    QTest::qWait(300);
    EXPECT_EQ(f.fileList().count(), 0);
}

// The sets table: a text edited where it stands, a set moved up and down (buttons and Ctrl+arrow),
// deleted with Delete; an edit that would leave the find text empty is refused with a word.
TEST(WindowKeys, SetsAreEditedMovedAndDeletedInTheTable) {
    Keys k;
    app::Form1& f = k.show();
    f.TabControl1->setCurrentIndex(1);
    for (const char* s : {"a", "b", "c"}) f.setsList().append(s, QString(s).toUpper());
    QTableView* table = f.ListView2;

    table->setFocus();
    table->setCurrentIndex(f.setsList().index(1, 1));
    QTest::keyClick(table, Qt::Key_F2);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, "Bee");
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();  // the editor hands its text over from the event loop
    EXPECT_EQ(k.sets(), (QStringList{"a=A", "b=Bee", "c=C"}));
    EXPECT_EQ(f.Combo2->itemText(1), "Bee");

    table->setCurrentIndex(f.setsList().index(1, 0));
    f.MoveUpButton->click();
    EXPECT_EQ(k.sets(), (QStringList{"b=Bee", "a=A", "c=C"}));
    EXPECT_EQ(f.setsList().selected(), 0);
    f.MoveUpButton->click();  // already at the top
    EXPECT_EQ(k.sets(), (QStringList{"b=Bee", "a=A", "c=C"}));
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Down, Qt::ControlModifier);
    QTest::keyClick(table, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(k.sets(), (QStringList{"a=A", "c=C", "b=Bee"}));
    EXPECT_EQ(f.setsList().selected(), 2);
    EXPECT_EQ(f.Combo1->currentText(), "b");
    f.MoveDownButton->click();  // already at the bottom
    EXPECT_EQ(f.setsList().selected(), 2);

    QTest::keyClick(table, Qt::Key_Delete);
    EXPECT_EQ(k.sets(), (QStringList{"a=A", "c=C"}));

    EXPECT_FALSE(f.setsList().setData(f.setsList().index(0, 0), QString()));
    EXPECT_EQ(k.dialogs.messages().size(), 1);
    EXPECT_TRUE(k.dialogs.messages().value(0).startsWith("The find text cannot be empty"));
    EXPECT_FALSE(f.setsList().setData(f.setsList().index(0, 1), "two\nlines"));
    EXPECT_EQ(k.sets(), (QStringList{"a=A", "c=C"}));
}

// The add box shows its example greyed in an empty field: OK on it adds nothing.
TEST(WindowKeys, AddSetExampleIsAPlaceholder) {
    Keys k;
    app::Form1& f = k.show();
    f.TabControl1->setCurrentIndex(1);
    k.dialogs.inputs = {QString()};
    f.PushButton8->click();
    ASSERT_FALSE(k.dialogs.calls.isEmpty());
    EXPECT_EQ(k.dialogs.calls.last().kind, "input");
    EXPECT_EQ(k.dialogs.calls.last().preset, "");
    EXPECT_EQ(k.dialogs.calls.last().placeholder, "findwhat::replacewith");
    EXPECT_EQ(f.setsList().count(), 0);
    EXPECT_TRUE(k.dialogs.messages().isEmpty());
}

}  // namespace
