// Filling the file list: the file dialog, drops, a whole folder by extension, the sample
// files, the extension check, and the results folder. The main window forwards its events here.
#pragma once

#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "desktop/dialogs.h"
#include "desktop/settingsstore.h"
#include "filelist/filelist.h"
#include "filelist/searchfields.h"
#include "replace/errorreport.h"
#include "replace/folderwalk.h"
#include "spreadsheet/engine/workbookformats.h"

namespace filelist {

struct FileAddingContext {
    QWidget* window = nullptr;  // owner of dialogs
    FileList* list = nullptr;   // ListView1's rows
    desktop::Dialogs* dialogs = nullptr;
    desktop::SettingsStore* settings = nullptr;
    replace::ErrorReporter* reporter = nullptr;
    QString programFolder;           // folder of the executable, no trailing separator
    SearchFields* fields = nullptr;  // the find and replace texts, the results folder, the tab
    std::function<bool()> isBusy;    // the hourglass is showing
    std::function<void(bool)> setBusy;
    std::function<void()> yield;        // lets the window system handle pending events
    DirectoryLister* lister = nullptr;  // the file system as the walk sees it; null: the real one
    // True once the program is closing: a folder walk under way ends at once.
    std::function<bool()> stopRequested;
    // Told of every row appended: its text and the folder it was found under (empty for a row
    // added by itself), so that results can keep the folder tree.
    std::function<void(const QString& row, const QString& root)> addedFrom;
    // Shows what a folder add is reading ("Reading folder 3 of 40: /path"); called with empty
    // text when it is done.
    std::function<void(const QString& text)> showReading;
};

// The texts users see, as the program shows them.
inline const QString kAddFilesTitle = QStringLiteral("Add File(s) - Hold Ctrl to select multiple files");
// "Excel Files (*.xl* *.ods *.fods)": the Excel patterns in one, then every other extension the
// engine's format registry reads, so a format added there shows here too.
inline QString addFilesFilter() {
    QString filter = QStringLiteral("Excel Files (*.xl*");
    for (std::string_view extension : spreadsheet::workbookExtensions()) {
        if (!extension.starts_with("xl"))
            filter += QStringLiteral(" *.") +
                      QString::fromLatin1(extension.data(), static_cast<qsizetype>(extension.size()));
    }
    return filter + QLatin1Char(')');
}
inline const QString kAddFilesFilter = addFilesFilter();
inline const QString kExtensionPrompt = QStringLiteral(
    "Enter file extension to load:\r\r(* for all files, txt for all txt files, doc for all doc files, etc.)");
inline const QString kSelectFolderTitle = QStringLiteral("Please select folder:");
inline const QString kOpenSamplesQuestion = QStringLiteral(
    "Would you like this software to open the folder where these sample files are stored (so that you can "
    "view them before working with them)?");

// The extension check's question for the flagged rows (each followed by CR LF).
QString extensionQuestion(const QString& flaggedText);
// The message after "Add All" about the matching files that could not be read (not added).
QString unreadableFilesText(const QStringList& paths);

// The results folder box got the focus: its whole text is selected.
void Text3_GotFocus(QLineEdit& box);

class FileAdding {
  public:
    explicit FileAdding(FileAddingContext context);

    void PushButton1_Click();  // "Add Excel File(s)"
    void PushButton6_Click();  // "Add All Excel File(s) In Folder"
    void PushButton3_Click();  // "Load Sample/Example Files"
    void PushButton9_Click();  // "..." of the results folder
    void Text3_Change();       // every change of the results folder text
    // Local paths dropped on the list, in the order of the dropped data.
    void ListView1_OLEDragDrop(const QStringList& paths);
    // Start-up: records the sample files when the settings store holds no record yet, or one
    // made for another samples folder (the program was moved or installed since).
    void RecordSamplePaths();
    // Whether start-up has to record the samples (see RecordSamplePaths).
    bool SampleRecordNeeded() const;
    // The extension check over the whole list.
    void ValidateListFiles();

    // Adds the recorded samples that still exist and are not listed yet, then offers to open
    // the samples folder. Failures go to the caller.
    void LoadSampleFiles(FileList& list);

    // The samples folder: program folder + "/Samples".
    QString samplesFolder() const;

  private:
    // The paths of the sample record, decoded; none for an empty or absent record.
    QStringList recordedSamples() const;
    DirectoryLister& lister() const { return c_.lister ? *c_.lister : defaultLister(); }
    void yield() const {
        if (c_.yield) c_.yield();
    }
    // Appends every file of folder and the folders below it whose name matches pattern, except
    // names beginning with "~". The walk's failures are reported with its own tag.
    void addFolderFiles(const QString& folder, const QString& pattern,
                        const std::function<void(const std::function<void()>&)>& step,
                        QStringList* unreadable = nullptr);
    // Appends a row and tells whoever keeps the folders rows came from.
    void append(const QString& row, const QString& root = QString());

    // The busy state lasts from the start of the first folder walk to the end of the last one,
    // however walks nest (a drop or a folder add during another walk's yields).
    void beginWalk();
    void endWalk();
    bool stopping() const { return c_.stopRequested && c_.stopRequested(); }

    FileAddingContext c_;
    int walks_ = 0;
};

}  // namespace filelist
