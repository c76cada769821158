/*
 * Undoes the last run from its journal in two passes. First undoRun is called with {true}, and its
 * report is counted by outcome to build the question. Only after a Yes is undoRun called without
 * it. The counts shown at the end are taken again from the real pass, since files may have changed
 * in between. The returned journal decides what the next "Undo last run" works on: it stays the
 * same, becomes empty or becomes the undo's own.
 */
#include "app/undolastrun.h"

#include "replace/undo.h"

namespace app {
namespace {

// "3 workbooks", "1 workbook".
QString workbooks(int n) {
    return QString::number(n) + (n == 1 ? QStringLiteral(" workbook") : QStringLiteral(" workbooks"));
}

QStringList leftAloneLines(const replace::UndoReport& report, bool dryRun) {
    QStringList lines;
    for (const replace::UndoItem& item : report.items) {
        // Only the items that leftAlone accepts get a line, as "path: text".
        if (!replace::leftAlone(item.outcome)) continue;
        lines << QString::fromStdString(item.path + ": " + replace::undoItemText(item, dryRun));
    }
    return lines;
}

}  // namespace

QString undoQuestionText(const UndoPlan& plan) {
    QString text = QStringLiteral("Undo the last run?");
    if (plan.putBack > 0)
        text += QStringLiteral("\r\n\r\n") + workbooks(plan.putBack) +
                (plan.putBack == 1 ? QStringLiteral(" will be put back as it was before it.")
                                   : QStringLiteral(" will be put back as they were before it."));
    if (plan.removed > 0)
        text += QStringLiteral("\r\n\r\n") + workbooks(plan.removed) +
                QStringLiteral(" it made where there was none will be removed (kept as backups).");
    if (!plan.leftAlone.isEmpty())
        text += QStringLiteral("\r\n\r\nLeft alone:\r\n") + plan.leftAlone.join(QStringLiteral("\r\n"));
    text += QStringLiteral("\r\n\r\nWhat the undo replaces is kept, so \"Undo last run\" can undo the undo.");
    return text;
}

QString UndoLastRun(const QString& journal, desktop::Dialogs& dialogs) {
    auto tell = [&](const QString& text, desktop::Icon icon) {
        dialogs.message(kUndoCaption, text, desktop::Buttons::Ok, icon);
    };
    if (journal.isEmpty()) {
        tell(kNoRunToUndo, desktop::Icon::None);
        // An empty journal is returned as it came, so the next undo gives the same message.
        return journal;
    }
    replace::UndoReport plan;
    try {
        plan = replace::undoRun(journal.toStdString(), {true});
    } catch (const std::exception& e) {
        tell(QString::fromStdString(e.what()), desktop::Icon::Warning);
        // A journal that cannot be read is dropped by returning empty, after its error is shown.
        return QString();
    }
    UndoPlan counts;
    for (const replace::UndoItem& item : plan.items) {
        // The comparison adds 1 for a match and 0 otherwise.
        counts.putBack += item.outcome == replace::UndoOutcome::PutBack;
        counts.removed += item.outcome == replace::UndoOutcome::Removed;
    }
    counts.leftAlone = leftAloneLines(plan, true);
    // When nothing can be done, the journal is kept. The message is the "every file is as it was"
    // one when no item was left alone, and the list of left-alone files otherwise.
    if (plan.done() == 0) {
        tell(counts.leftAlone.isEmpty()
                 ? QStringLiteral("Nothing to undo: every file of the last run is as it was before it.")
                 : QStringLiteral("Nothing can be undone:\r\n") +
                       counts.leftAlone.join(QStringLiteral("\r\n")),
             desktop::Icon::None);
        return journal;
    }
    // Any answer but Yes keeps the journal unchanged.
    if (dialogs.message(kUndoCaption, undoQuestionText(counts), desktop::Buttons::YesNo,
                        desktop::Icon::None) != desktop::Answer::Yes)
        return journal;

    replace::UndoReport done;
    try {
        done = replace::undoRun(journal.toStdString());
    } catch (const std::exception& e) {
        tell(QString::fromStdString(e.what()), desktop::Icon::Warning);
        return QString();
    }
    int putBack = 0, removed = 0;
    for (const replace::UndoItem& item : done.items) {
        putBack += item.outcome == replace::UndoOutcome::PutBack;
        removed += item.outcome == replace::UndoOutcome::Removed;
    }
    // For example: "Undone: 2 workbooks put back, 1 removed."
    QString text = QStringLiteral("Undone: ") + workbooks(putBack) + QStringLiteral(" put back, ") +
                   QString::number(removed) + QStringLiteral(" removed.");
    const QStringList left = leftAloneLines(done, false);
    if (!left.isEmpty())
        text += QStringLiteral("\r\n\r\nLeft alone:\r\n") + left.join(QStringLiteral("\r\n"));
    tell(text, left.isEmpty() ? desktop::Icon::None : desktop::Icon::Warning);
    // The undo's own journal replaces the old one only when it is not empty.
    return done.journal.empty() ? journal : QString::fromStdString(done.journal);
}

}  // namespace app
