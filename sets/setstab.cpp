/*
 * Runs the sets tab. One SetsList model feeds both drop-down lists (one column each) and the
 * optional list view. A change of selection in any widget goes through takeSelection into the
 * model, and the model's signals come back through showSelection and showCount to update every
 * widget. The showing_ flag breaks the loop this makes, because moving a widget's current row
 * emits the very signal that would select again. Button handlers run their steps under a
 * replace::Steps with their own tag. The Load Sets dialog is made on demand and deleted after each
 * showing, and Save Sets leaves out sets that would not read back before it asks about
 * overwriting.
 */
#include "sets/setstab.h"

#include <QFile>
#include <QFileInfo>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStringList>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "desktop/apptitle.h"
#include "replace/setsfile.h"
#include "replace/tags.h"

namespace sets {

SetsTab::SetsTab(SetsTabContext context) : c_(std::move(context)) {
    // Both drop-downs share the one model, each showing one column, so row k of Combo1 and row k
    // of Combo2 are the two texts of set k.
    for (auto [combo, column] : {std::pair{c_.combo1, int(SetsList::FindColumn)},
                                 std::pair{c_.combo2, int(SetsList::ReplaceColumn)}}) {
        // An editable list must never take its typed text as a new set.
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setModel(&list_);
        combo->setModelColumn(column);
    }
    if (c_.view) {
        c_.view->setModel(&list_);
        c_.view->setSelectionBehavior(QAbstractItemView::SelectRows);
        c_.view->setSelectionMode(QAbstractItemView::SingleSelection);
        // A set is edited where it stands: double-click, F2 or typing over the selected text.
        c_.view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                 QAbstractItemView::SelectedClicked);
        // The view's current row is the user's pick, and takeSelection copies it into the model;
        // this is ignored while showSelection itself moves the row.
        QObject::connect(c_.view->selectionModel(), &QItemSelectionModel::currentRowChanged, &list_,
                         [this](const QModelIndex& current) { takeSelection(current.row()); });
        // Keys of the list itself: Delete removes the selected set, Ctrl+Up and Ctrl+Down move it.
        auto key = [this](const QKeySequence& keys, std::function<void()> act) {
            // With Qt::WidgetShortcut the keys act only while the view has the focus, not anywhere
            // in the main window.
            auto* shortcut = new QShortcut(keys, c_.view, nullptr, nullptr, Qt::WidgetShortcut);
            QObject::connect(shortcut, &QShortcut::activated, c_.view, [this, act = std::move(act)] {
                // Only while the list itself has the focus: an open editor takes its own keys.
                if (c_.view->isEnabled()) act();
            });
        };
        // Delete goes through the button's handler, so it is reported under the same step tag as
        // "Remove Selected Set".
        key(QKeySequence::Delete, [this] { PushButton4_Click(); });
        key(QKeySequence(Qt::CTRL | Qt::Key_Up), [this] { moveSelected(-1); });
        key(QKeySequence(Qt::CTRL | Qt::Key_Down), [this] { moveSelected(1); });
    }
    QObject::connect(&list_, &SetsList::editRefused, &list_, [this](const QString& why) {
        c_.dialogs->message(desktop::applicationTitle(), why, desktop::Buttons::Ok, desktop::Icon::None);
    });
    // The widgets are updated from the model's selection, never from one another.
    QObject::connect(&list_, &SetsList::selectionChanged, &list_, [this] { showSelection(); });
    // A drop-down list picks an entry by itself when its first one arrives or its current one
    // goes: it is set back to the list's selection.
    for (auto signal : {&SetsList::rowsInserted, &SetsList::rowsRemoved})
        QObject::connect(&list_, signal, &list_, [this] {
            showSelection();
            showCount();
        });
    // A move changes no count, only the row where the selected set now stands.
    QObject::connect(&list_, &SetsList::rowsMoved, &list_, [this] { showSelection(); });
    // After a reset nothing is left selected and the count has changed, so both are shown again.
    QObject::connect(&list_, &SetsList::modelReset, &list_, [this] {
        showSelection();
        showCount();
    });
    showSelection();
    showCount();
}

void SetsTab::takeSelection(int index) {
    // Returns at once while showSelection is moving the widgets, so their echoed signals do not
    // select again.
    if (showing_) return;
    // An index of -1 (a drop-down with no entry, or a cleared view) selects none.
    list_.select(index);
    showSelection();
}

void SetsTab::showSelection() {
    if (showing_) return;
    // The flag stays set for the whole update, because clearing or moving the view's current row
    // emits currentRowChanged, which would re-enter takeSelection.
    showing_ = true;
    const int selected = list_.selected();
    for (QComboBox* combo : {c_.combo1, c_.combo2}) {
        // The drop-down's signals are blocked, so setting its index here does not reach the
        // handlers the main window forwards.
        const QSignalBlocker quiet(combo);
        // When nothing is selected, setCurrentIndex(-1) leaves the drop-down with no entry shown.
        if (combo->currentIndex() != selected) combo->setCurrentIndex(selected);
    }
    if (c_.view) {
        const QModelIndex row = list_.index(selected, 0);
        // With selected -1, list_.index gives an invalid index, so the view's selection is always
        // cleared in that case.
        if (c_.view->currentIndex().row() != selected || !row.isValid()) {
            if (row.isValid()) {
                c_.view->setCurrentIndex(row);
                c_.view->scrollTo(row);
            } else {
                c_.view->selectionModel()->clear();
            }
        }
    }
    showing_ = false;
}

void SetsTab::showCount() {
    if (c_.countLabel) c_.countLabel->setText(setsCountText(list_.count()));
}

SetsTab::~SetsTab() {
    // form2_ is a QPointer: if the main window destroyed the dialog first, it is null here and the
    // delete does nothing.
    delete form2_.data();
}

void SetsTab::createLoadDialog() {
    // The dialog gets the tab's window, dialogs, settings, reporter, folder and icon, and the sets
    // list itself by reference.
    form2_ = new Form2(
        Form2Context{c_.window, c_.dialogs, c_.settings, c_.reporter, c_.programFolder, c_.icon}, list_);
}

void SetsTab::loadDialogHidden() {
    // A second call finds the dialog already there and makes no other.
    if (!form2_) createLoadDialog();
}

void SetsTab::PushButton8_Click() {
    replace::Steps s(*c_.reporter, replace::tags::kForm1PushButton8);
    QString answer;
    QStringList pieces;
    s.at(100, [&] {
        answer = c_.dialogs
                     ->input(desktop::applicationTitle(),
                             QStringLiteral("Enter find and replace set (use :: to separate find text and "
                                            "replace text):"),
                             QString(), QStringLiteral("findwhat::replacewith"))
                     .value_or(QString());
    });
    // Cancel gives an empty answer through value_or, as does an empty entry, and both add nothing
    // without a message.
    if (s.when(102, [&] { return answer.isEmpty(); })) return;
    if (s.when(104, [&] { return answer.contains(QStringLiteral("::"), Qt::CaseSensitive); })) {
        // The answer is split on every "::" with empty parts kept: "cat::dog" gives find "cat" and
        // replace "dog", "::dog" gives an empty find text, and for "a::b::c" only "a" and "b" are
        // used.
        s.at(106,
             [&] { pieces = answer.split(QStringLiteral("::"), Qt::KeepEmptyParts, Qt::CaseSensitive); });
        // The list is checked before appending so that the user is told; append alone would only
        // return false.
        if (list_.isFull()) {
            c_.dialogs->message(desktop::applicationTitle(),
                                setsListFullMessage(QStringLiteral("The set was not added.")),
                                desktop::Buttons::Ok, desktop::Icon::None);
            return;
        }
        s.at(108, [&] { list_.append(pieces.value(0), pieces.value(1)); });
        return;
    }
    s.at(112, [&] {
        c_.dialogs->message(desktop::applicationTitle(),
                            QStringLiteral("You must use :: to separate the find text from the replace text"),
                            desktop::Buttons::Ok, desktop::Icon::None);
    });
}

void SetsTab::PushButton10_Click() {
    replace::Steps s(*c_.reporter, replace::tags::kForm1PushButton10);
    s.at(100, [&] {
        // The dialog loaded hidden at start-up is the first one shown; every later "Load Sets"
        // gets a fresh one, since closing destroys it.
        if (!form2_) createLoadDialog();
        form2_->exec();
        // Deleting the dialog clears the QPointer, so the next "Load Sets" builds a new one.
        delete form2_.data();
    });
}

void SetsTab::PushButton5_Click() {
    replace::Steps s(*c_.reporter, replace::tags::kForm1PushButton5);
    s.at(100, [&] { list_.clear(); });
}

void SetsTab::PushButton4_Click() {
    replace::Steps s(*c_.reporter, replace::tags::kForm1PushButton4);
    s.at(100, [&] { list_.removeSelected(); });
}

void SetsTab::moveSelected(int step) {
    const int from = list_.selected();
    if (from < 0) return;
    // A step past either end makes move return false and leaves the list unchanged; showSelection
    // then puts the view's current row back on the selected set.
    list_.move(from, from + step);
    showSelection();
}

void SetsTab::Combo1_Click() {
    // The row picked here is taken as the selection, and showSelection then shows the same row in
    // the other drop-down.
    takeSelection(c_.combo1->currentIndex());
}
void SetsTab::Combo2_Click() {
    takeSelection(c_.combo2->currentIndex());
}
void SetsTab::Combo1_Change() {
    takeSelection(c_.combo1->currentIndex());
}
void SetsTab::Combo2_Change() {
    takeSelection(c_.combo2->currentIndex());
}

void SetsTab::PushButton11_Click() {
    replace::Steps s(*c_.reporter, replace::tags::kForm1PushButton11);
    QString fileName;
    QString title;
    QString filter;
    s.at(100, [&] { fileName.clear(); });
    s.at(102, [] {});  // the dialog's flags: the overwrite question is our own, below
    s.at(104, [&] { title = QStringLiteral("Save"); });
    s.at(106, [&] { filter = QStringLiteral("Text Files (*.txt);;All Files (*.*)"); });
    s.at(108, [&] {
        fileName = c_.dialogs->saveFile(title, filter,
                                        desktop::rememberedFolder(c_.settings, desktop::kLastSetsFolderKey));
    });
    // The folder is remembered right after the dialog, before the empty (cancelled) name is
    // checked.
    desktop::rememberFolderOf(c_.settings, desktop::kLastSetsFolderKey, fileName);
    QString chosen;
    s.at(110, [&] { chosen = fileName; });
    // An empty name means the save dialog was cancelled.
    if (s.when(112, [&] { return chosen.isEmpty(); })) return;
    s.at(114, [&] { SaveSetsFile(chosen, list_, *c_.dialogs); });
}

void SetsTab::SaveSetsFile(const QString& path, const SetsList& list, desktop::Dialogs& dialogs) {
    std::vector<FindReplaceSet> sets;
    QStringList unreadable;
    const int count = list.count();
    sets.reserve(static_cast<std::size_t>(count));
    // The texts are read through the FindReplaceSets interface as std::string, the same texts the
    // replacement run reads.
    for (int k = 0; k < count; ++k) {
        FindReplaceSet set(list.findText(k), list.replaceText(k));
        // Sets that SetReadsBack rejects are kept out of the file and listed for the user instead.
        if (SetReadsBack(set)) {
            sets.push_back(std::move(set));
        } else {
            // Sets are numbered from 1 as the user counts, so the set at position 0 is "Set 1".
            unreadable.push_back(QStringLiteral("Set %1: find \"%2\", replace \"%3\"")
                                     .arg(k + 1)
                                     .arg(list.find(k), list.replacement(k)));
        }
    }
    if (!unreadable.isEmpty()) {
        constexpr int kShown = 20;
        QString text = QStringLiteral(
            "These sets cannot be saved: their find or replace text holds the separator \"::\" "
            "(or a line break), so the file would read back different sets.\n\n");
        // Only the first 20 are listed: with 25 unreadable sets the message shows 20 lines and
        // then "... and 5 more".
        text += unreadable.mid(0, kShown).join(QLatin1Char('\n'));
        if (unreadable.size() > kShown) {
            text += QStringLiteral("\n... and %1 more").arg(unreadable.size() - kShown);
        }
        // With nothing left to write, the file is not touched and no overwrite question is asked.
        if (sets.empty()) {
            dialogs.message(desktop::applicationTitle(), text + QStringLiteral("\n\nNothing was saved."),
                            desktop::Buttons::Ok, desktop::Icon::Warning);
            return;
        }
        text += QStringLiteral("\n\nSave the other %1 set(s) without them?").arg(sets.size());
        // The default answer is No, so pressing Enter saves nothing.
        if (dialogs.message(desktop::applicationTitle(), text, desktop::Buttons::YesNoDefaultNo,
                            desktop::Icon::Warning) != desktop::Answer::Yes) {
            return;
        }
    }
    // The overwrite question comes only after the unreadable-sets question is answered Yes, or
    // when there was none.
    if (QFileInfo::exists(path)) {
        desktop::Answer answer = dialogs.message(
            desktop::applicationTitle(),
            QStringLiteral("Are you sure you wish to overwrite ") + path + QStringLiteral(" ?"),
            desktop::Buttons::YesNo, desktop::Icon::None);
        if (answer != desktop::Answer::Yes) return;
    }
    // QFile::encodeName turns the path into the local file-system encoding for the std::string
    // writer.
    WriteSetsFile(QFile::encodeName(path).toStdString(), sets);
}

}  // namespace sets
