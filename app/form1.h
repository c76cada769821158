// The main window: the file list, the two tabs of find texts, the results folder, Match case,
// the start and help buttons and the progress bar. Its handlers forward to the testable parts
// (the replacement run, the file adding, the sets tab); the window holds the busy state.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "desktop/dialogerrorreporter.h"
#include "desktop/dialogs.h"
#include "desktop/settingsstore.h"
#include "filelist/filelistview.h"
#include "filelist/searchfields.h"

namespace filelist {
class FileAdding;
}
namespace sets {
class SetsTab;
class SetsList;
}  // namespace sets

namespace app {

inline const QUrl kCommentImagesUrl{
    QStringLiteral("https://duckduckgo.com/?q=excel+comments&ia=images&iax=images")};
inline const QString kCellsSoftwareUrl = QStringLiteral("https://vellumark.example/cells");

QString helpQuestionText();
// The question when the window is closed during a run.
inline const QString kStopAndCloseText = QStringLiteral(
    "A run is under way. Stop it after the workbook being processed and close the window?\r\n\r\n"
    "The results saved so far are kept.");
QString helpCellsText();
QString excelNotAvailableText();
// The settings key of the report window's "Show this report after each run" box ("1" or "0").
inline const QString kShowReportKey = QStringLiteral("ShowReport");
// The settings key of the report window's size when it was last closed ("1000x760").
inline const QString kReportSizeKey = QStringLiteral("ReportSize");
// The settings key of "Keep folder tree" ("1" or "0").
inline const QString kKeepTreeKey = QStringLiteral("KeepTree");

// A progress bar whose text is shown as it stands (a file name may hold '%').
class ProgressBar : public QProgressBar {
    Q_OBJECT
  public:
    using QProgressBar::QProgressBar;
    QString text() const override { return format(); }
};

struct Form1Services {
    desktop::Dialogs* dialogs = nullptr;
    desktop::SettingsStore* settings = nullptr;
    // Folder of the files that come with the program (dataFolder()), without a trailing separator.
    QString programFolder;
    // Whether a new engine instance can be created (the availability check at start-up).
    std::function<bool()> canCreateEngine;
    std::function<bool()> isExcelRunning;
    // The user's desktop folder; empty when it cannot be found.
    std::function<QString()> desktopFolder;
    // Where results go when the desktop folder does not exist: the first of these that exists
    // (documents, then home).
    std::function<QStringList()> otherResultsFolders = [] { return QStringList(); };
};

// The services of the desktop program on this machine.
Form1Services desktopServices(desktop::Dialogs& dialogs, desktop::SettingsStore& settings);

class Form1 : public QWidget {
    Q_OBJECT
  public:
    explicit Form1(Form1Services services, QWidget* parent = nullptr);
    ~Form1() override;

    // Start-up before the window is shown. False when the program must end at once.
    bool Form_Load();

    // Handlers of the window's own controls.
    void PushButton2_Click();   // "Clear List"
    void PushButton7_Click();   // "Start Replacing Comments"
    void PushButton13_Click();  // "Preview"
    void PushButton14_Click();  // "Stop": the run ends after the workbook under way
    void PushButton15_Click();  // "Undo last run"
    void PushButton12_Click();  // "Help"
    void TabControl1_Change();
    // A match option ticked or cleared: stored at once under its key.
    void MatchOption_Change(QCheckBox* box);

    // The hourglass: a replacement run or a folder add is working.
    bool isBusy() const { return busy_; }
    void setBusy(bool busy);
    void showLocks();
    // A replacement run is going on: the list, the texts, the sets, the match options, the tab
    // and the results folder take no changes until it ends.
    bool isRunning() const { return running_; }

    filelist::FileList& fileList() { return *rows_; }
    sets::SetsList& setsList();
    // What the find and replace boxes, the results folder box and the tabs show.
    filelist::SearchFields& searchFields() { return fields_; }
    const QString& appTitle() const { return title_; }

    // The controls, by their designer names.
    filelist::FileListView* ListView1 = nullptr;
    QPushButton* PushButton1 = nullptr;
    QPushButton* PushButton2 = nullptr;
    QPushButton* PushButton3 = nullptr;
    QPushButton* PushButton4 = nullptr;
    QPushButton* PushButton5 = nullptr;
    QPushButton* PushButton6 = nullptr;
    QPushButton* PushButton7 = nullptr;
    QPushButton* PushButton8 = nullptr;
    QPushButton* PushButton9 = nullptr;
    QPushButton* PushButton10 = nullptr;
    QPushButton* PushButton11 = nullptr;
    QPushButton* PushButton12 = nullptr;
    QPushButton* PushButton13 = nullptr;  // "Preview"
    QPushButton* PushButton14 = nullptr;  // "Stop"
    // Move the selected set up or down the sets list.
    QPushButton* MoveUpButton = nullptr;
    QPushButton* MoveDownButton = nullptr;
    QPushButton* PushButton15 = nullptr;  // "Undo last run"
    ProgressBar* ProgressBar1 = nullptr;
    QGroupBox* Frame1 = nullptr;
    QGroupBox* Frame3 = nullptr;
    QCheckBox* Check4 = nullptr;   // "Match case"
    QCheckBox* Check5 = nullptr;   // "Whole words"
    QCheckBox* Check6 = nullptr;   // "Regular expression"
    QCheckBox* Check7 = nullptr;   // "Replace any letter case"
    QCheckBox* Check8 = nullptr;   // "Grow note boxes to fit"
    QCheckBox* Check9 = nullptr;   // "Keep folder tree"
    QCheckBox* Check10 = nullptr;  // "Keep a backup of replaced files"
    QTabWidget* TabControl1 = nullptr;
    QLineEdit* Text1 = nullptr;
    QLineEdit* Text2 = nullptr;
    QLineEdit* Text3 = nullptr;
    QComboBox* Combo1 = nullptr;
    QComboBox* Combo2 = nullptr;
    QTableView* ListView2 = nullptr;  // the sets list, both texts of each set
    QLabel* Label5 = nullptr;         // how many sets there are
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void buildControls();
    void connectHandlers();
    void ApplySkin();
    void ApplyFaceColour();
    void pointerFeedback(bool overButton);
    QString DesktopFolderPath() const;
    bool CheckExcelInstalled();
    // Runs a handler that has no error report of its own; a failure is shown, never fatal.
    void safely(const std::function<void()>& handler);
    // A run (or a preview), then its report when the user wants it.
    void runAndReport(bool preview);
    // "Replace any letter case" has no effect while "Match case" is ticked: it is greyed then.
    void showMatchOptionStates();
    // "Undo last run" can be pressed when a journal is remembered and still there.
    void showUndoState();
    // The journal "Undo last run" undoes; empty when there is none.
    QString lastJournal();
    void rememberJournal(const QString& journal);

    Form1Services services_;
    desktop::DialogErrorReporter reporter_;
    std::unique_ptr<filelist::ViewFileList> rows_;
    // What Text1, Text2, Text3 and TabControl1 show.
    filelist::SearchFields fields_;
    std::unique_ptr<filelist::FileAdding> fileAdding_;
    std::unique_ptr<sets::SetsTab> setsTab_;
    QString title_;
    std::optional<QCursor> customCursor_;
    QList<QWidget*> pointerButtons_;
    QList<QWidget*> pointerDefaults_;
    QList<QWidget*> lockedWhileRunning_;
    bool busy_ = false;
    bool running_ = false;
    bool closing_ = false;
    bool stopPressed_ = false;
    // Help's boxes are open without holding up a run (see PushButton12_Click).
    bool helpOpen_ = false;
    // The control the user was in when the controls were locked; it gets the focus back.
    QPointer<QWidget> focusBeforeLock_;
    // The folder each row was found under by a folder add or drop (for "Keep folder tree").
    QHash<QString, QString> addedFrom_;
};

}  // namespace app
