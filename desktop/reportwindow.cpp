// The report window of the desktop program: the workbooks above, the changed comments of the
// selected workbook below, the before and after texts with the changed part highlighted.
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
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

// The text as HTML with the span [start, start + length) marked.
QString marked(const QString& text, int start, int length, const QColor& colour) {
    auto esc = [](const QString& t) {
        QString h = t.toHtmlEscaped();
        h.replace('\n', QStringLiteral("<br>"));
        return h;
    };
    return esc(text.left(start)) + QStringLiteral("<span style=\"background-color:%1\">").arg(colour.name()) +
           esc(text.mid(start, length)) + QStringLiteral("</span>") + esc(text.mid(start + length));
}

QTableWidgetItem* cell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

}  // namespace

bool QtDialogs::showReport(const RunReport& report, bool showAfterEachRun) {
    QDialog window(parent_);
    window.setWindowTitle(report.dryRun() ? QStringLiteral("Preview: what would change")
                                          : QStringLiteral("Run Report"));
    // The designed size, or the screen's when it is smaller (large scale factors).
    const QScreen* screen =
        parent_ && parent_->screen() ? parent_->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1000, 700);
    window.resize(std::min(1000, area.width() - 16), std::min(700, area.height() - 48));

    auto* summary = new QLabel(summaryText(report));
    summary->setWordWrap(true);
    summary->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* workbooks = new QTableWidget(static_cast<int>(report.workbooks().size()), 5);
    workbooks->setHorizontalHeaderLabels({"Workbook", "Status", "Comments changed", "Result", "Failures"});
    for (int r = 0; r < workbooks->rowCount(); ++r) {
        const RunReport::Workbook& book = report.workbooks()[static_cast<std::size_t>(r)];
        const replace::WorkbookRecord& rec = book.record;
        // Each failure once, on its own line, in its own words.
        QStringList failures;
        for (const replace::Failure& f : rec.failures) {
            const QString text = q(f.description).simplified();
            if (!failures.contains(text)) failures << text;
        }
        workbooks->setItem(r, 0, cell(q(rec.path)));
        workbooks->setItem(r, 1, cell(statusText(book)));
        workbooks->setItem(r, 2,
                           cell(changesSaved(rec) || rec.commentsChanged == 0
                                    ? QString::number(rec.commentsChanged)
                                    : QStringLiteral("%1 not saved").arg(rec.commentsChanged)));
        // Grown note boxes (with "Grow note boxes to fit"): how many beside the count, each with
        // its sizes in the tooltip.
        if (!rec.grownBoxes.empty()) {
            QStringList boxes;
            for (const replace::GrownBox& box : rec.grownBoxes)
                boxes << q(box.sheet) + QStringLiteral(": ") + q(replace::describeGrownBox(box));
            QTableWidgetItem* count = workbooks->item(r, 2);
            count->setText(count->text() + (rec.dryRun ? QStringLiteral(" (%1 note boxes would grow)")
                                                       : QStringLiteral(" (%1 note boxes grown)"))
                                               .arg(rec.grownBoxes.size()));
            count->setToolTip(boxes.join('\n'));
        }
        workbooks->setItem(r, 3, cell(resultPath(rec)));
        workbooks->setItem(r, 4, cell(failures.join('\n')));
    }
    workbooks->setSelectionBehavior(QAbstractItemView::SelectRows);
    workbooks->setSelectionMode(QAbstractItemView::SingleSelection);
    workbooks->setWordWrap(true);
    workbooks->horizontalHeader()->setStretchLastSection(true);
    workbooks->resizeColumnsToContents();
    // Long paths share the width instead of pushing the failures out of sight: they are shortened
    // in the middle, whole in their tooltips.
    workbooks->setTextElideMode(Qt::ElideMiddle);
    const int pathWidth = std::max(120, window.width() / 4);
    for (int c : {0, 3}) {
        workbooks->setColumnWidth(c, std::min(workbooks->columnWidth(c), pathWidth));
        for (int r = 0; r < workbooks->rowCount(); ++r)
            workbooks->item(r, c)->setToolTip(workbooks->item(r, c)->text());
    }
    workbooks->resizeRowsToContents();

    auto* changes = new QTableWidget(0, 4);
    changes->setHorizontalHeaderLabels({"Sheet", "Cell", "Before", "After"});
    changes->setSelectionBehavior(QAbstractItemView::SelectRows);
    changes->setSelectionMode(QAbstractItemView::SingleSelection);
    changes->setWordWrap(true);
    changes->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    changes->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    auto* changesNote = new QLabel;
    changesNote->setWordWrap(true);

    auto* before = new QTextBrowser;
    auto* after = new QTextBrowser;
    const HighlightColours colours = highlightColours(window.palette());

    QObject::connect(workbooks, &QTableWidget::currentCellChanged, &window, [&](int row) {
        changes->setRowCount(0);
        before->clear();
        after->clear();
        changesNote->clear();
        if (row < 0) return;
        const RunReport::Workbook& book = report.workbooks()[static_cast<std::size_t>(row)];
        const auto& list = book.changes;
        if (!list.empty() && !changesSaved(book.record)) {
            changesNote->setText(report.dryRun()
                                     ? QStringLiteral("Not saved: these changes would be in no result.")
                                     : QStringLiteral("Not saved: these changes are in no result."));
        }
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
    QObject::connect(changes, &QTableWidget::currentCellChanged, &window, [&](int row) {
        const int book = workbooks->currentRow();
        if (row < 0 || book < 0) return;
        const replace::CommentChange& c =
            report.workbooks()[static_cast<std::size_t>(book)].changes[static_cast<std::size_t>(row)];
        const QString b = q(c.before), a = q(c.after);
        const ChangedSpan span = changedSpan(b, a);
        before->setHtml(marked(b, span.start, span.beforeLength, colours.removed));
        after->setHtml(marked(a, span.start, span.afterLength, colours.added));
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

    auto* tick = new QCheckBox(QStringLiteral("Show this report after each run"));
    tick->setChecked(showAfterEachRun);
    auto* save = new QPushButton(QStringLiteral("Save as CSV..."));
    auto* openFolder = new QPushButton(QStringLiteral("Open results folder"));
    auto* close = new QPushButton(QStringLiteral("Close"));
    // Enter closes the window; it never saves a file by accident.
    save->setAutoDefault(false);
    openFolder->setAutoDefault(false);
    close->setDefault(true);
    openFolder->setEnabled(!report.resultsFolder().isEmpty());
    QObject::connect(openFolder, &QPushButton::clicked, &window, [&] {
        OpenOrTell(*this, window.windowTitle(), QUrl::fromLocalFile(report.resultsFolder()));
    });
    QObject::connect(close, &QPushButton::clicked, &window, &QDialog::accept);
    QObject::connect(save, &QPushButton::clicked, &window, [&] {
        try {
            saveReportCsv(report, *this, {});
        } catch (const std::exception& e) {
            message(window.windowTitle(), QString::fromStdString(e.what()), Buttons::Ok, Icon::Warning);
        }
    });

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(tick);
    bottom->addStretch(1);
    bottom->addWidget(openFolder);
    bottom->addWidget(save);
    bottom->addWidget(close);

    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(summary);
    layout->addWidget(split, 1);
    layout->addLayout(bottom);
    if (workbooks->rowCount() > 0) workbooks->setCurrentCell(0, 0);

    window.exec();
    return tick->isChecked();
}

}  // namespace desktop
