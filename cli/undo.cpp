/*
 * Runs replace::undoRun on a journal and reports each file's outcome, then a closing count.
 * Per-file lines go to out in a dry run and to err otherwise; the summary always goes to err.
 */
#include "cli/undo.h"

#include "cli/messages.h"
#include "replace/undo.h"

namespace cli {

int undoCommand(const std::string& journal, bool dryRun, std::ostream& out, std::ostream& err) {
    replace::UndoReport report;
    try {
        // A journal that cannot be used ends here with status 2, before anything is printed about
        // files.
        report = replace::undoRun(journal, {dryRun});
    } catch (const std::exception& e) {
        err << "vellumark-cli: " << oneLine(e.what()) << "\n";
        return 2;
    }
    if (report.lastLineCut) {
        err << "vellumark-cli: " << displayText(journal)
            << ": its last line was cut off (the run was stopped while writing it) and is left out\n";
    }
    int putBack = 0, removed = 0, nothing = 0;
    for (const replace::UndoItem& item : report.items) {
        const std::string line = displayText(item.path) + ": " + oneLine(replace::undoItemText(item, dryRun));
        if (dryRun) {
            out << line << "\n";
        } else {
            err << "vellumark-cli: " << line << "\n";
        }
        // A bool adds as 0 or 1, so each item counts under at most one of these three.
        putBack += item.outcome == replace::UndoOutcome::PutBack;
        removed += item.outcome == replace::UndoOutcome::Removed;
        nothing += item.outcome == replace::UndoOutcome::AlreadyBefore;
    }
    const int left = report.leftAlone();
    if (dryRun) err << "Dry run, nothing changed. ";
    // Only the put-back count is made singular or plural.
    err << "Undo: " << putBack << (putBack == 1 ? " file" : " files") << (dryRun ? " would be" : "")
        << " put back, " << removed << (dryRun ? " would be" : "") << " removed, " << nothing
        << " already as before, " << left << " left alone";
    if (!report.journal.empty())
        err << "; to undo this undo: vellumark-cli --undo " << displayText(report.journal);
    err << "\n";
    // Both streams are flushed before the status is returned.
    out.flush();
    err.flush();
    return left > 0 ? 1 : 0;
}

}  // namespace cli
