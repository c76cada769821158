// The sets list as the two drop-down lists hold it: entry k of Combo1 (find text) and entry k of
// Combo2 (replace text) form set k. Both lists change together; the order is the order of adding.
#pragma once

#include <QComboBox>
#include <QString>

namespace sets {

class SetsList {
  public:
    // Counts and positions are 16-bit signed numbers in the sets file's world: no more sets.
    static constexpr int kMaxSets = 32767;

    SetsList(QComboBox* combo1, QComboBox* combo2) : combo1_(combo1), combo2_(combo2) {}

    QComboBox* combo1() const { return combo1_; }
    QComboBox* combo2() const { return combo2_; }
    int count() const { return combo1_->count(); }
    bool isFull() const { return count() >= kMaxSets; }

    // Appends the find text to Combo1, then the replace text to Combo2. The selection of either
    // list stays as it was (a list does not select its first entry by itself). Returns false,
    // adding nothing, when the list already holds kMaxSets sets.
    bool append(const QString& findText, const QString& replaceText);

    // One entry of one list, selection kept and no selection event raised.
    static void appendEntry(QComboBox* combo, const QString& text);

    // Removes the selected entry of one list, when it has a selection, and leaves the list
    // without a selection; no selection event is raised, so the other list still holds its own.
    static void removeSelectedEntry(QComboBox* combo);

    // The other list's selection set to this list's selection position (none for none).
    static void mirrorSelection(QComboBox* from, QComboBox* to);

  private:
    QComboBox* combo1_;
    QComboBox* combo2_;
};

// The message when sets are refused because the list is full; `tail` says what was lost.
QString setsListFullMessage(const QString& tail);

}  // namespace sets
