#include "replace/undo.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "replace/fsops.h"

namespace replace {
namespace {

namespace fs = std::filesystem;

std::string nameOf(const std::string& path) {
    return fs::path(path).filename().string();
}

// What undo does with the entry, looking only (nothing is changed).
UndoItem judge(const JournalEntry& entry) {
    UndoItem item;
    item.path = entry.path;
    item.backup = entry.backup;
    std::optional<std::string> now;
    try {
        now = fileChecksum(entry.path);
    } catch (const std::exception& e) {
        item.outcome = UndoOutcome::Failed;
        item.detail = e.what();
        return item;
    }
    if (!entry.finished) {
        item.outcome = now == entry.before ? UndoOutcome::AlreadyBefore : UndoOutcome::Unfinished;
        return item;
    }
    if (now == entry.before && entry.before != entry.after) {
        item.outcome = UndoOutcome::AlreadyBefore;
        return item;
    }
    if (now != entry.after) {
        item.outcome = UndoOutcome::Changed;
        return item;
    }
    if (!entry.before) {
        item.outcome = entry.after ? UndoOutcome::Removed : UndoOutcome::AlreadyBefore;
        return item;
    }
    if (entry.backup.empty()) {
        item.outcome = UndoOutcome::NoBackup;
        return item;
    }
    std::optional<std::string> kept;
    try {
        kept = fileChecksum(entry.backup);
    } catch (const std::exception& e) {
        item.outcome = UndoOutcome::Failed;
        item.detail = e.what();
        return item;
    }
    if (!kept) {
        // A rewrite that changed nothing, undone before: only the times were left to put back.
        item.outcome = entry.before == entry.after ? UndoOutcome::AlreadyBefore : UndoOutcome::BackupMissing;
    } else {
        item.outcome = kept == entry.before ? UndoOutcome::PutBack : UndoOutcome::BackupChanged;
    }
    return item;
}

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Puts the entry's original back: what the run left is linked to a backup name of its own, then
// the original's backup takes the file's name in one rename (so the file is never missing, and
// the original comes back with its own owner, permissions and times).
void putBack(const JournalEntry& entry, UndoItem& item, JournalWriter& journal) {
    const std::string& path = entry.path;
    std::string temp;
    if (entry.after) {
        item.kept = backupName(path, journal.backups());
        temp = siblingTemporary(path, "undo");
        if (::link(path.c_str(), temp.c_str()) != 0)
            throw std::runtime_error(systemError("cannot keep the run's result"));
    }
    try {
        journal.begin(path, entry.after, item.kept);
    } catch (...) {
        if (!temp.empty()) ::unlink(temp.c_str());
        throw;
    }
    const bool moved =
        entry.after ? ::rename(entry.backup.c_str(), path.c_str()) == 0 : renameNoReplace(entry.backup, path);
    if (!moved) {
        const std::string why = systemError("cannot put the original back");
        if (!temp.empty()) ::unlink(temp.c_str());
        journal.abandon(path);
        throw std::runtime_error(why);
    }
    // A simple backup name is the one the original just left; now the run's result takes it.
    if (!temp.empty() && ::rename(temp.c_str(), item.kept.c_str()) != 0) {
        item.kept = temp;
    }
    syncFolderOf(path);
    journal.end(path, entry.before);
}

// Takes away a file the run made: it keeps a backup name, so an undo of this undo brings it back.
void takeAway(const JournalEntry& entry, UndoItem& item, JournalWriter& journal) {
    item.kept = backupName(entry.path, journal.backups());
    journal.begin(entry.path, entry.after, item.kept);
    if (::rename(entry.path.c_str(), item.kept.c_str()) != 0) {
        const std::string why = systemError("cannot remove it");
        journal.abandon(entry.path);
        throw std::runtime_error(why);
    }
    syncFolderOf(entry.path);
    journal.end(entry.path, std::nullopt);
}

}  // namespace

bool leftAlone(UndoOutcome outcome) {
    return outcome != UndoOutcome::PutBack && outcome != UndoOutcome::Removed &&
           outcome != UndoOutcome::AlreadyBefore;
}

int UndoReport::done() const {
    int n = 0;
    for (const UndoItem& item : items)
        n += item.outcome == UndoOutcome::PutBack || item.outcome == UndoOutcome::Removed;
    return n;
}

int UndoReport::leftAlone() const {
    int n = 0;
    for (const UndoItem& item : items) n += replace::leftAlone(item.outcome);
    return n;
}

UndoReport undoRun(const std::string& journalPath, const UndoOptions& options) {
    const Journal run = readJournal(journalPath);
    UndoReport report;
    report.lastLineCut = run.lastLineCut;
    // What undo takes away is kept as the run kept its backups; numbered when it kept none.
    BackupPolicy keep = run.backups;
    if (keep.style == BackupStyle::None) keep.style = BackupStyle::Numbered;
    JournalWriter journal(run.folder, keep, "undo", nameOf(journalPath));
    // Last step first, as an undo does.
    for (auto entry = run.entries.rbegin(); entry != run.entries.rend(); ++entry) {
        UndoItem item = judge(*entry);
        if (!options.dryRun &&
            (item.outcome == UndoOutcome::PutBack || item.outcome == UndoOutcome::Removed)) {
            try {
                if (item.outcome == UndoOutcome::PutBack) {
                    putBack(*entry, item, journal);
                } else {
                    takeAway(*entry, item, journal);
                }
            } catch (const std::exception& e) {
                item.outcome = UndoOutcome::Failed;
                item.detail = e.what();
                item.kept.clear();
            }
        }
        report.items.push_back(std::move(item));
    }
    report.journal = journal.path();
    return report;
}

std::string undoItemText(const UndoItem& item, bool dryRun) {
    const std::string backup = nameOf(item.backup);
    switch (item.outcome) {
        case UndoOutcome::PutBack:
            if (dryRun) return "would put the original back from " + backup;
            return "original put back from " + backup +
                   (item.kept.empty() ? std::string()
                                      : " (the run's result kept as " + nameOf(item.kept) + ")");
        case UndoOutcome::Removed:
            if (dryRun) return "would remove the run's result (there was no file before the run)";
            return "the run's result removed (there was no file before the run; kept as " +
                   nameOf(item.kept) + ")";
        case UndoOutcome::AlreadyBefore:
            return "already as it was before the run: nothing to do";
        case UndoOutcome::Changed:
            return "changed since the run: left alone";
        case UndoOutcome::NoBackup:
            return "the run kept no backup of the original, so it cannot be brought back: left alone";
        case UndoOutcome::BackupMissing:
            return "its backup " + backup + " is missing: left alone";
        case UndoOutcome::BackupChanged:
            return "its backup " + backup + " was changed since the run: left alone";
        case UndoOutcome::Unfinished:
            return "the run stopped while replacing it, so what is there is not known: left alone" +
                   (backup.empty() ? std::string() : " (the original is kept as " + backup + ")");
        case UndoOutcome::Failed:
            break;
    }
    return item.detail + ": left alone";
}

}  // namespace replace
