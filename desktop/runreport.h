// The report of a run or a preview, as the report window shows it: every workbook with its
// status, count and failures, and for each the comments that changed. Kept apart from the window
// so that the model, the CSV text and the highlighted ranges can be checked without one.
#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

#include "replace/runrecord.h"

namespace desktop {

class Dialogs;

// Collects the records of one run on the thread that runs it (the window's).
class RunReport : public replace::RunObserver {
  public:
    struct Workbook {
        replace::WorkbookRecord record;
        std::vector<replace::CommentChange> changes;
    };

    void commentChanged(const replace::CommentChange& change) override;
    void workbookFinished(const replace::WorkbookRecord& record) override;

    const std::vector<Workbook>& workbooks() const { return workbooks_; }
    bool dryRun() const { return dryRun_; }
    void setDryRun(bool dryRun) { dryRun_ = dryRun; }

  private:
    std::vector<Workbook> workbooks_;
    std::vector<replace::CommentChange> pending_;  // changes of the workbook under way
    bool dryRun_ = false;
};

// The part of `before` and of `after` that differs: everything between their common beginning
// and their common end, in UTF-16 code units (never splitting a surrogate pair).
struct ChangedSpan {
    int start = 0;
    int beforeLength = 0;
    int afterLength = 0;
};
ChangedSpan changedSpan(const QString& before, const QString& after);

// The workbook status as the report window shows it.
QString statusText(const replace::WorkbookRecord& record);

// The report as CSV: UTF-8, CRLF line ends, RFC 4180 quoting. One row per changed comment and
// one per workbook (with empty sheet, cell and texts), each workbook's changes after its row.
QByteArray reportCsv(const RunReport& report);

// "Save as CSV": asks for the file through `dialogs` and writes it. False when cancelled; a
// failed write throws std::runtime_error.
bool saveReportCsv(const RunReport& report, Dialogs& dialogs, const QString& startFolder);

}  // namespace desktop
