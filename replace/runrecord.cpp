/*
 * Turns run records into counts, report names and text. RunTally counts each finished workbook by
 * status and adds its changed comments only when the result was written. FailureLog stores each
 * report before forwarding it to the next reporter, if there is one.
 */
#include "replace/runrecord.h"

#include <cstdio>

namespace replace {

const char* statusName(WorkbookStatus status) {
    switch (status) {
        case WorkbookStatus::Saved:
            return "saved";
        case WorkbookStatus::SavedUnchanged:
            return "unchanged";
        case WorkbookStatus::Failed:
            return "failed";
        case WorkbookStatus::PassedOver:
            return "passed-over";
    }
    return "failed";
}

void RunTally::workbookFinished(const WorkbookRecord& record) {
    ++workbooks;
    // Only comments in a result that was written (dry run: would be) count as changed.
    if (record.saved) commentsChanged += record.commentsChanged;
    switch (record.status) {
        case WorkbookStatus::Saved:
            ++saved;
            break;
        case WorkbookStatus::SavedUnchanged:
            ++unchanged;
            break;
        case WorkbookStatus::Failed:
            ++failed;
            break;
        case WorkbookStatus::PassedOver:
            ++passedOver;
            break;
    }
}

// Wraps a bare description as {"", description}, so both entry points keep and forward it through
// report.
void FailureLog::showErrorReport(const std::string& tag, int step, const std::string& description) {
    report(tag, step, {"", description});
}

void FailureLog::report(const std::string& tag, int step, const FailureText& failure) {
    failures.push_back({tag, step, failure.text(), failure});
    if (next_) next_->report(tag, step, failure);
}

WorkbookStatus workbookStatus(bool saved, int commentsChanged, bool failed) {
    // Failure outranks saving: a workbook saved with 3 changed comments that also failed gives
    // Failed.
    if (failed) return WorkbookStatus::Failed;
    if (!saved) return WorkbookStatus::PassedOver;
    return commentsChanged > 0 ? WorkbookStatus::Saved : WorkbookStatus::SavedUnchanged;
}

std::string describeGrownBox(const GrownBox& box) {
    auto pt = [](double v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", v);
        std::string out(buf);
        while (out.back() == '0') out.pop_back();
        if (out.back() == '.') out.pop_back();
        return out;
    };
    return box.cell + ": " + pt(box.widthBeforePt) + " x " + pt(box.heightBeforePt) + " pt to " +
           pt(box.widthAfterPt) + " x " + pt(box.heightAfterPt) + " pt";
}

}  // namespace replace
