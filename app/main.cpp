// vellumark: the desktop program.
#include <QApplication>
#include <QIcon>

#include "app/form1.h"
#include "desktop/qtdialogs.h"
#include "desktop/settingsstore.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/vellumark/vellumark.png")));
    desktop::QtDialogs dialogs;
    desktop::QtSettingsStore settings;
    app::Form1 form(app::desktopServices(dialogs, settings));
    dialogs.setParent(&form);
    // Without a working engine the program ends before its window appears.
    if (!form.Form_Load()) return 1;
    form.show();
    return application.exec();
}
