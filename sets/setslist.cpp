#include "sets/setslist.h"

#include <QSignalBlocker>

namespace sets {

void SetsList::appendEntry(QComboBox* combo, const QString& text) {
    QSignalBlocker block(combo);
    int selected = combo->currentIndex();
    combo->addItem(text);
    if (combo->currentIndex() != selected) combo->setCurrentIndex(selected);
}

bool SetsList::append(const QString& findText, const QString& replaceText) {
    if (isFull()) return false;
    appendEntry(combo1_, findText);
    appendEntry(combo2_, replaceText);
    return true;
}

void SetsList::removeSelectedEntry(QComboBox* combo) {
    int selected = combo->currentIndex();
    if (selected < 0) return;
    QSignalBlocker block(combo);
    combo->removeItem(selected);
    combo->setCurrentIndex(-1);
}

void SetsList::mirrorSelection(QComboBox* from, QComboBox* to) {
    int selected = from->currentIndex();
    if (selected >= to->count()) selected = -1;
    if (to->currentIndex() == selected) return;
    QSignalBlocker block(to);
    to->setCurrentIndex(selected);
}

QString setsListFullMessage(const QString& tail) {
    return QStringLiteral("The sets list is full: it holds at most 32,767 sets. ") + tail;
}

}  // namespace sets
