// What a main window under test runs on: scripted dialogs, settings in memory, a program folder
// of its own, the engine available and no spreadsheet program running. Tests change the members
// before they make the window.
#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include "app/form1.h"
#include "desktop/scripteddialogs.h"
#include "desktop/settingsstore.h"

struct TestServices {
    QTemporaryDir programFolder;
    desktop::ScriptedDialogs dialogs;
    desktop::MemorySettingsStore settings;
    bool engineAvailable = true;
    bool excelRunning = false;
    QString desktopPath = QDir::tempPath();

    // The services, pointing into this object (which must outlive the window).
    app::Form1Services services() {
        app::Form1Services s;
        s.dialogs = &dialogs;
        s.settings = &settings;
        s.programFolder = programFolder.path();
        s.canCreateEngine = [this] { return engineAvailable; };
        s.isExcelRunning = [this] { return excelRunning; };
        s.desktopFolder = [this] { return desktopPath; };
        return s;
    }
};
