// The journal of a run that replaced files, so that the run can be undone: JSON Lines beside the
// results, "vellumark-journal-YYYYMMDD-HHMMSS.jsonl" (an undo writes "vellumark-undo-...").
//
// The first line describes the journal (its folder, when it was started, how backups are kept);
// each further line is one step on one file, written and flushed to disk in a single write:
//   {"path":P,"before":SUM,"backup":B}   before P is replaced: the checksum of what was there
//                                        and where it is kept (null when it is not kept)
//   {"path":P,"after":SUM}               after P was written: the checksum of the new file
//                                        (null when the step removed P)
//   {"path":P,"before":null,"backup":null,"after":SUM}   a file made where there was none
//   {"path":P,"abandoned":true}          the replacement failed; P was left as it was
// So the journal on disk always names what a run is about to replace before it is replaced, and
// the checksum of each result as soon as the result is there. Checksums are SHA-256.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "replace/backup.h"
#include "spreadsheet/io/durability.h"

namespace replace {

// What a journal says about one file.
struct JournalEntry {
    std::string path;                   // absolute
    std::optional<std::string> before;  // the file before the step; none: there was no file
    std::string backup;                 // where that file is kept; empty: nowhere
    std::optional<std::string> after;   // the file the step left; none: no file
    bool finished = false;              // the step ended (after is known)
};

struct Journal {
    std::string path;    // of the journal file
    std::string folder;  // the folder it was written in
    std::string started;
    std::string undoes;  // the file name of the journal this one undid; empty for a run's
    BackupPolicy backups;
    std::vector<JournalEntry> entries;  // in the order their files were first named
    // The last line was cut off (the program was killed while writing it) and was left out.
    bool lastLineCut = false;
};

// A journal that cannot be used: unreadable, damaged, or moved from the folder it was written in.
// The text names the journal file and says what is wrong.
class JournalError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads and checks the journal at path. Throws JournalError.
Journal readJournal(const std::string& path);

// Writes the journal of a run (or an undo) into folder. Nothing is written until the first file is
// replaced: a run that only makes new files leaves no journal. Thread-safe.
class JournalWriter {
  public:
    // kind: "journal" for a run, "undo" for an undo; undoes: the journal an undo undoes.
    JournalWriter(const std::string& folder, BackupPolicy backups, std::string kind = "journal",
                  std::string undoes = {});
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    const BackupPolicy& backups() const { return backups_; }
    // The group the run's new results are committed through, if any: the journal names a result
    // only once it is there, so it commits the group before it reads results made earlier.
    void setCommitGroup(spreadsheet::CommitGroup* commits) { commits_ = commits; }

    // Writes target through write(), as a run saves a result. When target is an existing file, its
    // backup is made (by the policy) and the replacement is journalled first; when that cannot be
    // done, nothing is written and NamedFailure says why the file was not replaced. A write that
    // throws removes the backup again. A new file is journalled after it is written.
    void save(const std::string& target, const std::function<void()>& write);

    // The steps save() is made of, for an undo, which moves files itself. Each throws
    // std::runtime_error when the journal cannot be written.
    void begin(const std::string& path, const std::optional<std::string>& before, const std::string& backup);
    void end(const std::string& path, const std::optional<std::string>& after);
    void abandon(const std::string& path);

    // The journal file; empty while none is written.
    std::string path() const;

  private:
    void append(const std::string& line);  // with the lock held; opens the journal first
    void open();
    void madeLocked(const std::string& path, const std::optional<std::string>& sum);

    mutable std::mutex mutex_;
    std::string folder_;
    BackupPolicy backups_;
    std::string kind_;
    std::string undoes_;
    std::string started_;
    std::string path_;
    int fd_ = -1;
    // New files made before the journal was opened: listed in it when it is.
    std::vector<std::string> madeBefore_;
    spreadsheet::CommitGroup* commits_ = nullptr;
};

}  // namespace replace
