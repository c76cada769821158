#include "cli/formatter.h"

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/messages.h"
#include "replace/paths.h"
#include "replace/tags.h"

namespace cli {

namespace {

std::string counted(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// One object a line. A workbook's lines are flushed with its own record, so a reader following
// the report sees whole workbooks without a write per changed comment.
void writeLine(std::ostream& out, const nlohmann::ordered_json& object, bool flush = true) {
    out << object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    if (flush) out.flush();
}

}  // namespace

std::string problemText(const std::string& path, const replace::Failure& failure) {
    const replace::FailureText& parts = failure.parts;
    // A failure known only by its description is shown as it is; one known in parts loses the
    // workbook's own name, which the path in front of the line already says.
    const bool ownFile =
        !parts.namedInProblem && !parts.problem.empty() && parts.file == replace::FileNameFromPath(path);
    const bool known = !parts.file.empty() || !parts.problem.empty();
    std::string line = oneLine(!known ? failure.description : ownFile ? parts.problem : parts.text());
    return line.empty() ? "unknown failure" : line;
}

std::string stepName(const replace::Failure& failure) {
    if (failure.tag == replace::tags::kReplaceAllCommentsCombo) return "replacing the comments";
    if (failure.tag != replace::tags::kForm1PushButton7) return {};
    if (failure.step <= 120) return "opening the workbook";
    if (failure.step <= 128) return "replacing the comments";
    if (failure.step == 130) return "saving the result";
    return "closing the workbook";
}

// ---- progress ----

void ProgressLine::show(int done, int total, const std::string& path) {
    if (!enabled_) return;
    out_ << "\r\033[K[" << done;
    if (total > 0) out_ << "/" << total;
    out_ << "] " << displayText(replace::FileNameFromPath(path)) << std::flush;
    shown_ = true;
}

void ProgressLine::clear() {
    if (!shown_) return;
    out_ << "\r\033[K" << std::flush;
    shown_ = false;
}

// ---- text ----

void TextFormatter::commentChanged(const replace::CommentChange&) {}

void TextFormatter::workbookFinished(const replace::WorkbookRecord& record) {
    // A repeat says why no result of its own appears (with --keep-tree its place stays empty).
    if (!quiet_ && record.status == replace::WorkbookStatus::PassedOver &&
        record.reason.starts_with("same file")) {
        if (clearLine_) out_ << "\r\033[K";
        out_ << "vellumark-cli: " << displayText(record.path)
             << ": passed over: " << displayText(record.reason) << '\n';
    }
    for (const auto& failure : record.failures) {
        if (clearLine_) out_ << "\r\033[K";
        out_ << "vellumark-cli: " << displayText(record.path) << ": " << problemText(record.path, failure);
        // The tag ends in a blank, so it reads "in ...PushButton7_Click at line 130". Problems found
        // before any step ran have neither.
        if (verbose_ && failure.step != 0) {
            const std::string step = stepName(failure);
            out_ << " (" << (step.empty() ? "" : "while " + step + "; ") << failure.tag << "at line "
                 << failure.step << ")";
        }
        out_ << '\n';
    }
    // Notices fail nothing: the result is written and right, so --quiet leaves them out.
    if (!quiet_) {
        for (const auto& notice : record.notices) {
            if (clearLine_) out_ << "\r\033[K";
            out_ << "vellumark-cli: " << displayText(record.path)
                 << ": warning: " << problemText(record.path, notice) << '\n';
        }
    }
    // Grown note boxes are told in a dry run, which is asked what a run would do, and with --verbose.
    if (!quiet_ && (record.dryRun || verbose_)) {
        for (const auto& box : record.grownBoxes) {
            if (clearLine_) out_ << "\r\033[K";
            out_ << "vellumark-cli: " << record.path << ": sheet \"" << box.sheet << "\", note box "
                 << (record.dryRun ? "would grow" : "grown") << ", " << replace::describeGrownBox(box)
                 << '\n';
        }
    }
    out_.flush();
}

void TextFormatter::problem(const std::string& where, const std::string& text) {
    if (clearLine_) out_ << "\r\033[K";
    out_ << "vellumark-cli: " << displayText(where) << ": " << oneLine(text) << '\n';
    out_.flush();
}

void TextFormatter::finished(const RunSummary& summary) {
    if (quiet_) return;
    const replace::RunTally& t = summary.workbooks;
    const bool dry = summary.dryRun;
    if (clearLine_) out_ << "\r\033[K";
    if (dry) out_ << "Dry run, nothing written. ";
    out_ << counted(t.workbooks, "workbook", "workbooks") << ": " << t.saved
         << (dry ? " would be saved, " : " saved, ") << t.unchanged << " unchanged, " << t.failed
         << " failed";
    if (t.passedOver > 0) out_ << ", " << t.passedOver << " passed over";
    if (summary.problems > 0) out_ << "; " << counted(summary.problems, "path", "paths") << " not read";
    out_ << "; " << counted(t.commentsChanged, "comment", "comments")
         << (dry ? " would change; " : " changed; ");
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.2f s", summary.seconds);
    out_ << elapsed << '\n';
    out_.flush();
}

// ---- JSON Lines ----

namespace {

// A line of the report; the first write that fails leaves its error number in writeError.
void write(std::ostream& out, int& writeError, const nlohmann::ordered_json& object, bool flush = true) {
    errno = 0;
    writeLine(out, object, flush);
    if (!out && writeError == 0) writeError = errno != 0 ? errno : EIO;
}

}  // namespace

void JsonLinesFormatter::commentChanged(const replace::CommentChange& change) {
    ++commentsOfWorkbook_;
    write(out_, writeError_,
          {{"type", "comment"},
           {"workbook", change.workbook},
           {"sheet", change.sheet},
           {"cell", change.cell},
           {"before", change.before},
           {"after", change.after}},
          false);
}

void JsonLinesFormatter::workbookFinished(const replace::WorkbookRecord& record) {
    nlohmann::ordered_json errors = nlohmann::ordered_json::array();
    for (const auto& failure : record.failures) {
        errors.push_back(problemText(record.path, failure));
    }
    nlohmann::ordered_json line{{"type", "workbook"},      {"path", record.path},
                                {"target", record.target}, {"status", replace::statusName(record.status)},
                                {"written", record.saved}, {"changed", record.commentsChanged},
                                {"errors", errors}};
    if (!record.reason.empty()) line["reason"] = record.reason;  // a workbook passed over
    line["dry_run"] = record.dryRun;
    // Only workbooks with notices carry them, so other reports keep their shape.
    if (!record.notices.empty()) {
        nlohmann::ordered_json warnings = nlohmann::ordered_json::array();
        for (const auto& notice : record.notices) warnings.push_back(problemText(record.path, notice));
        line["warnings"] = std::move(warnings);
    }
    // Only protected workbooks carry the flag (never the password).
    if (record.passwordProtected) line["protected"] = true;
    // Only runs that grow boxes carry them, so other reports keep their shape.
    if (!record.grownBoxes.empty()) {
        nlohmann::ordered_json boxes = nlohmann::ordered_json::array();
        for (const auto& box : record.grownBoxes) {
            boxes.push_back({{"sheet", box.sheet},
                             {"cell", box.cell},
                             {"width_before", box.widthBeforePt},
                             {"height_before", box.heightBeforePt},
                             {"width_after", box.widthAfterPt},
                             {"height_after", box.heightAfterPt}});
        }
        line["boxes"] = std::move(boxes);
    }
    write(out_, writeError_, line);
    if (record.passwordProtected && commentsOfWorkbook_ > 0) heldProtectedNotes_ = true;
    commentsOfWorkbook_ = 0;
}

void JsonLinesFormatter::problem(const std::string& where, const std::string& text) {
    write(out_, writeError_, {{"type", "problem"}, {"path", where}, {"problem", text}});
}

void JsonLinesFormatter::finished(const RunSummary& summary) {
    const replace::RunTally& t = summary.workbooks;
    write(out_, writeError_,
          {{"type", "summary"},
           {"workbooks", t.workbooks},
           {"saved", t.saved},
           {"unchanged", t.unchanged},
           {"failed", t.failed},
           {"passed_over", t.passedOver},
           {"problems", summary.problems},
           {"comments_changed", t.commentsChanged},
           {"seconds", summary.seconds},
           {"interrupted", summary.stopped},
           {"dry_run", summary.dryRun}});
}

// ---- the list ----

bool FormatterList::wantsComments() const {
    for (const auto& f : formatters_) {
        if (f->wantsComments()) return true;
    }
    return false;
}

void FormatterList::commentChanged(const replace::CommentChange& change) {
    for (auto& f : formatters_) f->commentChanged(change);
}

void FormatterList::workbookFinished(const replace::WorkbookRecord& record) {
    for (auto& f : formatters_) f->workbookFinished(record);
}

void FormatterList::problem(const std::string& where, const std::string& text) {
    for (auto& f : formatters_) f->problem(where, text);
}

void FormatterList::finished(const RunSummary& summary) {
    for (auto& f : formatters_) f->finished(summary);
}

}  // namespace cli
