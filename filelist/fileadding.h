// Filling the file list: the file dialog, drops, a whole folder by extension, the sample
// files, the extension check, and the results folder. The main window forwards its events here.
#pragma once

#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <QTabWidget>
#include <QWidget>
#include <functional>

#include "app/dialogs.h"
#include "app/settingsstore.h"
#include "filelist/filelist.h"
#include "replace/errorreport.h"

namespace filelist {

struct FileAddingContext {
    QWidget* window = nullptr;      // owner of dialogs
    FileList* list = nullptr;       // ListView1's rows
    app::Dialogs* dialogs = nullptr;
    app::SettingsStore* settings = nullptr;
    replace::ErrorReporter* reporter = nullptr;
    QString programFolder;          // folder of the executable, no trailing separator
    QLineEdit* text1 = nullptr;     // find text (first tab)
    QLineEdit* text2 = nullptr;     // replace text (first tab)
    QLineEdit* text3 = nullptr;     // results folder
    QTabWidget* tabs = nullptr;     // TabControl1
    std::function<bool()> isBusy;   // the hourglass is showing
    std::function<void(bool)> setBusy;
    std::function<void()> yield;    // lets the window system handle pending events
};

class FileAdding {
public:
    explicit FileAdding(FileAddingContext context);

    void PushButton1_Click();  // "Add Excel File(s)"
    void PushButton6_Click();  // "Add All Excel File(s) In Folder"
    void PushButton3_Click();  // "Load Sample/Example Files"
    void PushButton9_Click();  // "..." of the results folder
    void Text3_Change();       // every change of the results folder text
    void Text3_GotFocus();     // selects the whole text
    // Local paths dropped on the list, in the order of the dropped data.
    void ListView1_OLEDragDrop(const QStringList& paths);
    // Start-up: records the sample files when the settings store holds no record yet.
    void RecordSamplePaths();
    // The extension check over the whole list.
    void ValidateListFiles();

private:
    FileAddingContext c_;
};

}  // namespace filelist
