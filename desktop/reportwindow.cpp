// The report window of the desktop program: the workbooks above, the changed comments of the
// selected workbook below, the before and after texts with the changed part highlighted.
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <exception>

#include "desktop/qtdialogs.h"
#include "desktop/runreport.h"

namespace desktop {

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// The text as HTML with the span [start, start + length) marked.
QString marked(const QString& text, int start, int length, const char* colour) {
    auto esc = [](const QString& t) {
        QString h = t.toHtmlEscaped();
        h.replace('\n', QStringLiteral("<br>"));
        return h;
    };
    return esc(text.left(start)) + QStringLiteral("<span style=\"background-color:%1\">").arg(colour) +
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
    window.resize(900, 600);

    auto* workbooks = new QTableWidget(static_cast<int>(report.workbooks().size()), 4);
    workbooks->setHorizontalHeaderLabels({"Workbook", "Status", "Comments changed", "Failures"});
    for (int r = 0; r < workbooks->rowCount(); ++r) {
        const replace::WorkbookRecord& rec = report.workbooks()[static_cast<std::size_t>(r)].record;
        QStringList failures;
        for (const replace::Failure& f : rec.failures) failures << q(f.description).simplified();
        workbooks->setItem(r, 0, cell(q(rec.path)));
        workbooks->setItem(r, 1, cell(statusText(rec)));
        workbooks->setItem(r, 2, cell(QString::number(rec.commentsChanged)));
        workbooks->setItem(r, 3, cell(failures.join(QStringLiteral(" | "))));
    }
    workbooks->setSelectionBehavior(QAbstractItemView::SelectRows);
    workbooks->setSelectionMode(QAbstractItemView::SingleSelection);
    workbooks->horizontalHeader()->setStretchLastSection(true);
    workbooks->resizeColumnsToContents();

    auto* changes = new QTableWidget(0, 4);
    changes->setHorizontalHeaderLabels({"Sheet", "Cell", "Before", "After"});
    changes->setSelectionBehavior(QAbstractItemView::SelectRows);
    changes->setSelectionMode(QAbstractItemView::SingleSelection);
    changes->horizontalHeader()->setStretchLastSection(true);

    auto* before = new QTextBrowser;
    auto* after = new QTextBrowser;

    QObject::connect(workbooks, &QTableWidget::currentCellChanged, &window, [&](int row) {
        changes->setRowCount(0);
        before->clear();
        after->clear();
        if (row < 0) return;
        const auto& list = report.workbooks()[static_cast<std::size_t>(row)].changes;
        changes->setRowCount(static_cast<int>(list.size()));
        for (int r = 0; r < changes->rowCount(); ++r) {
            const replace::CommentChange& c = list[static_cast<std::size_t>(r)];
            changes->setItem(r, 0, cell(q(c.sheet)));
            changes->setItem(r, 1, cell(q(c.cell)));
            changes->setItem(r, 2, cell(q(c.before).simplified()));
            changes->setItem(r, 3, cell(q(c.after).simplified()));
        }
        if (changes->rowCount() > 0) changes->setCurrentCell(0, 0);
    });
    QObject::connect(changes, &QTableWidget::currentCellChanged, &window, [&](int row) {
        const int book = workbooks->currentRow();
        if (row < 0 || book < 0) return;
        const replace::CommentChange& c =
            report.workbooks()[static_cast<std::size_t>(book)].changes[static_cast<std::size_t>(row)];
        const QString b = q(c.before), a = q(c.after);
        const ChangedSpan span = changedSpan(b, a);
        before->setHtml(marked(b, span.start, span.beforeLength, "#ffb3b3"));
        after->setHtml(marked(a, span.start, span.afterLength, "#b3f0b3"));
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

    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(workbooks);
    split->addWidget(changes);
    split->addWidget(texts);

    auto* tick = new QCheckBox(QStringLiteral("Show this report after each run"));
    tick->setChecked(showAfterEachRun);
    auto* save = new QPushButton(QStringLiteral("Save as CSV..."));
    auto* close = new QPushButton(QStringLiteral("Close"));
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
    bottom->addWidget(save);
    bottom->addWidget(close);

    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(split, 1);
    layout->addLayout(bottom);
    if (workbooks->rowCount() > 0) workbooks->setCurrentCell(0, 0);

    window.exec();
    return tick->isChecked();
}

}  // namespace desktop
