// Shows the main window and the report window as a user sees them and saves a picture of the
// whole screen for each, so that layouts at several scale factors and palettes can be looked at.
// Run under a real X server with a window manager (see shoot.sh beside this file).
//   window_screenshot OUTPUT_PREFIX [--dark]
#include <QApplication>
#include <QDir>
#include <QPalette>
#include <QScreen>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "app/form1.h"
#include "desktop/qtdialogs.h"
#include "desktop/runreport.h"
#include "desktop/settingsstore.h"
#include "sets/setslist.h"

namespace {

// Starts from Qt's default palette and overrides the window, text, base, button, highlight and
// tooltip roles for the active colour group, then greys text in the Disabled group; any role not
// named keeps its default.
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
    p.setColor(QPalette::ToolTipBase, QColor(55, 55, 58));
    p.setColor(QPalette::ToolTipText, QColor(230, 230, 230));
    // The Disabled group gets its own grey so that disabled controls in the dark pictures stay
    // distinct from enabled text.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 120));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 120));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
    return p;
}

// Grabbing window id 0 takes the whole root window of the primary screen, so the picture includes
// window frames and any dialog lying over the main window.
void grab(const QString& path) {
    QScreen* screen = QGuiApplication::primaryScreen();
    screen->grabWindow(0).save(path);
}

// A report like one of a real batch: saved, unchanged, failed and stopped workbooks.
void fill(desktop::RunReport& report, const QString& folder) {
    // The branches below split k = 1..14 this way: multiples of 5 (5, 10) fail, 13 and 14 are
    // passed over, and the rest are saved, with 4, 8 and 12 saved unchanged. For example, k=8
    // gives SavedUnchanged and k=7 gives Saved.
    for (int k = 1; k <= 14; ++k) {
        // k % 3 only runs 0..2, so file names repeat in different folders: k=1 and k=4 both give
        // Budget_01.xlsx, under d1 and d4.
        const std::string name =
            "/home/user/Budgets/2024/d" + std::to_string(k) + "/Budget_0" + std::to_string(k % 3) + ".xlsx";
        replace::WorkbookRecord r;
        r.path = name;
        if (k % 5 == 0) {
            r.status = replace::WorkbookStatus::Failed;
            r.failures.push_back(
                {"", 118,
                 "Budget_0" + std::to_string(k % 3) +
                     ".xlsx: the file is damaged: xl/comments1.xml: line 3: unexpected end of data"});
            // A failed workbook still records a changed comment, so the report also shows a change
            // for a workbook that was never saved.
            report.commentChanged({name, "Summary", "B7", "Total for Q1", "Sum for Q1"});
        } else if (k > 12) {
            // Only k=13 and k=14 get here, because 15 is beyond the loop.
            r.status = replace::WorkbookStatus::PassedOver;
        } else {
            r.status = k % 4 == 0 ? replace::WorkbookStatus::SavedUnchanged : replace::WorkbookStatus::Saved;
            r.saved = true;
            // The target path uses only the repeated file name, so k=1 and k=4 point at the same
            // file in the results folder.
            r.target = (folder + "/Budget_0" + QString::number(k % 3) + ".xlsx").toStdString();
            if (r.status == replace::WorkbookStatus::Saved) {
                // Two, matching the two commentChanged calls that follow for this workbook.
                r.commentsChanged = 2;
                report.commentChanged({name, "Summary", "B7",
                                       "Total for Q1 (see the note on the second sheet)",
                                       "Sum for Q1 (see the note on the second sheet)"});
                report.commentChanged({name, "Data", "C12", "Total", "Sum"});
            }
        }
        // The comment changes of each workbook are recorded before its record is finished.
        report.workbookFinished(r);
    }
    report.markStopped(12);
    report.setResultsFolder(folder);
    report.setSeconds(12.3);
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    const QStringList args = QApplication::arguments();
    // The output prefix is required; without it the program exits with 2 before any window exists.
    if (args.size() < 2) return 2;
    const QString prefix = args.at(1);
    if (args.contains(QStringLiteral("--dark"))) {
        // Fusion paints with the application palette, so the dark colours set next show in the
        // pictures.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(darkPalette());
    }

    // The desktopFolder lambda captures this QTemporaryDir by reference. Because it is declared
    // before form, it is destroyed after the form.
    QTemporaryDir desktopFolder;
    desktop::QtDialogs dialogs;
    desktop::MemorySettingsStore settings;
    settings.values.insert(QStringLiteral("Snapshot"), QStringLiteral("x"));
    app::Form1Services services = app::desktopServices(dialogs, settings);
    services.desktopFolder = [&] { return desktopFolder.path(); };
    // The running-program check always answers false here.
    services.isExcelRunning = [] { return false; };
    app::Form1 form(services);
    dialogs.setParent(&form);
    // A failed load exits with 1, which keeps it apart from the missing-argument exit of 2.
    if (!form.Form_Load()) return 1;
    // These are the same paths as the first twelve report rows; they only need to look right in
    // the list and need not exist.
    for (int k = 1; k <= 12; ++k)
        form.fileList().append(
            QStringLiteral("/home/user/Budgets/2024/d%1/Budget_0%2.xlsx").arg(k).arg(k % 3));
    form.Text1->setText(QStringLiteral("Total"));
    form.Text2->setText(QStringLiteral("Sum"));
    form.show();

    // The timer lambdas capture report by reference; it stays alive because main does not return
    // until exec() does.
    auto report = std::make_shared<desktop::RunReport>();
    fill(*report, desktopFolder.path());
    // The sets tab, with more sets than fit and one of them selected.
    for (int k = 1; k <= 8; ++k)
        form.setsList().append(QStringLiteral("Total %1").arg(k), QStringLiteral("Sum %1").arg(k));
    form.setsList().select(2);
    // Nested single shots count from the moment this lambda runs, so the sets picture is taken at
    // about 2.0 s, the report opens at 2.2 s, and the report picture is taken at 3.7 s.
    QTimer::singleShot(1500, &form, [&] {
        grab(prefix + QStringLiteral("-window.png"));
        form.TabControl1->setCurrentIndex(1);
        QTimer::singleShot(500, &form, [&] { grab(prefix + QStringLiteral("-sets.png")); });
        // The report opens 200 ms after the sets picture, so it cannot cover it.
        QTimer::singleShot(700, &form, [&] { dialogs.showReport(report, {}, {}); });
        QTimer::singleShot(2200, &form, [&] {
            grab(prefix + QStringLiteral("-report.png"));
            dialogs.closeReport();
            // The password dialog of a protected workbook, then the end.
            QTimer::singleShot(1000, &form, [&] {
                grab(prefix + QStringLiteral("-password.png"));
                if (auto* box = QApplication::activeModalWidget()) box->close();
            });
            dialogs.password(QStringLiteral("Vellumark"), QStringLiteral("Password for Budget_01.xlsx:"),
                             true);
            // This is reached only after the password dialog has been closed by the timer above.
            QApplication::quit();
        });
    });
    // All pictures are taken from timers while this event loop runs.
    return application.exec();
}
