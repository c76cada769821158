// The sets list: find/replace set k is find text k with replace text k. Sets are appended at the
// end and never sorted; duplicates are allowed. One set at most is selected. A plain model with
// no widget in it: the drop-down lists Combo1 (find texts) and Combo2 (replace texts) and the
// list on the sets tab show it, and the replacement run reads it.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <utility>
#include <vector>

#include "replace/commentreplace.h"

namespace sets {

class SetsList : public QAbstractTableModel, public replace::FindReplaceSets {
    Q_OBJECT
  public:
    // Counts and positions are 16-bit signed numbers in the sets file's world: no more sets.
    static constexpr int kMaxSets = 32767;
    enum Column { FindColumn = 0, ReplaceColumn = 1 };

    explicit SetsList(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    // What the run reads.
    int count() const override { return static_cast<int>(sets_.size()); }
    std::string findText(int index) const override { return find(index).toStdString(); }
    std::string replaceText(int index) const override { return replacement(index).toStdString(); }

    QString find(int index) const;
    QString replacement(int index) const;
    bool isFull() const { return count() >= kMaxSets; }

    // Appends one set; the selection stays as it was. False, adding nothing, when the list is full.
    bool append(const QString& findText, const QString& replaceText);
    // Appends sets in order until the list is full; returns how many were added.
    int append(const std::vector<std::pair<QString, QString>>& sets);
    // Removes the selected set, when there is one, and leaves none selected.
    void removeSelected();
    // Removes every set.
    void clear();

    // Moves the set at `from` to position `to` (both must hold a set); a selected set stays
    // selected at its new place. False when either position holds no set.
    bool move(int from, int to);

    // The selected set's position, -1 for none.
    int selected() const { return selected_; }
    // Selects the set at index; a position that holds no set selects none.
    void select(int index);

    // The model the widgets show: one row a set, the find text in column 0, the replace text in 1.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Sets are edited in place, one text at a time. A text with a line break, or an empty find
    // text (a set that finds nothing), is refused with editRefused and the set stays as it was.
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

  signals:
    // The selection moved (also to none, when the selected set went).
    void selectionChanged(int selected);
    // An edit was refused; `why` says so in words for the user.
    void editRefused(const QString& why);

  private:
    std::vector<std::pair<QString, QString>> sets_;
    int selected_ = -1;
};

// The message when sets are refused because the list is full; `tail` says what was lost.
QString setsListFullMessage(const QString& tail);
// The line above the list on the sets tab: how many sets there are.
QString setsCountText(int count);

}  // namespace sets
