#include "cli/formatter.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "replace/paths.h"

namespace cli {

namespace {

std::string counted(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

void writeLine(std::ostream& out, const nlohmann::ordered_json& object) {
    out << object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    out.flush();
}

}  // namespace

std::string problemText(const std::string& path, const std::string& description) {
    std::string text = description;
    const std::string ownName = replace::FileNameFromPath(path) + ": ";
    if (text.size() > ownName.size() && text.compare(0, ownName.size(), ownName) == 0) {
        text.erase(0, ownName.size());
    }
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

// ---- text ----

void TextFormatter::commentChanged(const replace::CommentChange&) {}

void TextFormatter::workbookFinished(const replace::WorkbookRecord& record) {
    for (const auto& failure : record.failures) {
        if (clearLine_) out_ << "\r\033[K";
        out_ << "vellumark-cli: " << record.path << ": " << problemText(record.path, failure.description);
        // The tag ends in a blank, so it reads "in ...PushButton7_Click at line 130".
        if (verbose_) out_ << " (" << failure.tag << "at line " << failure.step << ")";
        out_ << '\n';
    }
    out_.flush();
}

void TextFormatter::finished(const replace::RunTally& tally, double seconds, bool dryRun) {
    if (clearLine_) out_ << "\r\033[K";
    if (dryRun) out_ << "Dry run, nothing written. ";
    out_ << counted(tally.workbooks, "workbook", "workbooks") << ": " << tally.saved
         << (dryRun ? " would be saved, " : " saved, ") << tally.unchanged << " unchanged, " << tally.failed
         << " failed";
    if (tally.passedOver > 0) out_ << ", " << tally.passedOver << " passed over";
    out_ << "; " << counted(tally.commentsChanged, "comment", "comments")
         << (dryRun ? " would change; " : " changed; ");
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.2f s", seconds);
    out_ << elapsed << '\n';
    out_.flush();
}

// ---- JSON Lines ----

void JsonLinesFormatter::commentChanged(const replace::CommentChange& change) {
    writeLine(out_, {{"type", "comment"},
                     {"workbook", change.workbook},
                     {"sheet", change.sheet},
                     {"cell", change.cell},
                     {"before", change.before},
                     {"after", change.after}});
}

void JsonLinesFormatter::workbookFinished(const replace::WorkbookRecord& record) {
    nlohmann::ordered_json errors = nlohmann::ordered_json::array();
    for (const auto& failure : record.failures) {
        errors.push_back(problemText(record.path, failure.description));
    }
    writeLine(out_, {{"type", "workbook"},
                     {"path", record.path},
                     {"target", record.target},
                     {"status", replace::statusName(record.status)},
                     {"written", record.saved},
                     {"changed", record.commentsChanged},
                     {"errors", errors},
                     {"dry_run", record.dryRun}});
}

void JsonLinesFormatter::finished(const replace::RunTally& tally, double seconds, bool dryRun) {
    writeLine(out_, {{"type", "summary"},
                     {"workbooks", tally.workbooks},
                     {"saved", tally.saved},
                     {"unchanged", tally.unchanged},
                     {"failed", tally.failed},
                     {"passed_over", tally.passedOver},
                     {"comments_changed", tally.commentsChanged},
                     {"seconds", seconds},
                     {"dry_run", dryRun}});
}

// ---- the list ----

void FormatterList::commentChanged(const replace::CommentChange& change) {
    tally_.commentChanged(change);
    for (auto& f : formatters_) f->commentChanged(change);
}

void FormatterList::workbookFinished(const replace::WorkbookRecord& record) {
    tally_.workbookFinished(record);
    for (auto& f : formatters_) f->workbookFinished(record);
}

void FormatterList::finished(const replace::RunTally& tally, double seconds, bool dryRun) {
    for (auto& f : formatters_) f->finished(tally, seconds, dryRun);
}

}  // namespace cli
