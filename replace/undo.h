// Undoing a run from its journal: each replaced file gets its original back from its backup, each
// file the run made where there was none is taken away, both atomically. What undo replaces or
// takes away is kept as a backup and named in a journal of its own, so an undo can be undone in
// turn. A file that changed since the run (its checksum differs) is left alone and reported.
#pragma once

#include <string>
#include <vector>

#include "replace/journal.h"

namespace replace {

enum class UndoOutcome {
    PutBack,        // the file is as it was before the run again
    Removed,        // the run made it where there was none; it is gone (kept as a backup)
    AlreadyBefore,  // the file is already as it was before the run: nothing to do
    Changed,        // changed since the run: left alone
    NoBackup,       // the run kept no backup of the file it replaced: left alone
    BackupMissing,  // the backup the journal names is not there: left alone
    BackupChanged,  // the backup is not the file the run replaced: left alone
    Unfinished,     // the run stopped while replacing the file: left alone
    Failed,         // a step failed (detail says why); the file is as it was
};

struct UndoItem {
    std::string path;
    UndoOutcome outcome = UndoOutcome::Failed;
    std::string backup;  // where the original comes (or came) from
    std::string kept;    // where what the run left is kept (PutBack, Removed; not in a dry run)
    std::string detail;  // Failed: the system's words
};

struct UndoReport {
    std::vector<UndoItem> items;
    std::string journal;  // the undo's own journal; empty when nothing was done (or in a dry run)
    bool lastLineCut = false;
    int done() const;       // put back or removed (or would be, in a dry run)
    int leftAlone() const;  // every other outcome but AlreadyBefore
};

struct UndoOptions {
    bool dryRun = false;  // say what undo would do; change nothing
};

// Undoes the run of the journal at path. Throws JournalError, before anything is touched, for a
// journal that cannot be used.
UndoReport undoRun(const std::string& journalPath, const UndoOptions& options = {});

// What happened to the item (or would, in a dry run), as a sentence without the path:
// "original put back from Book.xlsx~ (the run's result kept as Book.xlsx.~2~)".
std::string undoItemText(const UndoItem& item, bool dryRun);
// True for the outcomes that leave the file alone although the run changed it.
bool leftAlone(UndoOutcome outcome);

}  // namespace replace
