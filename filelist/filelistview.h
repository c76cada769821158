// The list control of the main window (ListView1): one column of file paths, removal by
// double-click and the Delete key, file drops, and reordering rows by dragging them.
#pragma once

#include <QCursor>
#include <QPersistentModelIndex>
#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <functional>
#include <optional>

#include "filelist/filelist.h"

namespace filelist {

class FileListView : public QTreeWidget {
    Q_OBJECT
  public:
    static inline const QString kHeader = QStringLiteral("Excel File(s)");
    static inline const QString kToolTip = QStringLiteral(
        "Drag and drop files here. Double-click item to remove it. Move | line to right and out of window to "
        "reveal full names.");
    // 7000 twips at 15 twips a pixel.
    static constexpr int kColumnWidth = 467;

    explicit FileListView(QWidget* parent = nullptr);

    // The window's busy state (the hourglass): double-click removal is refused while it holds.
    std::function<bool()> isBusy = [] { return false; };
    // True while the list must not change at all (a replacement run is going on).
    std::function<bool()> isLocked = [] { return false; };
    // Local paths of files or folders dropped on the list, in the order of the dropped data.
    std::function<void(const QStringList&)> filesDropped;
    // Every mouse move over the list (the window's pointer feedback).
    std::function<void()> pointerMoved;

    // The pointer shown while a row is dragged.
    void setDragPointer(const QCursor& cursor) { dragCursor_ = cursor; }

    // The one column, with its header text and width.
    void addColumn();
    void setColumnWidthTwips(int twips);

    // The selected row (1-based) or 0.
    int selectedPosition() const;
    void selectPosition(int position);

    // Row reordering, as the mouse handlers drive it; public so tests can drive it without a mouse.
    void pressed();               // a button went down on the list
    void pick(int position);      // a row was clicked: it becomes the dragged row
    void dragOver(int position);  // the pointer is over this row (0: over no row)
    void released();              // the button was released
    int draggedPosition() const;  // 1-based, 0 when none

    // Removes the selected row; nothing when none is selected.
    void removeSelected();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    static QStringList localPaths(const QMimeData* data);
    void scrollNearEdge(int y, int position);

    bool pressed_ = false;
    QPersistentModelIndex dragged_;
    QCursor dragCursor_{Qt::ClosedHandCursor};
};

// The rows of a FileListView as the rest of the program sees them.
class ViewFileList : public FileList {
  public:
    explicit ViewFileList(FileListView* view) : view_(view) {}
    int count() const override;
    QString text(int position) const override;
    void append(const QString& text) override;
    void remove(int position) override;
    void clear() override;

  private:
    void check(int position) const;
    FileListView* view_;
};

}  // namespace filelist
