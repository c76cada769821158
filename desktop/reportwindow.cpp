// The report window of the desktop program: the workbooks above, the changed comments of the
// selected workbook below, the before and after texts with the changed parts highlighted. It does
// not block the main window, so the list can be looked at beside it.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QTableWidget>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "desktop/qtdialogs.h"
#include "desktop/runreport.h"

namespace desktop {

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

QString html(const QString& text) {
    QString h = text.toHtmlEscaped();
    h.replace('\n', QStringLiteral("<br>"));
    return h;
}

// The text as HTML with the given parts marked; `before` picks the parts' side.
QString marked(const QString& text, const std::vector<ChangedPart>& parts, bool before,
               const QColor& colour) {
    QString out;
    int at = 0;
    for (const ChangedPart& p : parts) {
        const int start = before ? p.beforeStart : p.afterStart;
        const int length = before ? p.beforeLength : p.afterLength;
        if (length == 0) continue;
        out += html(text.mid(at, start - at)) +
               QStringLiteral("<span style=\"background-color:%1\">").arg(colour.name()) +
               html(text.mid(start, length)) + QStringLiteral("</span>");
        at = start + length;
    }
    return out + html(text.mid(at));
}

// The role that holds what a column sorts by, when that is not its text (counts by number).
constexpr int kSortRole = Qt::UserRole + 1;
// The role of the first column that holds the workbook's position in the report.
constexpr int kWorkbookRole = Qt::UserRole;

class Cell : public QTableWidgetItem {
  public:
    using QTableWidgetItem::QTableWidgetItem;
    bool operator<(const QTableWidgetItem& other) const override {
        const QVariant mine = data(kSortRole), theirs = other.data(kSortRole);
        if (mine.isValid() && theirs.isValid()) return mine.toLongLong() < theirs.toLongLong();
        return text().localeAwareCompare(other.text()) < 0;
    }
};

QTableWidgetItem* cell(const QString& text) {
    auto* item = new Cell(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// Each failure once, in its own words, then each notice (which fails nothing) marked as a warning.
QStringList failureLines(const replace::WorkbookRecord& record) {
    QStringList failures;
    for (const replace::Failure& f : record.failures) {
        const QString text = q(f.description).simplified();
        if (!failures.contains(text)) failures << text;
    }
    for (const replace::Failure& f : record.notices) {
        const QString text = QStringLiteral("Warning: ") + q(f.description).simplified();
        if (!failures.contains(text)) failures << text;
    }
    return failures;
}

QTableWidget* workbookTable(const RunReport& report) {
    auto* table = new QTableWidget(static_cast<int>(report.workbooks().size()), 5);
    table->setHorizontalHeaderLabels({"Workbook", "Status", "Comments changed", "Result", "Failures"});
    QStringList sources, results;
    for (const RunReport::Workbook& book : report.workbooks()) {
        sources << q(book.record.path);
        results << resultPath(book.record);
    }
    sources = shownPaths(sources);
    results = shownPaths(results);
    for (int r = 0; r < table->rowCount(); ++r) {
        const RunReport::Workbook& book = report.workbooks()[static_cast<std::size_t>(r)];
        const replace::WorkbookRecord& rec = book.record;
        table->setItem(r, 0, cell(sources[r]));
        table->item(r, 0)->setData(kWorkbookRole, r);
        table->setItem(r, 1, cell(statusText(book)));
        table->setItem(r, 2,
                       cell(changesSaved(rec) || rec.commentsChanged == 0
                                ? QString::number(rec.commentsChanged)
                                : QStringLiteral("%1 not saved").arg(rec.commentsChanged)));
        // Grown note boxes (with "Grow note boxes to fit"): how many beside the count, each with
        // its sizes in the tooltip.
        if (!rec.grownBoxes.empty()) {
            QStringList boxes;
            for (const replace::GrownBox& box : rec.grownBoxes)
                boxes << q(box.sheet) + QStringLiteral(": ") + q(replace::describeGrownBox(box));
            QTableWidgetItem* count = table->item(r, 2);
            count->setText(count->text() + (rec.dryRun ? QStringLiteral(" (%1 note boxes would grow)")
                                                       : QStringLiteral(" (%1 note boxes grown)"))
                                               .arg(rec.grownBoxes.size()));
            count->setToolTip(boxes.join('\n'));
        }
        table->item(r, 2)->setData(kSortRole, static_cast<qlonglong>(rec.commentsChanged));
        table->setItem(r, 3, cell(results[r]));
        table->setItem(r, 4, cell(failureLines(rec).join(QStringLiteral(" / "))));
        // Whole texts in the tooltips; the failures also in full below, for the selected row.
        table->item(r, 0)->setToolTip(q(rec.path));
        table->item(r, 3)->setToolTip(resultPath(rec));
        table->item(r, 4)->setToolTip(table->item(r, 4)->text());
    }
    // A click on a column's header sorts by it; the report's order comes back by the first column
    // only when sorted there, so the rows start in run order, unsorted.
    table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    table->horizontalHeader()->setSortIndicatorShown(true);
    table->setSortingEnabled(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    // One line a workbook, so that many are in sight at once.
    table->setWordWrap(false);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->horizontalHeader()->setStretchLastSection(true);
    table->resizeColumnsToContents();
    return table;
}

}  // namespace

void QtDialogs::showReport(std::shared_ptr<const RunReport> report, const ReportWindowState& state,
                           std::function<void(const ReportWindowState&)> closed) {
    // One report window at a time: the one still open closes (and keeps its state) first.
    closeReport();

    auto* window = new QDialog(parent_);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setModal(false);
    window->setObjectName(QStringLiteral("vellumark_report"));
    window->setWindowTitle(report->dryRun() ? QStringLiteral("Preview: what would change")
                                            : QStringLiteral("Run Report"));
    // The size it had when last closed, or the designed one; never more than the screen.
    const QScreen* screen =
        parent_ && parent_->screen() ? parent_->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1000, 760);
    // Sizes are in device-independent pixels, the same at every scale factor. A size the screen
    // forced (smaller than the one wanted) is not the user's choice: it is not kept.
    const QSize wanted = state.size.isValid() ? state.size : QSize(1000, 760);
    const QSize opened(std::min(wanted.width(), area.width() - 16),
                       std::min(wanted.height(), area.height() - 48));
    window->resize(opened);

    auto* summary = new QLabel(summaryText(*report));
    summary->setWordWrap(true);
    summary->setTextInteractionFlags(Qt::TextSelectableByMouse);

    QTableWidget* workbooks = workbookTable(*report);
    workbooks->setObjectName(QStringLiteral("vellumark_report_workbooks"));
    // Paths are shortened at their start, so that their distinct ends stay in sight; whole in
    // their tooltips.
    workbooks->setTextElideMode(Qt::ElideLeft);
    // Compact rows: many workbooks in sight at once, also on a low screen.
    workbooks->verticalHeader()->setDefaultSectionSize(workbooks->fontMetrics().height() + 8);
    const int pathWidth = std::max(160, window->width() / 4);
    for (int c : {0, 3}) workbooks->setColumnWidth(c, std::min(workbooks->columnWidth(c), pathWidth));

    // Which workbooks are listed: all, or only the failed, changed or unchanged ones.
    auto* filter = new QComboBox;
    filter->setObjectName(QStringLiteral("vellumark_report_filter"));
    filter->addItem(QStringLiteral("All workbooks"), int(ReportFilter::All));
    filter->addItem(QStringLiteral("Failed"), int(ReportFilter::Failed));
    filter->addItem(QStringLiteral("Changed"), int(ReportFilter::Changed));
    filter->addItem(QStringLiteral("Unchanged"), int(ReportFilter::Unchanged));
    auto* filterLabel = new QLabel(QStringLiteral("S&how:"));
    filterLabel->setBuddy(filter);

    auto* changes = new QTableWidget(0, 4);
    changes->setObjectName(QStringLiteral("vellumark_report_changes"));
    changes->setHorizontalHeaderLabels({"Sheet", "Cell", "Before", "After"});
    changes->setSelectionBehavior(QAbstractItemView::SelectRows);
    changes->setSelectionMode(QAbstractItemView::SingleSelection);
    // Before and After share what the sheet and cell leave and wrap within it.
    changes->setWordWrap(true);
    changes->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    changes->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    QObject::connect(changes->horizontalHeader(), &QHeaderView::sectionResized, changes,
                     [changes](int column) {
                         if (column >= 2) changes->resizeRowsToContents();
                     });
    auto* changesNote = new QLabel;
    changesNote->setWordWrap(true);
    changesNote->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* before = new QTextBrowser;
    auto* after = new QTextBrowser;
    const HighlightColours colours = highlightColours(window->palette());

    // The workbook a row shows (rows may be sorted); -1 for none.
    auto workbookAt = [workbooks](int row) {
        const QTableWidgetItem* first = row >= 0 ? workbooks->item(row, 0) : nullptr;
        return first ? first->data(kWorkbookRole).toInt() : -1;
    };
    QObject::connect(workbooks, &QTableWidget::currentCellChanged, window, [=](int row) {
        changes->setRowCount(0);
        before->clear();
        after->clear();
        changesNote->clear();
        changesNote->hide();
        const int index = workbookAt(row);
        if (index < 0) return;
        const RunReport::Workbook& book = report->workbooks()[static_cast<std::size_t>(index)];
        // The failures of the selected workbook in full, then whether its changes are in a result.
        QStringList note = failureLines(book.record);
        const auto& list = book.changes;
        if (!list.empty() && !changesSaved(book.record)) {
            note << (report->dryRun() ? QStringLiteral("Not saved: these changes would be in no result.")
                                      : QStringLiteral("Not saved: these changes are in no result."));
        }
        changesNote->setText(note.join('\n'));
        changesNote->setVisible(!note.isEmpty());
        changes->setRowCount(static_cast<int>(list.size()));
        for (int r = 0; r < changes->rowCount(); ++r) {
            const replace::CommentChange& c = list[static_cast<std::size_t>(r)];
            changes->setItem(r, 0, cell(q(c.sheet)));
            changes->setItem(r, 1, cell(q(c.cell)));
            changes->setItem(r, 2, cell(q(c.before).simplified()));
            changes->setItem(r, 3, cell(q(c.after).simplified()));
        }
        changes->resizeRowsToContents();
        if (changes->rowCount() > 0) changes->setCurrentCell(0, 0);
    });
    QObject::connect(changes, &QTableWidget::currentCellChanged, window, [=](int row) {
        const int book = workbookAt(workbooks->currentRow());
        if (row < 0 || book < 0) return;
        const replace::CommentChange& c =
            report->workbooks()[static_cast<std::size_t>(book)].changes[static_cast<std::size_t>(row)];
        const QString b = q(c.before), a = q(c.after);
        const std::vector<ChangedPart> parts = changedParts(b, a);
        before->setHtml(marked(b, parts, true, colours.removed));
        after->setHtml(marked(a, parts, false, colours.added));
    });

    auto* texts = new QWidget;
    auto* textsLayout = new QHBoxLayout(texts);
    textsLayout->setContentsMargins(0, 0, 0, 0);
    for (auto [label, browser] : {std::pair{"Before:", before}, std::pair{"After:", after}}) {
        auto* column = new QVBoxLayout;
        column->addWidget(new QLabel(QString::fromUtf8(label)));
        column->addWidget(browser);
        textsLayout->addLayout(column);
    }

    auto* changesBox = new QWidget;
    auto* changesLayout = new QVBoxLayout(changesBox);
    changesLayout->setContentsMargins(0, 0, 0, 0);
    changesLayout->addWidget(changesNote);
    changesLayout->addWidget(changes, 1);

    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(workbooks);
    split->addWidget(changesBox);
    split->addWidget(texts);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    split->setStretchFactor(2, 1);
    split->setChildrenCollapsible(false);
    // The workbooks get room for ten rows first, and at least five on a low screen; the changes
    // and the texts share the rest, down to two lines each.
    const auto rowsHeight = [workbooks](int rows) {
        return workbooks->horizontalHeader()->sizeHint().height() +
               rows * workbooks->verticalHeader()->defaultSectionSize() + 2 * workbooks->frameWidth() +
               workbooks->horizontalScrollBar()->sizeHint().height();
    };
    workbooks->setMinimumHeight(rowsHeight(5));
    const int line = window->fontMetrics().lineSpacing();
    changes->setMinimumHeight(changes->horizontalHeader()->sizeHint().height() + 2 * line);
    for (QTextBrowser* b : {before, after}) b->setMinimumHeight(2 * line + 8);
    const int rest = std::max(0, window->height() - 120 - rowsHeight(10));
    split->setSizes({rowsHeight(10), rest * 3 / 5, rest * 2 / 5});

    auto* tick = new QCheckBox(QStringLiteral("Show this report after each run"));
    tick->setChecked(state.showAfterEachRun);
    auto* save = new QPushButton(QStringLiteral("Save as CSV..."));
    auto* openFolder = new QPushButton(QStringLiteral("Open results folder"));
    auto* close = new QPushButton(QStringLiteral("Close"));
    // Enter closes the window; it never saves a file by accident.
    save->setAutoDefault(false);
    openFolder->setAutoDefault(false);
    close->setDefault(true);
    openFolder->setEnabled(!report->resultsFolder().isEmpty());
    // The report's own questions and file dialogs belong to it, not to the main window.
    auto here = std::make_shared<QtDialogs>(window);
    QObject::connect(openFolder, &QPushButton::clicked, window, [=] {
        OpenOrTell(*here, window->windowTitle(), QUrl::fromLocalFile(report->resultsFolder()));
    });
    QObject::connect(close, &QPushButton::clicked, window, &QDialog::accept);
    QObject::connect(save, &QPushButton::clicked, window, [=] {
        try {
            saveReportCsv(*report, *here, {});
        } catch (const std::exception& e) {
            here->message(window->windowTitle(), QString::fromStdString(e.what()), Buttons::Ok,
                          Icon::Warning);
        }
    });
    QObject::connect(window, &QDialog::finished, window, [=, closed = std::move(closed)] {
        // Left at the size the screen allowed: the size wanted stays the one to keep.
        const QSize kept = window->size() == opened ? state.size : window->size();
        if (closed) closed({tick->isChecked(), kept});
    });

    const auto applyFilter = [=] {
        const auto chosen = static_cast<ReportFilter>(filter->currentData().toInt());
        int firstShown = -1;
        for (int row = 0; row < workbooks->rowCount(); ++row) {
            const int index = workbookAt(row);
            const bool shown =
                index >= 0 && passesFilter(report->workbooks()[static_cast<std::size_t>(index)], chosen);
            workbooks->setRowHidden(row, !shown);
            if (shown && firstShown < 0) firstShown = row;
        }
        // The selection stays on a listed workbook.
        const int current = workbooks->currentRow();
        if (current < 0 || workbooks->isRowHidden(current)) {
            if (firstShown >= 0) {
                workbooks->setCurrentCell(firstShown, 0);
            } else {
                workbooks->setCurrentCell(-1, -1);
                workbooks->clearSelection();
            }
        }
    };
    QObject::connect(filter, &QComboBox::currentIndexChanged, window, applyFilter);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(tick);
    bottom->addStretch(1);
    bottom->addWidget(openFolder);
    bottom->addWidget(save);
    bottom->addWidget(close);

    auto* top = new QHBoxLayout;
    top->addWidget(summary, 1);
    top->addWidget(filterLabel, 0, Qt::AlignTop);
    top->addWidget(filter, 0, Qt::AlignTop);

    auto* layout = new QVBoxLayout(window);
    layout->addLayout(top);
    layout->addWidget(split, 1);
    layout->addLayout(bottom);
    if (workbooks->rowCount() > 0) workbooks->setCurrentCell(0, 0);

    report_ = window;
    window->show();
}

void QtDialogs::closeReport() {
    if (report_) report_->close();
}

}  // namespace desktop
