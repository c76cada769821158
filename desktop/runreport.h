// The report of a run or a preview, as the report window shows it: every workbook with its
// status, count and failures, and for each the comments that changed. Kept apart from the window
// so that the model, the CSV text and the highlighted ranges can be checked without one.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QPalette>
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
        bool stopped = false;  // not processed because the user stopped the run before it
    };

    void commentChanged(const replace::CommentChange& change) override;
    void workbookFinished(const replace::WorkbookRecord& record) override;

    const std::vector<Workbook>& workbooks() const { return workbooks_; }
    bool dryRun() const { return dryRun_; }
    void setDryRun(bool dryRun) { dryRun_ = dryRun; }
    // The workbooks from position `first` (0-based) on were not processed: the run was stopped.
    void markStopped(std::size_t first);
    // Where the results went, for "Open results folder".
    const QString& resultsFolder() const { return resultsFolder_; }
    void setResultsFolder(const QString& folder) { resultsFolder_ = folder; }
    // How long the run took.
    double seconds() const { return seconds_; }
    void setSeconds(double seconds) { seconds_ = seconds; }

  private:
    std::vector<Workbook> workbooks_;
    std::vector<replace::CommentChange> pending_;  // changes of the workbook under way
    bool dryRun_ = false;
    QString resultsFolder_;
    double seconds_ = 0;
};

// The line at the top of the report: workbooks saved, unchanged, failed and not processed,
// comments changed, and the time taken.
QString summaryText(const RunReport& report);

// The part of `before` and of `after` that differs: everything between their common beginning
// and their common end, in UTF-16 code units (never splitting a surrogate pair).
struct ChangedSpan {
    int start = 0;
    int beforeLength = 0;
    int afterLength = 0;
};
ChangedSpan changedSpan(const QString& before, const QString& after);

// The parts of `before` that became other text in `after`, in order, so that text kept between
// two replacements is not marked: words are matched first (a longest common subsequence), then
// each changed stretch loses the characters it shares at its ends. UTF-16 offsets, surrogate
// pairs kept whole. Texts too long for the matching get one part, as changedSpan.
struct ChangedPart {
    int beforeStart = 0, beforeLength = 0;
    int afterStart = 0, afterLength = 0;
    friend bool operator==(const ChangedPart&, const ChangedPart&) = default;
};
std::vector<ChangedPart> changedParts(const QString& before, const QString& after);

// The backgrounds that mark the removed and the added text, made for the palette in use: light
// tints on light palettes, dark ones on dark palettes, each readable behind the palette's text.
struct HighlightColours {
    QColor removed;
    QColor added;
};
HighlightColours highlightColours(const QPalette& palette);
// The contrast ratio of two colours (1 to 21), as accessibility guidelines define it.
double contrastRatio(const QColor& a, const QColor& b);

// The workbook status as the report window shows it. A failed workbook says whether its result
// was written.
QString statusText(const replace::WorkbookRecord& record);
QString statusText(const RunReport::Workbook& workbook);
// Where the workbook's result is (a preview: would be); empty when none was written.
QString resultPath(const replace::WorkbookRecord& record);
// Whether the changes of the workbook are in a result (a preview: would be).
inline bool changesSaved(const replace::WorkbookRecord& record) {
    return record.saved;
}

// Paths as the report shows them: each relative to the folder all of them share (the file name
// alone when they are all in one folder), so that different workbooks read differently in a
// narrow column; the full paths are in the tooltips. An empty path stays empty; a lone path is
// shown by its file name.
QStringList shownPaths(const QStringList& paths);

// Which workbooks the report window lists.
enum class ReportFilter { All, Failed, Changed, Unchanged };
// Whether the workbook is one the filter lists: Failed - it failed; Changed - comments of it
// changed (saved or, in a preview, would be) and it did not fail; Unchanged - it was processed
// without a failure and no comment changed.
bool passesFilter(const RunReport::Workbook& workbook, ReportFilter filter);

// The report as CSV: UTF-8 with a byte-order mark, CRLF line ends, RFC 4180 quoting. One row per
// changed comment and one per workbook (with empty sheet, cell and texts), each workbook's
// changes after its row; a change whose workbook has no result says "not saved". The last
// column says "preview" or "run" on every row.
QByteArray reportCsv(const RunReport& report);

// "Save as CSV": asks for the file through `dialogs` and writes it (".csv" added to a name
// without an extension). False when cancelled; a failed write throws std::runtime_error.
bool saveReportCsv(const RunReport& report, Dialogs& dialogs, const QString& startFolder);

}  // namespace desktop
