// The list control: reordering by dragging, removal, and which dragged data it takes.
#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QUrl>

#include "filelist/filelistview.h"

namespace {

using filelist::FileListView;
using filelist::ViewFileList;

// Builds a view with one column and fills it through a ViewFileList bound to that view. rows is
// declared after view, so the view already exists when rows is built with its address.
struct View {
    FileListView view;
    ViewFileList rows{&view};
    explicit View(const QStringList& texts) {
        view.addColumn();
        for (const auto& t : texts) rows.append(t);
    }
    // Reads every row back by position, from 1 to count, because ViewFileList counts positions
    // from 1 (see RowsOutOfRangeThrow).
    QStringList texts() const {
        QStringList out;
        for (int i = 1; i <= rows.count(); ++i) out << rows.text(i);
        return out;
    }
};

// One drag scenario. picked and each hovered entry are 1-based positions, with 0 for a point over
// no row. draggedAfter is where the picked row should end up, and that row must also be the
// selected one.
struct DragCase {
    const char* name;
    QStringList rows;
    int picked;
    std::vector<int> hovered;  // one mouse move per entry
    QStringList expected;
    int draggedAfter;
};

// Each hover swaps the dragged row with the row under the pointer instead of shifting the rows
// between them. In "one row at a time", A goes over 2 (B A C D), then 3 (B C A D), then 4 (B C D
// A), ending at 4. In "jump over rows", a single hover over 4 swaps A and D, leaving B and C in
// place.
TEST(FileListView, DragReordersByExchange) {
    const std::vector<DragCase> cases = {
        {"one row at a time", {"A", "B", "C", "D"}, 1, {2, 3, 4}, {"B", "C", "D", "A"}, 4},
        {"jump over rows", {"A", "B", "C", "D"}, 1, {4}, {"D", "B", "C", "A"}, 4},
        {"upwards", {"A", "B", "C", "D"}, 4, {3, 2}, {"A", "D", "B", "C"}, 2},
        {"equal texts exchange nothing", {"A", "A", "B"}, 1, {2}, {"A", "A", "B"}, 1},
        {"over no row", {"A", "B"}, 1, {0}, {"A", "B"}, 1},
        {"over itself", {"A", "B"}, 2, {2, 2}, {"A", "B"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        View v(c.rows);
        // The press must come before pick() and the hovers; once released() has run, hovering
        // reorders nothing, as the next test checks.
        v.view.pressed();
        v.view.pick(c.picked);
        for (int h : c.hovered) v.view.dragOver(h);
        EXPECT_EQ(v.texts(), c.expected);
        EXPECT_EQ(v.view.draggedPosition(), c.draggedAfter);
        EXPECT_EQ(v.view.selectedPosition(), c.draggedAfter);
    }
}

TEST(FileListView, MovesWithoutAPressedButtonReorderNothing) {
    View v({"A", "B", "C"});
    v.view.pressed();
    v.view.pick(1);
    v.view.released();
    v.view.dragOver(3);
    EXPECT_EQ(v.texts(), (QStringList{"A", "B", "C"}));
}

TEST(FileListView, RealMouseDragMovesTheRow) {
    View v({"A", "B", "C", "D"});
    v.view.resize(500, 300);
    v.view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v.view));
    QWidget* port = v.view.viewport();
    // topLevelItem counts from 0 while ViewFileList counts from 1, so centre(0) is row A and
    // centre(2) is C. Dragging A over C swaps them, giving C B A D.
    auto centre = [&](int row) { return v.view.visualItemRect(v.view.topLevelItem(row)).center(); };
    QTest::mousePress(port, Qt::LeftButton, {}, centre(0));
    // The move is built by hand so that it carries the held left button in its buttons state while
    // naming no button of its own, as a move during a press does.
    QMouseEvent move(QEvent::MouseMove, centre(2), port->mapToGlobal(centre(2)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(port, &move);
    QTest::mouseRelease(port, Qt::LeftButton, {}, centre(2));
    EXPECT_EQ(v.texts(), (QStringList{"C", "B", "A", "D"}));
}

// A drag near the list's own bottom or top edge scrolls it, wherever the window stands.
TEST(FileListView, DragNearTheEdgesScrolls) {
    QStringList many;
    // Sixty rows, named row 00 to row 59 with a zero-padded two-digit number, overflow the
    // 200-pixel-high view, so the vertical bar has room to move.
    for (int i = 0; i < 60; ++i) many << QString("row %1").arg(i, 2, 10, QChar('0'));
    View v(many);
    v.view.resize(400, 200);
    // Placing the window away from the screen origin makes local and global coordinates differ.
    v.view.move(300, 600);
    v.view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v.view));
    QWidget* port = v.view.viewport();
    auto moveTo = [&](QPoint at) {
        QMouseEvent move(QEvent::MouseMove, at, port->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(port, &move);
    };
    QScrollBar* bar = v.view.verticalScrollBar();
    ASSERT_EQ(bar->value(), 0);
    // The drag starts on the first row so that every move below happens with the button held.
    QTest::mousePress(port, Qt::LeftButton, {}, v.view.visualItemRect(v.view.topLevelItem(0)).center());
    // In the middle nothing scrolls.
    moveTo(QPoint(20, port->height() / 2));
    EXPECT_EQ(bar->value(), 0);
    // A point three pixels above the bottom edge counts as near it. Five moves give the scrolling
    // several steps to add up.
    for (int i = 0; i < 5; ++i) moveTo(QPoint(20, port->height() - 3));
    const int down = bar->value();
    EXPECT_GT(down, 0);
    // Moves near the top must bring the bar back below the value reached going down.
    for (int i = 0; i < 3; ++i) moveTo(QPoint(20, 3));
    EXPECT_LT(bar->value(), down);
    QTest::mouseRelease(port, Qt::LeftButton, {}, QPoint(20, 3));
}

TEST(FileListView, RemovalByDoubleClickAndDelete) {
    View v({"A", "B", "C"});
    v.view.resize(500, 300);
    v.view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v.view));
    bool busy = false;
    // The view asks this hook before removing a row, so flipping busy below switches removal off
    // and on without any run.
    v.view.isBusy = [&] { return busy; };

    // Position 2 is B in A B C.
    v.view.selectPosition(2);
    QTest::keyClick(&v.view, Qt::Key_Delete);
    EXPECT_EQ(v.texts(), (QStringList{"A", "C"}));

    // Nothing selected: the Delete key passes over it silently.
    v.view.clearSelection();
    QTest::keyClick(&v.view, Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_EQ(v.texts(), (QStringList{"A", "C"}));

    const QPoint row1 = v.view.visualItemRect(v.view.topLevelItem(0)).center();
    busy = true;
    // The single click selects row A first, so the double-click that follows finds a row selected,
    // and only busy can account for A staying.
    QTest::mouseClick(v.view.viewport(), Qt::LeftButton, {}, row1);
    QTest::mouseDClick(v.view.viewport(), Qt::LeftButton, {}, row1);
    EXPECT_EQ(v.texts(), (QStringList{"A", "C"}));
    busy = false;
    // With busy cleared, the same double-click removes A, leaving only C.
    QTest::mouseDClick(v.view.viewport(), Qt::LeftButton, {}, row1);
    EXPECT_EQ(v.texts(), (QStringList{"C"}));

    // An empty list takes the keys and clicks without complaint.
    v.rows.clear();
    QTest::keyClick(&v.view, Qt::Key_Delete);
    QTest::mouseDClick(v.view.viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(v.rows.count(), 0);
}

TEST(FileListView, TakesOnlyLocalFileDrops) {
    View v({});
    QStringList dropped;
    // The hook receives the local paths of an accepted drop.
    v.view.filesDropped = [&](const QStringList& paths) { dropped = paths; };
    QWidget* port = v.view.viewport();

    QMimeData text;
    text.setText("/tmp/a.xlsx");
    // Plain text is refused even though it reads as a path; only URLs count.
    QDragEnterEvent enterText(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(port, &enterText);
    EXPECT_FALSE(enterText.isAccepted());

    QMimeData web;
    // A list of URLs with no local file among them is refused too.
    web.setUrls({QUrl("https://example.com/a.xlsx")});
    QDragEnterEvent enterWeb(QPoint(5, 5), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(port, &enterWeb);
    EXPECT_FALSE(enterWeb.isAccepted());

    QMimeData files;
    // One local file is enough for the enter to be accepted. The mixed list also checks that the
    // drop keeps only the local entries, in their order.
    files.setUrls({QUrl::fromLocalFile("/tmp/b c.xlsx"), QUrl("https://example.com/x"),
                   QUrl::fromLocalFile("/tmp/folder")});
    QDragEnterEvent enterFiles(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(port, &enterFiles);
    EXPECT_TRUE(enterFiles.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(port, &drop);
    // The web address is left out, the space in the file name comes back unescaped, and the folder
    // path passes like a file.
    EXPECT_EQ(dropped, (QStringList{"/tmp/b c.xlsx", "/tmp/folder"}));
}

TEST(FileListView, ColumnAndToolTip) {
    View v({});
    // 467 is 7000 divided by 15, rounded to the nearest pixel.
    v.view.setColumnWidthTwips(7000);
    EXPECT_EQ(v.view.headerItem()->text(0), "Excel File(s)");
    EXPECT_EQ(v.view.columnWidth(0), 467);
    EXPECT_EQ(
        v.view.toolTip(),
        "Drag and drop files here. Double-click item to remove it. Move | line to right and out of window "
        "to reveal full names.");
}

TEST(FileListView, RowsOutOfRangeThrow) {
    View v({"A"});
    // Positions run from 1 to count. With one row, 2 is past the end and 0 is before the start,
    // and both throw.
    EXPECT_THROW(v.rows.text(2), std::out_of_range);
    EXPECT_THROW(v.rows.remove(0), std::out_of_range);
    // The lookup is case-sensitive: "a" does not match "A".
    EXPECT_TRUE(v.rows.IsInFileList("A"));
    EXPECT_FALSE(v.rows.IsInFileList("a"));
}

}  // namespace
