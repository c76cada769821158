// The replacement run behind "Start Replacing Comments": the checks, the warning about a
// running spreadsheet application, then one fresh engine instance per workbook of the list,
// with progress and the closing "Done.". No widget in here: the main window hands in its
// controls' values through RunInputs and shows the progress through RunDisplay.
#pragma once

#include <QString>
#include <functional>

#include "desktop/dialogs.h"
#include "filelist/filelist.h"
#include "replace/commentreplace.h"
#include "replace/errorreport.h"
#include "replace/runrecord.h"

namespace app {

inline const QString kNoFilesAdded = QStringLiteral("No files added.");
inline const QString kFolderDoesNotExist =
    QStringLiteral("Folder does not exist. Please select another folder.");
inline const QString kEnterTextToFind = QStringLiteral("Please enter text to find.");
inline const QString kDone = QStringLiteral("Done.");
inline const QString kProgressIdleText = QStringLiteral("Progress Bar");
inline const QString kProcessingPrefix = QStringLiteral("Processing: ");
QString excelMayBeOpenText();
// The question before a run whose results would replace `count` listed workbooks.
QString replaceOriginalsText(int count);

// What the run reads from the main window, each when a step needs it.
struct RunInputs {
    const filelist::FileList* list = nullptr;
    std::function<QString()> resultsFolder;
    std::function<int()> tab;  // 0 "Find and replace", 1 "Multiple find and replace (sets)"
    std::function<QString()> findText;
    std::function<QString()> replaceText;
    const replace::FindReplaceSets* sets = nullptr;
    std::function<bool()> matchCase;
    // The other match options ("Whole words", "Regular expression", "Replace any letter case").
    std::function<bool()> wholeWords = [] { return false; };
    std::function<bool()> regex = [] { return false; };
    std::function<bool()> anyCase = [] { return false; };
    // "Grow note boxes to fit".
    std::function<bool()> fitBoxes = [] { return false; };

    // The match options as they stand now.
    spreadsheet::MatchOptions matchOptions() const;
};

// What the run shows and where it yields.
struct RunDisplay {
    std::function<void(bool)> setBusy;
    std::function<void(double)> setProgressValue;  // 0 to 100, a fraction
    std::function<void(const QString&)> setProgressText;
    // Shows the progress bar as it stands now, before the workbook is processed.
    std::function<void()> showProgress = [] {};
    std::function<void()> yield;
    // Checked after each workbook: true when the program is ending and the run must stop.
    std::function<bool()> stopRequested = [] { return false; };
};

struct RunServices {
    desktop::Dialogs* dialogs = nullptr;
    replace::ErrorReporter* reporter = nullptr;
    std::function<bool()> isExcelRunning;
    QString title;  // the application title
    // Receives the records of the run (the report window's model); none when not given.
    replace::RunObserver* observer = nullptr;
};

// The warning when a spreadsheet application is running: true to stop the run (the user
// answered No), false to go on. Failures pass to the caller.
bool WarnIfExcelOpen(const RunServices& services);

// The whole run, as the start button does it.
void PushButton7_Click(const RunInputs& inputs, const RunDisplay& display, const RunServices& services);
// The preview behind "Preview": the same checks and the same steps, with nothing written (no
// result, no temporary file) and no question about replacing originals.
void Preview_Click(const RunInputs& inputs, const RunDisplay& display, const RunServices& services);

}  // namespace app
