// The main window on the screen it is given (run at scale factors 1, 1.5 and 2 of a 1280x800
// screen, see CMakeLists.txt): every control of the first page in sight without scrolling,
// nothing cut, readable in a dark palette, and the report window with at least five workbooks.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTableWidget>
#include <QTest>
#include <memory>

#include "app/form1.h"
#include "desktop/qtdialogs.h"
#include "desktop/runreport.h"
#include "testservices.h"

namespace {

// A smaller dark palette than the screenshot program's: tooltip and disabled colours keep Qt's
// defaults.
QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(45, 45, 48));
    p.setColor(QPalette::WindowText, QColor(230, 230, 230));
    p.setColor(QPalette::Base, QColor(30, 30, 32));
    p.setColor(QPalette::AlternateBase, QColor(45, 45, 48));
    p.setColor(QPalette::Text, QColor(230, 230, 230));
    p.setColor(QPalette::Button, QColor(55, 55, 58));
    p.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

// show() builds, loads and shows a window with twelve listed files. It then waits for exposure and
// processes events, so layout and scroll bars have settled before any geometry is read.
struct Shown : TestServices {
    std::unique_ptr<app::Form1> form;
    app::Form1& show() {
        settings.values.insert("Snapshot", "x");
        form = std::make_unique<app::Form1>(services());
        EXPECT_TRUE(form->Form_Load());
        for (int k = 1; k <= 12; ++k)
            form->fileList().append(QStringLiteral("/home/user/Budgets/2024/d%1/Budget.xlsx").arg(k));
        form->show();
        // Sizes read before the window is exposed may not be final yet.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        QCoreApplication::processEvents();
        return *form;
    }
};

// The controls a user works with on the first page.
QList<QWidget*> firstPage(app::Form1& f) {
    // Twenty-seven widgets; a control added here is checked for visibility, placement, size and,
    // in the dark test, contrast.
    return {f.ListView1,    f.PushButton1, f.PushButton6, f.PushButton3,  f.PushButton2,  f.TabControl1,
            f.Label1,       f.Text1,       f.Label2,      f.Text2,        f.Frame1,       f.Check4,
            f.Check5,       f.Check6,      f.Check7,      f.Check8,       f.Frame3,       f.Text3,
            f.PushButton9,  f.Check9,      f.PushButton7, f.PushButton13, f.PushButton14, f.PushButton12,
            f.ProgressBar1, f.Check10,     f.PushButton15};
}

// This is empty when the variable is unset; it is used only in failure messages.
QString scaleName() {
    return QString::fromUtf8(qgetenv("QT_SCALE_FACTOR"));
}

void expectEveryControlInSight(app::Form1& f) {
    const QRect screen = f.screen()->availableGeometry();
    // One pixel over the available height is tolerated.
    EXPECT_LE(f.frameGeometry().height(), screen.height() + 1) << "the window is taller than the screen";
    EXPECT_LE(f.width(), screen.width());
    auto* scroll = f.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // The message prints the content's minimum height next to the viewport's height to show how
    // far off it is.
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible())
        << "the first page scrolls at scale " << scaleName().toStdString() << ": content needs "
        << scroll->widget()->minimumSizeHint().height() << ", has " << scroll->viewport()->height();
    const QRect window = f.rect();
    for (QWidget* w : firstPage(f)) {
        SCOPED_TRACE(w->metaObject()->className() + (" " + w->objectName()).toStdString());
        // A failed ASSERT here returns only from this helper, skipping the remaining controls,
        // since a hidden widget's geometry tells nothing.
        ASSERT_TRUE(w->isVisible());
        // Mapping to the window's coordinates lets nested controls be compared with the window's
        // own rect.
        const QRect at(w->mapTo(&f, QPoint(0, 0)), w->size());
        EXPECT_TRUE(window.contains(at)) << "out of the window";
        // Only controls inside the scrolled content can fall below the fold.
        if (scroll->widget()->isAncestorOf(w)) {
            const QRect inView(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
            EXPECT_TRUE(scroll->viewport()->rect().contains(inView)) << "below the fold";
        }
        // Nothing cut: each control has at least the size it needs for its whole caption.
        const QSize need = w->minimumSizeHint();
        EXPECT_GE(w->height(), need.height());
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            // The '&' mnemonic marker is not drawn, so it is removed. The text advance ignores
            // padding, which makes this a lower bound.
            const QString caption = b->text().remove('&');
            EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(caption)) << caption.toStdString();
        }
        if (auto* label = qobject_cast<QLabel*>(w)) {
            EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text().remove('&')));
        }
    }
    // The group boxes show their whole titles.
    for (QGroupBox* g : {f.Frame1, f.Frame3})
        EXPECT_GE(g->width(), g->fontMetrics().horizontalAdvance(g->title().remove('&')));
}

TEST(WindowFit, EveryControlOfTheFirstPageInSight) {
    Shown s;
    app::Form1& f = s.show();
    expectEveryControlInSight(f);
}

// The same in a dark palette, and every caption reads against what is behind it (also with the
// skin's face colour).
TEST(WindowFit, DarkPaletteIsReadable) {
    // The palette is restored at the end for later tests in this process; the Fusion style set
    // here stays in place.
    const QPalette before = QApplication::palette();
    QStyle* style = QStyleFactory::create("Fusion");
    QApplication::setStyle(style);
    QApplication::setPalette(darkPalette());
    Shown s;
    // An empty x/o.cjs file is created under the program folder before the window loads, so the
    // contrast checks run with it present.
    QDir(s.programFolder.path()).mkpath("x");
    QFile skin(s.programFolder.path() + "/x/o.cjs");
    ASSERT_TRUE(skin.open(QIODevice::WriteOnly));
    skin.close();
    app::Form1& f = s.show();
    expectEveryControlInSight(f);
    for (QWidget* w : firstPage(f)) {
        // Only labels, check boxes and group boxes are checked, each against its own foreground
        // and background roles, with a ratio of at least 4.5.
        if (!qobject_cast<QLabel*>(w) && !qobject_cast<QCheckBox*>(w) && !qobject_cast<QGroupBox*>(w))
            continue;
        const QPalette& p = w->palette();
        EXPECT_GE(desktop::contrastRatio(p.color(w->foregroundRole()), p.color(w->backgroundRole())), 4.5)
            << w->metaObject()->className();
    }
    // This covers every enabled push button in the window, not just those on the first page.
    for (QAbstractButton* b : f.findChildren<QPushButton*>()) {
        if (!b->isEnabled()) continue;
        const QPalette& p = b->palette();
        EXPECT_GE(desktop::contrastRatio(p.color(QPalette::ButtonText), p.color(QPalette::Button)), 4.5);
    }
    // The window is destroyed before the palette is restored.
    s.form.reset();
    QApplication::setPalette(before);
}

// The report window over the main window shows at least five workbooks at every scale.
TEST(WindowFit, ReportWindowShowsFiveWorkbooks) {
    Shown s;
    app::Form1& f = s.show();
    auto report = std::make_shared<desktop::RunReport>();
    // Forty rows are far more than the table can show, so the check measures how many fit.
    for (int k = 1; k <= 40; ++k) {
        replace::WorkbookRecord r;
        r.path = "/home/user/Budgets/2024/d" + std::to_string(k) + "/Budget.xlsx";
        r.status = replace::WorkbookStatus::Saved;
        r.saved = true;
        r.commentsChanged = 1;
        report->commentChanged({r.path, "Sheet1", "B2", "Total for the first quarter", "Sum for Q1"});
        report->workbookFinished(r);
    }
    desktop::QtDialogs dialogs(&f);
    dialogs.showReport(report, {true, {}}, {});
    QWidget* window = dialogs.reportWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QCoreApplication::processEvents();
    EXPECT_LE(window->frameGeometry().height(), window->screen()->availableGeometry().height() + 1);
    auto* table = window->findChild<QTableWidget*>("vellumark_report_workbooks");
    ASSERT_NE(table, nullptr);
    // Counts rows whose first cell lies wholly inside the viewport; each bool adds 1 or 0, and a
    // row cut at the edge does not count.
    int whole = 0;
    for (int r = 0; r < table->rowCount(); ++r)
        whole += table->viewport()->rect().contains(table->visualRect(table->model()->index(r, 0)));
    EXPECT_GE(whole, 5) << "at scale " << scaleName().toStdString();
    dialogs.closeReport();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
