#include "filelist/filelistview.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QUrl>
#include <algorithm>

namespace filelist {

FileListView::FileListView(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(0);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Rows are never dragged out to other programs; the list only takes file drops.
    setDragEnabled(false);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DropOnly);
    setToolTip(kToolTip);
    // A path longer than the column keeps its start and its file name in view.
    setTextElideMode(Qt::ElideMiddle);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(QHeaderView::Interactive);
    setHeaderHidden(true);
}

void FileListView::addColumn() {
    setColumnCount(1);
    setHeaderLabels({kHeader});
    setHeaderHidden(false);
}

void FileListView::setColumnWidthTwips(int twips) {
    // Logical pixels at 96 DPI: 15 twips a pixel, rounded.
    setColumnWidth(0, (twips + 7) / 15);
}

int FileListView::selectedPosition() const {
    const auto items = selectedItems();
    if (items.isEmpty()) return 0;
    return indexOfTopLevelItem(items.first()) + 1;
}

void FileListView::selectPosition(int position) {
    if (QTreeWidgetItem* item = topLevelItem(position - 1)) {
        setCurrentItem(item);
        item->setSelected(true);
    }
}

int FileListView::draggedPosition() const {
    return dragged_.isValid() ? dragged_.row() + 1 : 0;
}

void FileListView::pressed() {
    pressed_ = true;
}

void FileListView::pick(int position) {
    if (isLocked()) return;
    QTreeWidgetItem* item = topLevelItem(position - 1);
    if (!item) return;
    viewport()->setCursor(dragCursor_);
    dragged_ = QPersistentModelIndex(indexFromItem(item));
    selectPosition(position);
}

void FileListView::dragOver(int position) {
    if (!pressed_ || isLocked()) return;
    QTreeWidgetItem* hovered = topLevelItem(position - 1);
    if (!hovered || !dragged_.isValid()) return;
    QTreeWidgetItem* dragged = topLevelItem(dragged_.row());
    if (!dragged || dragged->text(0) == hovered->text(0)) return;
    // A row holds nothing but its text, so exchanging the texts exchanges the rows; the rows
    // between the two stay where they are.
    const QString kept = dragged->text(0);
    dragged->setText(0, hovered->text(0));
    hovered->setText(0, kept);
    selectPosition(position);
    dragged_ = QPersistentModelIndex(indexFromItem(hovered));
}

void FileListView::released() {
    pressed_ = false;
    viewport()->unsetCursor();
}

void FileListView::removeSelected() {
    if (isLocked()) return;
    const int position = selectedPosition();
    if (position > 0) delete takeTopLevelItem(position - 1);
}

void FileListView::mousePressEvent(QMouseEvent* event) {
    pressed();
    QTreeWidget::mousePressEvent(event);
    if (QTreeWidgetItem* item = itemAt(event->position().toPoint())) pick(indexOfTopLevelItem(item) + 1);
}

void FileListView::mouseMoveEvent(QMouseEvent* event) {
    if (pointerMoved) pointerMoved();
    if (!pressed_) {
        QTreeWidget::mouseMoveEvent(event);
        return;
    }
    // While a button is held the row under the pointer trades places with the dragged row; the
    // view's own selection sweep stays out of it.
    const QPoint at = event->position().toPoint();
    QTreeWidgetItem* item = itemAt(at);
    const int position = item ? indexOfTopLevelItem(item) + 1 : 0;
    dragOver(position);
    if (position > 0) scrollNearEdge(at.y(), position);
}

// Near the list's own top or bottom edge the list scrolls one row on, so a row can be dragged
// past the visible part; elsewhere in the list it does not scroll.
void FileListView::scrollNearEdge(int y, int position) {
    QTreeWidgetItem* item = topLevelItem(position - 1);
    const int rowHeight = item ? std::max(visualItemRect(item).height(), 8) : 16;
    if (y < rowHeight && position > 1) {
        scrollToItem(topLevelItem(position - 2));
    } else if (y > viewport()->height() - rowHeight && position + 1 <= topLevelItemCount()) {
        scrollToItem(topLevelItem(position));
    }
}

void FileListView::mouseReleaseEvent(QMouseEvent* event) {
    released();
    QTreeWidget::mouseReleaseEvent(event);
}

void FileListView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The base class would only start editing, which this list does not offer.
    event->accept();
    if (isBusy() || isLocked() || topLevelItemCount() == 0) return;
    removeSelected();
}

void FileListView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete) {
        // Nothing selected is nothing to remove.
        removeSelected();
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

QStringList FileListView::localPaths(const QMimeData* data) {
    QStringList paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) paths << url.toLocalFile();
    }
    return paths;
}

void FileListView::dragEnterEvent(QDragEnterEvent* event) {
    if (isLocked() || localPaths(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void FileListView::dragMoveEvent(QDragMoveEvent* event) {
    if (isLocked() || localPaths(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void FileListView::dropEvent(QDropEvent* event) {
    const QStringList paths = localPaths(event->mimeData());
    if (isLocked() || paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (filesDropped) filesDropped(paths);
}

int ViewFileList::count() const {
    return view_->topLevelItemCount();
}

void ViewFileList::check(int position) const {
    if (position < 1 || position > count()) {
        throw std::out_of_range("Invalid list position " + std::to_string(position));
    }
}

QString ViewFileList::text(int position) const {
    check(position);
    return view_->topLevelItem(position - 1)->text(0);
}

void ViewFileList::append(const QString& text) {
    view_->addTopLevelItem(new QTreeWidgetItem(QStringList{text}));
}

void ViewFileList::remove(int position) {
    check(position);
    delete view_->takeTopLevelItem(position - 1);
}

void ViewFileList::clear() {
    view_->clear();
}

}  // namespace filelist
