#include "desktop/runreport.h"

#include <QFile>
#include <stdexcept>

#include "desktop/dialogs.h"

namespace desktop {

void RunReport::commentChanged(const replace::CommentChange& change) {
    pending_.push_back(change);
}

void RunReport::workbookFinished(const replace::WorkbookRecord& record) {
    if (record.dryRun) dryRun_ = true;
    workbooks_.push_back({record, std::move(pending_)});
    pending_.clear();
}

ChangedSpan changedSpan(const QString& before, const QString& after) {
    const int shorter = static_cast<int>(std::min(before.size(), after.size()));
    int start = 0;
    while (start < shorter && before[start] == after[start]) ++start;
    // A common beginning that ends inside a surrogate pair keeps the pair whole.
    if (start > 0 && before[start - 1].isHighSurrogate()) --start;
    int end = 0;
    while (end < shorter - start && before[before.size() - 1 - end] == after[after.size() - 1 - end]) ++end;
    if (end > 0 && before[before.size() - end].isLowSurrogate()) --end;
    return {start, static_cast<int>(before.size()) - start - end,
            static_cast<int>(after.size()) - start - end};
}

QString statusText(const replace::WorkbookRecord& record) {
    switch (record.status) {
        case replace::WorkbookStatus::Saved:
            return record.dryRun ? QStringLiteral("would be saved") : QStringLiteral("saved");
        case replace::WorkbookStatus::SavedUnchanged:
            return record.dryRun ? QStringLiteral("unchanged") : QStringLiteral("saved unchanged");
        case replace::WorkbookStatus::Failed:
            return QStringLiteral("failed");
        case replace::WorkbookStatus::PassedOver:
            return QStringLiteral("passed over");
    }
    return {};
}

namespace {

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
    return line + "\r\n";
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

QByteArray reportCsv(const RunReport& report) {
    QByteArray csv =
        row({"workbook", "status", "comments changed", "failures", "sheet", "cell", "before", "after"});
    for (const RunReport::Workbook& w : report.workbooks()) {
        QStringList failures;
        for (const replace::Failure& f : w.record.failures) failures << q(f.description);
        csv += row({q(w.record.path),
                    replace::statusName(w.record.status),
                    QString::number(w.record.commentsChanged),
                    failures.join('\n'),
                    {},
                    {},
                    {},
                    {}});
        for (const replace::CommentChange& c : w.changes) {
            csv += row({q(c.workbook), {}, {}, {}, q(c.sheet), q(c.cell), q(c.before), q(c.after)});
        }
    }
    return csv;
}

bool saveReportCsv(const RunReport& report, Dialogs& dialogs, const QString& startFolder) {
    const QString path =
        dialogs.saveFile(QStringLiteral("Save Report"), QStringLiteral("CSV Files (*.csv)"), startFolder);
    if (path.isEmpty()) return false;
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
