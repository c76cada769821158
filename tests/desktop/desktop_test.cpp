// The pieces every window shares: the dialogs' line breaks, the settings file and the program's own
// pointer files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSet>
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
    // Left at the size the screen allowed, it has no size of its own to keep.
    if (window->size() == QSize(1000, 760)) {
        EXPECT_EQ(closed[0].size, window->size());
    } else {
        EXPECT_FALSE(closed[0].size.isValid());
    }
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

TEST(ReportWindow, ShownPathsAlwaysTellWorkbooksApart) {
    struct Case {
        const char* name;
        QStringList paths;
        QStringList shown;
    };
    const std::vector<Case> cases = {
        {"one folder: names", {"/a/b/x.xlsx", "/a/b/y.xlsx"}, {"x.xlsx", "y.xlsx"}},
        {"same name, folders apart",
         {"/h/u/2024/d1/B.xlsx", "/h/u/2024/d2/B.xlsx"},
         {"d1/B.xlsx", "d2/B.xlsx"}},
        {"differ high up",
         {"/h/a/x/deep/B.xlsx", "/h/b/x/deep/B.xlsx"},
         {"a/x/deep/B.xlsx", "b/x/deep/B.xlsx"}},
        {"one inside the other's folder", {"/a/b.xlsx", "/a/b/c.xlsx"}, {"b.xlsx", "b/c.xlsx"}},
        {"lone path", {"/a/b/c.xlsx"}, {"c.xlsx"}},
        {"empty result kept empty", {"/r/x.xlsx", "", "/r/y.xlsx"}, {"x.xlsx", "", "y.xlsx"}},
        {"nothing", {}, {}},
        {"no common folder", {"/a/x.xlsx", "b/y.xlsx"}, {"/a/x.xlsx", "b/y.xlsx"}},
    };
    for (const Case& c : cases) EXPECT_EQ(desktop::shownPaths(c.paths), c.shown) << c.name;
}

namespace {

// A batch with saved, unchanged, failed and passed-over workbooks of the same name in different
// folders.
std::shared_ptr<desktop::RunReport> mixedReport(int workbooks) {
    auto report = std::make_shared<desktop::RunReport>();
    for (int k = 1; k <= workbooks; ++k) {
        replace::WorkbookRecord r;
        r.path = "/home/user/a very long folder name of budgets/2024/d" + std::to_string(k) + "/Budget.xlsx";
        const int kind = k % 4;
        r.status = kind == 0   ? replace::WorkbookStatus::Failed
                   : kind == 1 ? replace::WorkbookStatus::Saved
                   : kind == 2 ? replace::WorkbookStatus::SavedUnchanged
                               : replace::WorkbookStatus::PassedOver;
        if (kind == 0) r.failures.push_back({"", 118, "damaged " + std::to_string(k)});
        if (kind == 1) {
            r.commentsChanged = k;
            r.saved = true;
            r.target = "/out/d" + std::to_string(k) + "/Budget.xlsx";
            report->commentChanged({r.path, "Sheet1", "A" + std::to_string(k), "old", "new"});
        }
        if (kind == 2) r.saved = true;
        report->workbookFinished(r);
    }
    return report;
}

QStringList column(const QTableWidget& table, int c, bool shownOnly = true) {
    QStringList out;
    for (int r = 0; r < table.rowCount(); ++r)
        if (!shownOnly || !table.isRowHidden(r)) out << table.item(r, c)->text();
    return out;
}

}  // namespace

// Rows sort by any column (counts by number), the changes shown follow the selected workbook
// whatever the order, and the filter lists the failed, changed or unchanged ones.
TEST(ReportWindow, SortsFiltersAndShowsDistinctPaths) {
    auto report = mixedReport(12);
    desktop::QtDialogs dialogs;
    dialogs.showReport(report, {true, {}}, {});
    QWidget* window = dialogs.reportWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* table = window->findChild<QTableWidget*>("vellumark_report_workbooks");
    auto* filter = window->findChild<QComboBox*>("vellumark_report_filter");
    ASSERT_TRUE(table && filter);
    EXPECT_EQ(table->textElideMode(), Qt::ElideLeft);
    const QStringList paths = column(*table, 0);
    EXPECT_EQ(paths.first(), "d1/Budget.xlsx");
    EXPECT_EQ(QSet<QString>(paths.begin(), paths.end()).size(), 12) << "every workbook reads differently";
    EXPECT_EQ(table->item(0, 0)->toolTip(), QString::fromStdString(report->workbooks()[0].record.path));
    EXPECT_EQ(table->item(0, 3)->text(), "d1/Budget.xlsx");  // results relative to their folder too

    // By count, highest first: 9, 5, 1, then the rest at 0.
    table->sortByColumn(2, Qt::DescendingOrder);
    EXPECT_EQ(column(*table, 2).mid(0, 3), (QStringList{"9", "5", "1"}));
    table->setCurrentCell(1, 0);
    auto* changes = window->findChild<QTableWidget*>("vellumark_report_changes");
    ASSERT_EQ(changes->rowCount(), 1);
    EXPECT_EQ(changes->item(0, 1)->text(), "A5");  // d5's change, not the second workbook's

    filter->setCurrentIndex(filter->findText("Failed"));
    EXPECT_EQ(column(*table, 4), (QStringList{"damaged 4", "damaged 8", "damaged 12"}));
    EXPECT_EQ(table->item(table->currentRow(), 1)->text(), "failed, not saved");
    filter->setCurrentIndex(filter->findText("Changed"));
    EXPECT_EQ(column(*table, 2), (QStringList{"9", "5", "1"}));
    filter->setCurrentIndex(filter->findText("Unchanged"));
    EXPECT_EQ(column(*table, 1), (QStringList{"saved unchanged", "saved unchanged", "saved unchanged"}));
    filter->setCurrentIndex(filter->findText("All workbooks"));
    EXPECT_EQ(column(*table, 0).size(), 12);
    dialogs.closeReport();
}

// On the screen of a 1280x800 display at scale factor 2 (640x400 device-independent pixels) the
// window fits and shows at least five workbooks; the size the screen forced is not kept, a size
// the user gave is.
TEST(ReportWindow, LowScreenShowsFiveRowsAndKeepsOnlyChosenSizes) {
    auto report = mixedReport(30);
    desktop::QtDialogs dialogs;
    std::vector<desktop::ReportWindowState> closed;
    dialogs.showReport(report, {true, QSize(1000, 760)}, [&](const auto& s) { closed.push_back(s); });
    QWidget* window = dialogs.reportWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->resize(624, 352);
    EXPECT_LE(window->minimumSizeHint().height(), 352);
    EXPECT_EQ(window->size(), QSize(624, 352));
    QCoreApplication::processEvents();
    auto* table = window->findChild<QTableWidget*>("vellumark_report_workbooks");
    int whole = 0;
    for (int r = 0; r < table->rowCount(); ++r)
        whole += table->viewport()->rect().contains(table->visualRect(table->model()->index(r, 0)));
    EXPECT_GE(whole, 5);
    dialogs.closeReport();
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].size, QSize(624, 352)) << "resized by the user: kept";

    // Opened where the screen is smaller than the size wanted, and closed as it opened.
    dialogs.showReport(report, {true, QSize(5000, 5000)}, [&](const auto& s) { closed.push_back(s); });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialogs.reportWindow()));
    EXPECT_LT(dialogs.reportWindow()->width(), 5000);
    dialogs.closeReport();
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed[1].size, QSize(5000, 5000)) << "the screen's limit is not the user's choice";
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
