// vellumark: the desktop program.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QIcon>

#include "app/form1.h"
#include "app/startupfiles.h"
#include "desktop/qtdialogs.h"
#include "desktop/settingsstore.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(VELLUMARK_VERSION));
    // Lets the desktop match the windows to the desktop entry (and its icon).
    QGuiApplication::setDesktopFileName(QStringLiteral("example.vellumark.Vellumark"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/vellumark/vellumark.png")));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Finds and replaces text inside the cell comments of many workbooks at once."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("files"),
                                 QStringLiteral("Workbooks or folders to add to the list on start."),
                                 QStringLiteral("[FILE...]"));
    parser.process(application);

    desktop::QtDialogs dialogs;
    desktop::QtSettingsStore settings;
    app::Form1 form(app::desktopServices(dialogs, settings));
    dialogs.setParent(&form);
    // Without a working engine the program ends before its window appears.
    if (!form.Form_Load()) return 1;
    form.show();
    // Files given on the command line join the list as a drop on it would.
    const QStringList files = app::startupFiles(parser.positionalArguments(), QDir::currentPath());
    if (!files.isEmpty() && form.ListView1->filesDropped) form.ListView1->filesDropped(files);
    return application.exec();
}
