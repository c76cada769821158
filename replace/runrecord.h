// What a run did, as it does it: a record for every comment whose text changed and one for every
// workbook when it is finished. The core streams the records to an observer and keeps none of
// them; each observer decides what it keeps (the report window keeps what it shows, the command
// line writes every record out at once and keeps only counts).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "replace/errorreport.h"
#include "spreadsheet/text/cellref.h"

namespace replace {

enum class WorkbookStatus {
    Saved,           // saved with changed comments
    SavedUnchanged,  // saved, no comment changed (the result is a byte-for-byte copy)
    Failed,          // something was reported; the result may be missing or incomplete
    PassedOver,      // not processed, on purpose (nothing reported)
};

// The names reports use: "saved", "unchanged", "failed", "passed-over".
const char* statusName(WorkbookStatus status);

// One comment rewritten: the text before the run touched it and after it was done with it (with
// sets: before the first set that changed it, after the last). A thread's text is its texts
// joined by line feeds.
struct CommentChange {
    std::string workbook;  // the source path, as listed
    std::string sheet;     // the sheet's name
    std::string cell;      // "B7"
    std::string before;
    std::string after;
};

// A note box grown so its whole new text shows (with the option to grow boxes).
struct GrownBox {
    std::string sheet;  // the sheet's name
    std::string cell;   // "B7"
    double widthBeforePt = 0, heightBeforePt = 0;
    double widthAfterPt = 0, heightAfterPt = 0;
};

// "B7: 113.35 x 33.95 pt to 113.35 x 80.25 pt": how reports name a grown box.
std::string describeGrownBox(const GrownBox& box);

// One reported failure.
struct Failure {
    std::string tag;  // location tag of the reporting procedure
    int step = 0;
    std::string description;  // as the report shows it: parts.text() when parts are known
    FailureText parts{};      // empty for a failure known only by its description
};

struct WorkbookRecord {
    std::string path;    // the source path, as listed
    std::string target;  // where the result goes (empty when the run did not get that far)
    WorkbookStatus status = WorkbookStatus::Saved;
    bool saved = false;       // the result was written (dry run: would be); also possible when failed
    int commentsChanged = 0;  // comments whose text changed
    std::vector<Failure> failures;
    std::vector<Failure> notices;      // said about a complete, right result; the workbook did not fail
    bool dryRun = false;               // a preview: nothing was written, "saved" means it would have been
    bool passwordProtected = false;    // the workbook is protected by a password to open
    std::vector<GrownBox> grownBoxes;  // note boxes grown (in a dry run: that would grow)
    std::string reason;                // passed over: why ("same file as ...", "the result is already there")
};

// Receives the records of a run. Comment records of a workbook come before its workbook record.
// In a batch on several threads each consumer states which thread calls it (see cli::runBatch).
class RunObserver {
  public:
    virtual ~RunObserver() = default;
    // False when comment records are of no use to the observer: the run then reads no texts for
    // them and sends none (recording costs nothing when nobody keeps the records).
    virtual bool wantsComments() const { return true; }
    virtual void commentChanged(const CommentChange& change) = 0;
    virtual void workbookFinished(const WorkbookRecord& record) = 0;
};

// The counts of a run; keeps nothing else.
class RunTally : public RunObserver {
  public:
    bool wantsComments() const override { return false; }
    void commentChanged(const CommentChange&) override {}
    void workbookFinished(const WorkbookRecord& record) override;

    int workbooks = 0;
    int saved = 0;
    int unchanged = 0;
    int failed = 0;
    int passedOver = 0;
    int commentsChanged = 0;  // in results written (dry run: that would be)
};

// Keeps every report of one workbook for its record, and passes each on to `next` (when given),
// which shows it.
class FailureLog : public ErrorReporter {
  public:
    explicit FailureLog(ErrorReporter* next = nullptr) : next_(next) {}
    void showErrorReport(const std::string& tag, int step, const std::string& description) override;
    void report(const std::string& tag, int step, const FailureText& failure) override;

    std::vector<Failure> failures;

  private:
    ErrorReporter* next_;
};

// Failed when anything was reported; otherwise saved (with or without changes); passed over when
// it was neither saved nor failed.
WorkbookStatus workbookStatus(bool saved, int commentsChanged, bool failed);

// The A1-style reference of a cell: column letters, then the row ("A1", "AB12").
using spreadsheet::text::cellReference;

}  // namespace replace
