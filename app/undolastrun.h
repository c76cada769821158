// "Undo last run": puts back what the last run replaced, from its journal, after saying what it
// will do. No widget in here: the window hands in the journal it remembered and stores the one
// this returns.
#pragma once

#include <QString>

#include "desktop/dialogs.h"

namespace app {

inline const QString kUndoCaption = QStringLiteral("Undo last run");
inline const QString kNoRunToUndo = QStringLiteral(
    "There is no run to undo: no run of this program has replaced a file since the "
    "last undo.");
// The settings key of the journal "Undo last run" undoes (the last run that replaced files, or
// the last undo).
inline const QString kLastJournalKey = QStringLiteral("LastRunJournal");
// The settings key of "Keep a backup of replaced files" ("1" or "0").
inline const QString kKeepBackupsKey = QStringLiteral("KeepBackups");

// The question before an undo, from what a dry run of it found.
struct UndoPlan {
    int putBack = 0;
    int removed = 0;
    QStringList leftAlone;  // "Budget.xlsx: changed since the run: left alone"
};
QString undoQuestionText(const UndoPlan& plan);

// Asks, undoes and tells. Returns the journal the next "Undo last run" undoes: the undo's own
// when it did something (so the undo can be undone in turn), the same one when the user said No
// or there was nothing to do, empty when the journal cannot be used (the message said why).
QString UndoLastRun(const QString& journal, desktop::Dialogs& dialogs);

}  // namespace app
