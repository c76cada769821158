// An in-place run with "Keep a backup of replaced files" ticked, then "Undo last run", as a user
// sees them: a picture of the whole screen at each message box and of the window after the run.
// Run under a real X server with a window manager (see shoot_undo.sh beside this file).
//   undo_screenshot OUTPUT_PREFIX FIXTURE_FOLDER
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include "app/form1.h"
#include "app/undolastrun.h"
#include "desktop/qtdialogs.h"
#include "desktop/settingsstore.h"

namespace {

void grab(const QString& path) {
    QGuiApplication::primaryScreen()->grabWindow(0).save(path);
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() < 3) return 2;
    const QString prefix = args.at(1);
    QTemporaryDir books;
    for (const char* name : {"first.xlsx", "second.xlsx"})
        QFile::copy(args.at(2) + "/" + name, books.filePath(name));

    QTemporaryDir desktopFolder;
    desktop::QtDialogs dialogs;
    desktop::MemorySettingsStore settings;
    settings.values.insert(QStringLiteral("Snapshot"), QStringLiteral("x"));
    settings.values.insert(app::kKeepBackupsKey, QStringLiteral("1"));
    app::Form1Services services = app::desktopServices(dialogs, settings);
    services.desktopFolder = [&] { return desktopFolder.path(); };
    services.isExcelRunning = [] { return false; };
    app::Form1 form(services);
    dialogs.setParent(&form);
    if (!form.Form_Load()) return 1;
    for (const char* name : {"first.xlsx", "second.xlsx"}) form.fileList().append(books.filePath(name));
    form.Text1->setText(QStringLiteral("old"));
    form.Text2->setText(QStringLiteral("new"));
    form.Text3->setText(books.path());
    form.show();

    // Each message box is pictured once it is painted, then answered Yes (or OK).
    int boxes = 0;
    QWidget* seen = nullptr;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        if (box != seen) {
            seen = box;
            return;
        }
        grab(prefix + QStringLiteral("-box%1.png").arg(++boxes));
        QAbstractButton* yes = box->button(QMessageBox::Yes);
        (yes ? yes : box->button(QMessageBox::Ok))->click();
        seen = nullptr;
    });
    answer.start(700);
    QTimer::singleShot(1500, &form, [&] {
        grab(prefix + QStringLiteral("-before.png"));
        form.PushButton7->click();
        dialogs.closeReport();
        QTimer::singleShot(800, &form, [&] {
            grab(prefix + QStringLiteral("-after-run.png"));
            form.PushButton15->click();
            QTimer::singleShot(800, &form, [&] {
                grab(prefix + QStringLiteral("-after-undo.png"));
                QApplication::quit();
            });
        });
    });
    return application.exec();
}
