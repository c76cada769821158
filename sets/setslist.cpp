/*
 * Holds the find/replace sets as a two-column Qt table model, with the find text in FindColumn and
 * the replacement in the other column, plus one selected row in selected_ (-1 for none). Each
 * change to sets_ is wrapped in the matching begin and end calls so attached views update, and
 * selection changes are announced through selectionChanged. Edits from a view go through setData,
 * which refuses line breaks and an empty find text and says why through editRefused. append never
 * lets the list grow past kMaxSets.
 */
#include "sets/setslist.h"

#include <algorithm>

namespace sets {

// Out-of-range indexes, negative ones included, give an empty string.
QString SetsList::find(int index) const {
    return index >= 0 && index < count() ? sets_[static_cast<std::size_t>(index)].first : QString();
}

QString SetsList::replacement(int index) const {
    return index >= 0 && index < count() ? sets_[static_cast<std::size_t>(index)].second : QString();
}

// Goes through the batch form and returns false when the list is already full.
bool SetsList::append(const QString& findText, const QString& replaceText) {
    return append({{findText, replaceText}}) == 1;
}

// Adds, in order, only as many sets as fit below kMaxSets and returns that number; with 3 free
// places and 5 sets, the first 3 go in and 3 is returned.
int SetsList::append(const std::vector<std::pair<QString, QString>>& sets) {
    const int room = kMaxSets - count();
    const int added = std::min(room, static_cast<int>(sets.size()));
    // With nothing to add or no room left, no insert over an empty range is announced.
    if (added <= 0) return 0;
    beginInsertRows({}, count(), count() + added - 1);
    sets_.insert(sets_.end(), sets.begin(), sets.begin() + added);
    endInsertRows();
    return added;
}

// The selection is cleared before the row is removed, so views reacting to the removal see no
// stale selection; selectionChanged(-1) follows.
void SetsList::removeSelected() {
    if (selected_ < 0) return;
    const int row = selected_;
    selected_ = -1;
    beginRemoveRows({}, row, row);
    sets_.erase(sets_.begin() + row);
    endRemoveRows();
    emit selectionChanged(-1);
}

void SetsList::clear() {
    const bool hadSelection = selected_ >= 0;
    selected_ = -1;
    beginResetModel();
    sets_.clear();
    endResetModel();
    // The signal fires only when something was selected.
    if (hadSelection) emit selectionChanged(-1);
}

// Any out-of-range index means no selection, and the signal fires only on a real change.
void SetsList::select(int index) {
    if (index < 0 || index >= count()) index = -1;
    if (index == selected_) return;
    selected_ = index;
    emit selectionChanged(selected_);
}

bool SetsList::move(int from, int to) {
    // Both ends must be existing rows; moving a row onto itself succeeds without any change.
    if (from < 0 || from >= count() || to < 0 || to >= count()) return false;
    if (from == to) return true;
    // Qt counts the destination before the move: one further down when moving down.
    beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
    auto set = std::move(sets_[static_cast<std::size_t>(from)]);
    sets_.erase(sets_.begin() + from);
    sets_.insert(sets_.begin() + to, std::move(set));
    endMoveRows();
    // The selection follows its set: the moved row takes to, and the rows in between shift one
    // place. Moving 1 to 4 with 3 selected gives 2; moving 4 to 1 with 2 selected gives 3.
    int selected = selected_;
    if (selected == from) {
        selected = to;
    } else if (from < selected && selected <= to) {
        --selected;
    } else if (to <= selected && selected < from) {
        ++selected;
    }
    if (selected != selected_) {
        selected_ = selected;
        emit selectionChanged(selected_);
    }
    return true;
}

Qt::ItemFlags SetsList::flags(const QModelIndex& index) const {
    const Qt::ItemFlags base = QAbstractTableModel::flags(index);
    // Every valid cell is editable; the edits arrive in setData.
    return index.isValid() ? base | Qt::ItemIsEditable : base;
}

bool SetsList::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Only edit-role changes to existing rows are handled.
    if (role != Qt::EditRole || !index.isValid() || index.row() >= count()) return false;
    const QString text = value.toString();
    if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'))) {
        emit editRefused(QStringLiteral("A find or replace text cannot hold a line break."));
        return false;
    }
    if (index.column() == FindColumn && text.isEmpty()) {
        emit editRefused(
            QStringLiteral("The find text cannot be empty: the set would find nothing. "
                           "Remove the set instead."));
        return false;
    }
    auto& set = sets_[static_cast<std::size_t>(index.row())];
    QString& target = index.column() == FindColumn ? set.first : set.second;
    // An unchanged text counts as success but emits no dataChanged.
    if (target == text) return true;
    target = text;
    // The tooltip role is included because data serves the same text for tooltips.
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole, Qt::ToolTipRole});
    return true;
}

int SetsList::rowCount(const QModelIndex& parent) const {
    // A flat table: any valid parent has no rows.
    return parent.isValid() ? 0 : count();
}

int SetsList::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant SetsList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count()) return {};
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole) return {};
    return index.column() == FindColumn ? find(index.row()) : replacement(index.row());
}

QVariant SetsList::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    // Row headers count from 1.
    if (orientation == Qt::Vertical) return section + 1;
    return section == FindColumn ? QStringLiteral("Find what") : QStringLiteral("Replace with");
}

QString setsListFullMessage(const QString& tail) {
    return QStringLiteral("The sets list is full: it holds at most 32,767 sets. ") + tail;
}

QString setsCountText(int count) {
    // Zero, one and more sets each get their own wording.
    if (count == 0) return QStringLiteral("No sets yet: add them with Add Set or Load Sets.");
    return count == 1 ? QStringLiteral("1 set, applied in this order:")
                      : QStringLiteral("%1 sets, applied in this order:").arg(count);
}

}  // namespace sets
