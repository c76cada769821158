/*
 * Collects a run's outcome as it happens and turns it into what the report window and its CSV
 * show. commentChanged buffers each change until workbookFinished attaches the buffered ones to
 * that workbook's record, so a workbook's changes must arrive before its finish, and markStopped
 * flags the entries from a given position on. The free functions derive text from those entries:
 * the summary line, status words, paths without their shared folders, filter tests and the CSV
 * bytes. changedParts compares a before and after text by words, so the window can tint what
 * changed in colours that highlightColours picks to stay readable against the palette's text.
 */
#include "desktop/runreport.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "desktop/dialogs.h"

namespace desktop {

void RunReport::commentChanged(const replace::CommentChange& change) {
    // Held only until the next workbookFinished, which hands it to that workbook.
    pending_.push_back(change);
}

void RunReport::workbookFinished(const replace::WorkbookRecord& record) {
    if (record.dryRun) dryRun_ = true;
    // The moved-from buffer is in an unspecified state; clearing it below starts the next workbook
    // with none.
    workbooks_.push_back({record, std::move(pending_)});
    pending_.clear();
}

// Every entry from position first to the end; a first at or past the size marks nothing.
void RunReport::markStopped(std::size_t first) {
    for (std::size_t k = first; k < workbooks_.size(); ++k) workbooks_[k].stopped = true;
}

QString summaryText(const RunReport& report) {
    int saved = 0, unchanged = 0, failed = 0, notProcessed = 0, comments = 0;
    for (const RunReport::Workbook& w : report.workbooks()) {
        switch (w.record.status) {
            case replace::WorkbookStatus::Saved:
                ++saved;
                break;
            case replace::WorkbookStatus::SavedUnchanged:
                ++unchanged;
                break;
            case replace::WorkbookStatus::Failed:
                ++failed;
                break;
            case replace::WorkbookStatus::PassedOver:
                ++notProcessed;
                break;
        }
        // Only saved workbooks count, so the changes of a failed, unsaved workbook are left out of
        // the total.
        if (w.record.saved) comments += w.record.commentsChanged;
    }
    const bool preview = report.dryRun();
    QString text = preview ? QStringLiteral("Preview, nothing was written. Workbooks: %1 would be saved, ")
                           : QStringLiteral("Workbooks: %1 saved, ");
    // Filled before the second literal is appended, so that literal can number its own markers
    // from %1 again.
    text = text.arg(saved);
    text += QStringLiteral("%1 unchanged, %2 failed, %3 not processed. Comments %4: %5. Time: %6 s.")
                .arg(unchanged)
                .arg(failed)
                .arg(notProcessed)
                .arg(preview ? QStringLiteral("that would change") : QStringLiteral("changed"))
                .arg(comments)
                .arg(report.seconds(), 0, 'f', 1);
    return text;
}

namespace {

// The sRGB relative luminance, from 0 for black to 1 for white.
double luminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

}  // namespace

// The ratio of the lighter to the darker luminance, each plus 0.05: from 1 for equal colours to 21
// for black on white.
double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

HighlightColours highlightColours(const QPalette& palette) {
    const QColor text = palette.color(QPalette::Text);
    const bool dark = luminance(text) > 0.5;  // light text: a dark palette
    HighlightColours c = dark ? HighlightColours{QColor(0x6e, 0x1f, 0x1f), QColor(0x1f, 0x5a, 0x2a)}
                              : HighlightColours{QColor(0xff, 0xb3, 0xb3), QColor(0xb3, 0xf0, 0xb3)};
    // Text of a colour of its own: move the tint away from it until it reads well.
    for (QColor* tint : {&c.removed, &c.added}) {
        // At most ten steps, stopping as soon as the ratio reaches 4.5; after ten it is kept even
        // if still below.
        for (int k = 0; k < 10 && contrastRatio(*tint, text) < 4.5; ++k) {
            *tint = dark ? tint->darker(120) : tint->lighter(110);
        }
    }
    return c;
}

// Empty for a workbook that was not saved, so no result is shown or written for it.
QString resultPath(const replace::WorkbookRecord& record) {
    return record.saved ? QString::fromStdString(record.target) : QString();
}

// The longest common beginning and end, the end limited so the two never overlap. Example: "cat"
// and "cart" share "ca" (start 2) and then "t" (end 1), giving {2, 0, 1}: one character inserted
// at 2.
ChangedSpan changedSpan(const QString& before, const QString& after) {
    const int shorter = static_cast<int>(std::min(before.size(), after.size()));
    int start = 0;
    while (start < shorter && before[start] == after[start]) ++start;
    // A common beginning that ends inside a surrogate pair keeps the pair whole.
    if (start > 0 && before[start - 1].isHighSurrogate()) --start;
    int end = 0;
    while (end < shorter - start && before[before.size() - 1 - end] == after[after.size() - 1 - end]) ++end;
    // The same for the end: a common end that begins on the low half of a pair gives that
    // character back.
    if (end > 0 && before[before.size() - end].isLowSurrogate()) --end;
    return {start, static_cast<int>(before.size()) - start - end,
            static_cast<int>(after.size()) - start - end};
}

namespace {

// Words (letters, digits and marks, with surrogate pairs) and single other characters, as
// [start, end) offsets.
std::vector<std::pair<int, int>> tokens(const QString& text) {
    // Example: "a, b" gives "a", ",", " " and "b".
    std::vector<std::pair<int, int>> out;
    auto wordy = [&](int i) {
        const QChar c = text[i];
        return c.isLetterOrNumber() || c.isMark() || c.isSurrogate();
    };
    for (int i = 0; i < text.size();) {
        int j = i + 1;
        if (wordy(i)) {
            while (j < text.size() && wordy(j)) ++j;
        } else if (text[i].isHighSurrogate() && j < text.size()) {
            ++j;
        }
        out.emplace_back(i, j);
        i = j;
    }
    return out;
}

// The stretch before[b0, b1) / after[a0, a1) without the characters it shares at both ends.
void addPart(std::vector<ChangedPart>& parts, const QString& before, int b0, int b1, const QString& after,
             int a0, int a1) {
    // The offsets found inside the stretch are moved back to positions in the whole texts; a
    // stretch that is empty on both sides, or equal after trimming, adds nothing.
    if (b0 == b1 && a0 == a1) return;
    const ChangedSpan span = changedSpan(before.mid(b0, b1 - b0), after.mid(a0, a1 - a0));
    if (span.beforeLength == 0 && span.afterLength == 0) return;
    parts.push_back({b0 + span.start, span.beforeLength, a0 + span.start, span.afterLength});
}

}  // namespace

// A longest common subsequence of the tokens; what lies between matched tokens becomes the parts,
// in increasing order on both sides and without overlap, as marked() in the report window needs.
std::vector<ChangedPart> changedParts(const QString& before, const QString& after) {
    const auto bt = tokens(before), at = tokens(after);
    const std::size_t n = bt.size(), m = at.size();
    std::vector<ChangedPart> parts;
    // The table of common lengths grows with the product; very long texts get one part.
    if (n * m > (std::size_t{1} << 20)) {
        const ChangedSpan span = changedSpan(before, after);
        if (span.beforeLength || span.afterLength)
            parts.push_back({span.start, span.beforeLength, span.start, span.afterLength});
        return parts;
    }
    auto same = [&](std::size_t i, std::size_t j) {
        return QStringView(before).sliced(bt[i].first, bt[i].second - bt[i].first) ==
               QStringView(after).sliced(at[j].first, at[j].second - at[j].first);
    };
    // common[i][j]: the longest common subsequence of the tokens from i and from j on.
    std::vector<std::vector<int>> common(n + 1, std::vector<int>(m + 1, 0));
    // Filled from the ends back, since each cell needs the cells after it.
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            common[i][j] =
                same(i, j) ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
    std::size_t i = 0, j = 0;
    int b0 = 0, a0 = 0;  // where the stretch since the last common token starts
    auto offsetB = [&](std::size_t k) { return k < n ? bt[k].first : static_cast<int>(before.size()); };
    auto offsetA = [&](std::size_t k) { return k < m ? at[k].first : static_cast<int>(after.size()); };
    // On equal tokens the stretch since the last match is closed; otherwise the side whose skip
    // keeps the longer common subsequence moves on, after's on a tie.
    while (i < n || j < m) {
        if (i < n && j < m && same(i, j)) {
            addPart(parts, before, b0, offsetB(i), after, a0, offsetA(j));
            ++i;
            ++j;
            b0 = offsetB(i);
            a0 = offsetA(j);
        } else if (j < m && (i == n || common[i][j + 1] >= common[i + 1][j])) {
            ++j;
        } else {
            ++i;
        }
    }
    // The stretch after the last matched token, up to the ends of both texts.
    addPart(parts, before, b0, offsetB(n), after, a0, offsetA(m));
    return parts;
}

QString statusText(const replace::WorkbookRecord& record) {
    switch (record.status) {
        case replace::WorkbookStatus::Saved:
            return record.dryRun ? QStringLiteral("would be saved") : QStringLiteral("saved");
        case replace::WorkbookStatus::SavedUnchanged:
            return record.dryRun ? QStringLiteral("unchanged") : QStringLiteral("saved unchanged");
        case replace::WorkbookStatus::Failed:
            if (record.dryRun)
                return record.saved ? QStringLiteral("failed") : QStringLiteral("failed, would not be saved");
            return record.saved ? QStringLiteral("failed, saved what it could")
                                : QStringLiteral("failed, not saved");
        case replace::WorkbookStatus::PassedOver:
            return QStringLiteral("passed over");
    }
    // Reached only for a status value the switch does not list.
    return {};
}

// Example: "/a/b/x.xlsx" and "/a/c/y.xlsx" share the folders "" and "a", and show as "b/x.xlsx"
// and "c/y.xlsx". A single path shows only its file name; only '/' separates folders.
QStringList shownPaths(const QStringList& paths) {
    // The folder parts every non-empty path starts with.
    std::optional<QStringList> common;
    for (const QString& path : paths) {
        if (path.isEmpty()) continue;
        QStringList folders = path.split(QLatin1Char('/'));
        folders.removeLast();
        if (!common) {
            common = folders;
            continue;
        }
        qsizetype same = 0;
        while (same < common->size() && same < folders.size() && (*common)[same] == folders[same]) ++same;
        *common = common->mid(0, same);
    }
    QStringList shown;
    for (const QString& path : paths) {
        // With no non-empty path there is no common part, and every path is shown as it is.
        if (path.isEmpty() || !common) {
            shown << path;
            continue;
        }
        shown << path.split(QLatin1Char('/')).mid(common->size()).join(QLatin1Char('/'));
    }
    return shown;
}

// Failed workbooks fall only under Failed and All; Unchanged also leaves out stopped and
// passed-over ones, whose zero counts mean nothing was done.
bool passesFilter(const RunReport::Workbook& workbook, ReportFilter filter) {
    const replace::WorkbookRecord& r = workbook.record;
    const bool failed = r.status == replace::WorkbookStatus::Failed;
    switch (filter) {
        case ReportFilter::All:
            return true;
        case ReportFilter::Failed:
            return failed;
        case ReportFilter::Changed:
            return !failed && r.commentsChanged > 0;
        case ReportFilter::Unchanged:
            return !failed && !workbook.stopped && r.status != replace::WorkbookStatus::PassedOver &&
                   r.commentsChanged == 0;
    }
    return true;
}

QString statusText(const RunReport::Workbook& workbook) {
    // A stopped workbook shows this whatever its record says.
    if (workbook.stopped) return QStringLiteral("not processed (stopped)");
    return statusText(workbook.record);
}

namespace {

// A field with a comma, quote or line break is enclosed in quotes, its own quotes doubled.
QByteArray field(const QString& text) {
    QByteArray bytes = text.toUtf8();
    if (bytes.contains(',') || bytes.contains('"') || bytes.contains('\n') || bytes.contains('\r')) {
        bytes.replace("\"", "\"\"");
        return '"' + bytes + '"';
    }
    return bytes;
}

QByteArray row(const QStringList& fields) {
    QByteArray line;
    for (int i = 0; i < fields.size(); ++i) {
        if (i > 0) line += ',';
        line += field(fields[i]);
    }
    // Each row ends with CR LF, commas between its fields.
    return line + "\r\n";
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

// One row for each workbook, then one for each of its changes with the workbook columns left empty
// except the name and whether the change was saved.
QByteArray reportCsv(const RunReport& report) {
    const QString mode = report.dryRun() ? QStringLiteral("preview") : QStringLiteral("run");
    // The byte-order mark lets spreadsheet programs read the text as UTF-8.
    QByteArray csv = "\xEF\xBB\xBF" + row({"workbook", "status", "comments changed", "failures", "sheet",
                                           "cell", "before", "after", "result", "mode"});
    for (const RunReport::Workbook& w : report.workbooks()) {
        QStringList failures;
        for (const replace::Failure& f : w.record.failures) failures << q(f.description);
        for (const replace::Failure& f : w.record.notices) failures << "Warning: " + q(f.description);
        // A stopped workbook and a previewed save get the same wording as on screen rather than
        // the status's own name.
        QString status = QString::fromUtf8(replace::statusName(w.record.status));
        if (w.stopped) {
            status = QStringLiteral("not-processed");
        } else if (report.dryRun() && w.record.status == replace::WorkbookStatus::Saved) {
            status = QStringLiteral("would be saved");
        }
        csv += row({q(w.record.path),
                    status,
                    QString::number(w.record.commentsChanged),
                    failures.join('\n'),
                    {},
                    {},
                    {},
                    {},
                    resultPath(w.record),
                    mode});
        const QString changeStatus = changesSaved(w.record) ? QString() : QStringLiteral("not saved");
        for (const replace::CommentChange& c : w.changes) {
            csv += row({q(c.workbook),
                        changeStatus,
                        {},
                        {},
                        q(c.sheet),
                        q(c.cell),
                        q(c.before),
                        q(c.after),
                        {},
                        mode});
        }
    }
    return csv;
}

// False when the file dialog is cancelled; a name without a suffix gets ".csv". A failed open,
// short write or failed flush throws, which the report window's Save button turns into a warning
// message.
bool saveReportCsv(const RunReport& report, Dialogs& dialogs, const QString& startFolder) {
    QString path =
        dialogs.saveFile(QStringLiteral("Save Report"), QStringLiteral("CSV Files (*.csv)"), startFolder);
    if (path.isEmpty()) return false;
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".csv");
    QFile file(path);
    const QByteArray csv = reportCsv(report);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(csv) != csv.size() ||
        !file.flush()) {
        throw std::runtime_error("Cannot write " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    }
    return true;
}

}  // namespace desktop
