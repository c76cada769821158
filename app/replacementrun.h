// The replacement run behind "Start Replacing Comments": the checks, the warning about a
// running spreadsheet application, then one fresh engine instance per workbook of the list,
// with progress and the closing "Done.". No widget in here: the main window hands in its
// controls' values through RunInputs and shows the progress through RunDisplay.
#pragma once

#include <QString>
#include <QStringList>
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
// The progress text while workbook i of n is processed: "Processing 3 of 120: Budget.xlsx".
QString processingText(int i, int n, const QString& fileName);
inline const QString kDontShowFurtherErrors =
    QStringLiteral("Don't show further errors in this run; list them in the report");
QString excelMayBeOpenText();
// The message when results cannot be written into folder; reason says why.
QString resultsFolderNotWritableText(const QString& folder, const QString& reason);
// The message that takes the place of "Done." when the user stopped the run.
QString stoppedText(int processed, int total);
// The question before a run whose results would replace `count` listed workbooks.
QString replaceOriginalsText(int count);
// The question before a run whose results would replace `count` files already in the results
// folder, its buttons, and what each means.
QString existingResultsText(int count);
const QStringList& existingResultsButtons();
inline constexpr int kReplaceExisting = 0;
inline constexpr int kSkipExisting = 1;
inline constexpr int kCancelExisting = 2;
// The closing box of a run that went through its workbooks: "Done." when every one was saved;
// otherwise how many failed and how many were passed over, and where to read why.
QString doneText(int workbooks, int failed, int passedOver);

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
    // "Keep folder tree": each result goes under its path relative to the folder its row was
    // added from (addedFrom: that folder, empty for rows added one by one).
    std::function<bool()> keepTree = [] { return false; };
    std::function<QString(const QString&)> addedFrom = [](const QString&) { return QString(); };
    // "Grow note boxes to fit".
    std::function<bool()> fitBoxes = [] { return false; };
    // "Keep a backup of replaced files": each file a result replaces is kept beside it (numbered).
    std::function<bool()> keepBackups = [] { return false; };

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
    // Checked after each workbook: true when the user pressed Stop.
    std::function<bool()> stopPressed = [] { return false; };
};

// How a run ended, so the window knows where the user's attention belongs.
enum class RunEnd {
    NoFiles,        // "No files added."
    FolderProblem,  // the results folder is missing or cannot be written
    NothingToFind,  // "Please enter text to find."
    BadPattern,     // the find text is no valid pattern
    Declined,       // the user answered No to a question before the first workbook
    Done,           // every workbook was processed ("Done.")
    Stopped,        // the user pressed Stop
    Closed,         // the program is ending
};

struct RunResult {
    RunEnd end = RunEnd::Done;
    // The user ticked "Don't show further errors in this run": failures since then were not
    // shown, only recorded, so the report has to be seen.
    bool failuresUnshown = false;
    // The workbooks processed before the user stopped the run.
    int processed = 0;
    // The journal of the files the run replaced; empty when it replaced none (or was a preview).
    std::string journal;
    // Workbooks that failed, and that were passed over (the same file again, a result left as
    // it was, a protected one skipped).
    int failed = 0;
    int passedOver = 0;
};

struct RunServices {
    // Every message and error report of the run.
    desktop::Dialogs* dialogs = nullptr;
    std::function<bool()> isExcelRunning;
    QString title;  // the application title
    // Receives the records of the run (the report window's model); none when not given.
    replace::RunObserver* observer = nullptr;
};

// The warning when a spreadsheet application is running: true to stop the run (the user
// answered No), false to go on. Failures pass to the caller.
bool WarnIfExcelOpen(const RunServices& services);

// The whole run, as the start button does it. A workbook that cannot be opened gets one error
// report; what then cannot run for want of it goes to its record only.
RunResult PushButton7_Click(const RunInputs& inputs, const RunDisplay& display, const RunServices& services);
// The preview behind "Preview": the same checks and the same steps, with nothing written (no
// result, no temporary file) and no question about replacing originals.
RunResult Preview_Click(const RunInputs& inputs, const RunDisplay& display, const RunServices& services);

}  // namespace app
