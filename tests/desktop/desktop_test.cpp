// The pieces every window shares: the dialogs' line breaks, the settings file and the program's own
// pointer files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <stdexcept>

#include "desktop/pointers.h"
#include "desktop/qtdialogs.h"
#include "desktop/runreport.h"
#include "desktop/settingsstore.h"

TEST(QtDialogs, LineBreaksForDisplay) {
    EXPECT_EQ(desktop::QtDialogs::forDisplay("a\r\nb\rc\nd\r\r\r\ne"), "a\nb\nc\nd\n\n\ne");
    EXPECT_EQ(desktop::QtDialogs::forDisplay("plain"), "plain");
}

// A long caption widens the box; hundreds of file names go into a scrollable list and the
// question and its buttons stay on the screen.
TEST(QtDialogs, MessageBoxesFitTheirTitleAndTheScreen) {
    const QString caption = QStringLiteral("A rather long caption that a narrow message box would cut short");
    QMessageBox shortBox(QMessageBox::NoIcon, caption, "ok", QMessageBox::Ok);
    desktop::QtDialogs::fitToTitleAndScreen(shortBox, caption);
    shortBox.show();
    EXPECT_GE(shortBox.width(), shortBox.fontMetrics().horizontalAdvance(caption));
    EXPECT_EQ(shortBox.findChild<QPlainTextEdit*>(), nullptr);

    QStringList names;
    for (int i = 0; i < 400; ++i) names << QStringLiteral("/home/user/file%1.txt").arg(i);
    const QString text = QStringLiteral("These files: \n\n") + names.join('\n') +
                         QStringLiteral("\nhave odd extensions.\n\nWould you like to remove them from list?");
    QMessageBox longBox(QMessageBox::NoIcon, "Vellumark", text, QMessageBox::Yes | QMessageBox::No);
    desktop::QtDialogs::fitToTitleAndScreen(longBox, "Vellumark");
    longBox.show();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(longBox.height(), screen.height());
    auto* list = longBox.findChild<QPlainTextEdit*>(QStringLiteral("vellumark_msgbox_list"));
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->toPlainText().contains("/home/user/file399.txt"));
    bool questionShown = false;
    for (QLabel* label : longBox.findChildren<QLabel*>()) {
        if (label->isVisible() && label->text() == "Would you like to remove them from list?")
            questionShown = true;
    }
    EXPECT_TRUE(questionShown);
    EXPECT_TRUE(longBox.button(QMessageBox::Yes)->isVisible());
}

// A settings file that cannot be read is reported as such when a value is stored, not as a file
// that cannot be written. (A folder in its place: unreadable even for the superuser.)
TEST(SettingsStore, AnUnreadableFileIsReportedAsUnreadableOnWrite) {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    ASSERT_TRUE(QDir().mkdir(path));
    desktop::QtSettingsStore store(path);
    try {
        store.write("TabSel", "1");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "The settings file " + path.toStdString() + " could not be read");
    }
}

TEST(Cursors, TheShippedFilesLoadWithTheirHotspots) {
    const QString data = QStringLiteral(VELLUMARK_DATA_DIR);
    ASSERT_TRUE(desktop::CursorFileReadable(data + "/HAND-M.CUR"));
    ASSERT_TRUE(desktop::CursorFileReadable(data + "/drag.ico"));
    QCursor hand = desktop::LoadHandCursor(data);
    EXPECT_EQ(hand.shape(), Qt::BitmapCursor);
    EXPECT_EQ(hand.hotSpot(), QPoint(11, 0));
    EXPECT_EQ(hand.pixmap().size(), QSize(32, 32));
    // The hand's fingertip: white inside, transparent beside it.
    QImage img = hand.pixmap().toImage();
    EXPECT_EQ(qAlpha(img.pixel(11, 2)), 255);
    EXPECT_EQ(qAlpha(img.pixel(2, 2)), 0);
    QCursor drag = desktop::LoadDragCursor(data);
    EXPECT_EQ(drag.shape(), Qt::BitmapCursor);
    EXPECT_EQ(drag.hotSpot(), QPoint(0, 0));
}

TEST(Cursors, MissingOrBrokenFilesFallBackToQtShapes) {
    QTemporaryDir tmp;
    EXPECT_EQ(desktop::LoadHandCursor(tmp.path()).shape(), Qt::PointingHandCursor);
    EXPECT_EQ(desktop::LoadDragCursor(tmp.path()).shape(), Qt::DragMoveCursor);
    const QByteArray broken[] = {QByteArray(), QByteArray("not a cursor at all, just text"),
                                 QByteArray("\0\0\2\0\1\0", 6) + QByteArray(16, '\xff')};
    for (const QByteArray& bytes : broken) {
        QFile f(tmp.path() + "/HAND-M.CUR");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        EXPECT_EQ(desktop::LoadHandCursor(tmp.path()).shape(), Qt::PointingHandCursor);
        // The start-up steps hear what is wrong, with the file's name.
        EXPECT_THROW(desktop::ReadPointerFile(tmp.path() + "/HAND-M.CUR"), std::runtime_error);
    }
    EXPECT_EQ(desktop::ReadPointerFile(QStringLiteral(VELLUMARK_DATA_DIR "/HAND-M.CUR")).hotSpot(),
              QPoint(11, 0));
}

// The report window of a batch: it leaves the main window usable, shows ten workbooks at its
// default size, takes the size it was left at, and Enter closes it (never "Save as CSV...").
TEST(ReportWindow, DoesNotBlockShowsTenRowsAndEnterCloses) {
    auto report = std::make_shared<desktop::RunReport>();
    for (int k = 1; k <= 14; ++k) {
        replace::WorkbookRecord r;
        r.path = "/home/user/Budgets/2024/d" + std::to_string(k) + "/Budget.xlsx";
        r.status = k % 5 ? replace::WorkbookStatus::Saved : replace::WorkbookStatus::Failed;
        r.saved = k % 5 != 0;
        if (!r.saved)
            r.failures.push_back({"", 118, std::string(200, 'x') + " a long failure that would wrap"});
        report->workbookFinished(r);
    }
    QWidget main;
    main.show();
    desktop::QtDialogs dialogs(&main);
    std::vector<desktop::ReportWindowState> closed;
    auto remember = [&](const desktop::ReportWindowState& s) { closed.push_back(s); };

    dialogs.showReport(report, {true, {}}, remember);
    QWidget* window = dialogs.reportWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(window->isModal());
    EXPECT_TRUE(main.isEnabled());

    auto* table = window->findChild<QTableWidget*>();
    ASSERT_NE(table, nullptr);
    int whole = 0;
    for (int r = 0; r < table->rowCount(); ++r) {
        const QRect row = table->visualRect(table->model()->index(r, 0));
        whole += table->viewport()->rect().contains(row);
    }
    const QRect screen = window->screen()->availableGeometry();
    if (screen.height() >= 720) {
        EXPECT_GE(whole, 10) << "screen " << screen.height() << " high";
    }

    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_TRUE(closed[0].showAfterEachRun);
    EXPECT_EQ(closed[0].size, window->size());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(dialogs.reportWindow(), nullptr);

    // Opened again at the size it was left at; a second report takes the place of the first.
    dialogs.showReport(report, {false, QSize(700, 500)}, remember);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialogs.reportWindow()));
    EXPECT_EQ(dialogs.reportWindow()->size(), QSize(700, 500));
    dialogs.showReport(report, {false, {}}, remember);
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed[1].size, QSize(700, 500));
    EXPECT_FALSE(closed[1].showAfterEachRun);
    dialogs.closeReport();
    EXPECT_EQ(closed.size(), 3u);
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
