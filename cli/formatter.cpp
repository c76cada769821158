#include "cli/formatter.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "replace/paths.h"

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

// Line breaks become blanks; an empty text says so.
std::string oneLine(const std::string& text) {
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            line.push_back(' ');
        } else {
            line.push_back(text[i]);
        }
    }
    return line.empty() ? "unknown failure" : line;
}

}  // namespace

std::string problemText(const std::string& path, const std::string& description) {
    std::string text = description;
    const std::string ownName = replace::FileNameFromPath(path) + ": ";
    if (text.size() > ownName.size() && text.compare(0, ownName.size(), ownName) == 0) {
        text.erase(0, ownName.size());
    }
    return oneLine(text);
}

std::string problemText(const std::string& path, const replace::Failure& failure) {
    const replace::FailureText& parts = failure.parts;
    if (parts.file.empty() && parts.problem.empty()) return problemText(path, failure.description);
    // The path in front of the line names the workbook: its own name is not said twice.
    const bool ownFile = !parts.namedInProblem && parts.file == replace::FileNameFromPath(path);
    return oneLine(ownFile && !parts.problem.empty() ? parts.problem : parts.text());
}

// ---- text ----

void TextFormatter::commentChanged(const replace::CommentChange&) {}

void TextFormatter::workbookFinished(const replace::WorkbookRecord& record) {
    for (const auto& failure : record.failures) {
        if (clearLine_) out_ << "\r\033[K";
        out_ << "vellumark-cli: " << record.path << ": " << problemText(record.path, failure);
        // The tag ends in a blank, so it reads "in ...PushButton7_Click at line 130". Problems found
        // before any step ran have neither.
        if (verbose_ && failure.step != 0) out_ << " (" << failure.tag << "at line " << failure.step << ")";
        out_ << '\n';
    }
    // Grown note boxes are told in a dry run, which is asked what a run would do, and with --verbose.
    if (record.dryRun || verbose_) {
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
    out_ << "vellumark-cli: " << where << ": " << text << '\n';
    out_.flush();
}

void TextFormatter::finished(const RunSummary& summary) {
    const replace::RunTally& t = summary.workbooks;
    const bool dry = summary.dryRun;
    if (clearLine_) out_ << "\r\033[K";
    if (dry) out_ << "Dry run, nothing written. ";
    out_ << counted(t.workbooks, "workbook", "workbooks") << ": " << t.saved
         << (dry ? " would be saved, " : " saved, ") << t.unchanged << " unchanged, " << t.failed
         << " failed";
    if (t.passedOver > 0) out_ << ", " << t.passedOver << " passed over";
    if (summary.problems > 0) out_ << "; " << counted(summary.problems, "list problem", "list problems");
    out_ << "; " << counted(t.commentsChanged, "comment", "comments")
         << (dry ? " would change; " : " changed; ");
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.2f s", summary.seconds);
    out_ << elapsed << '\n';
    out_.flush();
}

// ---- JSON Lines ----

void JsonLinesFormatter::commentChanged(const replace::CommentChange& change) {
    writeLine(out_,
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
                                {"errors", errors},        {"dry_run", record.dryRun}};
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
    writeLine(out_, line);
}

void JsonLinesFormatter::problem(const std::string& where, const std::string& text) {
    writeLine(out_, {{"type", "problem"}, {"path", where}, {"problem", text}});
}

void JsonLinesFormatter::finished(const RunSummary& summary) {
    const replace::RunTally& t = summary.workbooks;
    writeLine(out_, {{"type", "summary"},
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
