// Every message box, input box, file or folder dialog and shell request of the program goes
// through this interface: the desktop uses QtDialogs, tests a ScriptedDialogs that records each
// call and returns queued answers.
#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace desktop {

class RunReport;

// YesNoDefaultNo: Enter answers No (questions whose Yes cannot be undone).
enum class Buttons { Ok, YesNo, YesNoDefaultNo };
enum class Icon { None, Warning };
enum class Answer { Ok, Yes, No };

// What the password dialog returns on OK.
struct PasswordReply {
    QString password;
    bool forRemaining = true;  // "Use this password for the rest of the run"
    // "Skip all protected workbooks": this one and every later one is passed over unasked (the
    // password is not used).
    bool skipAll = false;
};

// What the report window keeps between openings (in the settings store).
struct ReportWindowState {
    bool showAfterEachRun = true;  // its "Show this report after each run" box
    // In device-independent pixels (the same at every scale factor); invalid: the default size.
    // Only a size the user gave is kept, never one the screen forced.
    QSize size;
};

class Dialogs {
  public:
    virtual ~Dialogs() = default;

    // A modal message box. text is passed as the program builds it, with its CR and LF
    // characters; caption is the application title unless a procedure names its own.
    virtual Answer message(const QString& caption, const QString& text, Buttons buttons, Icon icon) = 0;
    // A message box with an OK button and a check box (unticked at first) below the text; returns
    // whether the check box was ticked when the box closed.
    virtual bool messageWithCheck(const QString& caption, const QString& text, Icon icon,
                                  const QString& checkText) = 0;

    // A question with buttons of its own captions (mnemonics with "&"), in the order given;
    // returns the index of the button pressed. Enter presses defaultButton; Escape and closing
    // the box give cancelButton.
    virtual int choose(const QString& caption, const QString& text, const QStringList& buttons,
                       int defaultButton, int cancelButton, Icon icon) = 0;

    // A one-line input box; nothing when the user cancels. placeholder: a greyed example shown
    // while the field is empty, never part of the answer.
    virtual std::optional<QString> input(const QString& caption, const QString& prompt, const QString& preset,
                                         const QString& placeholder = QString()) = 0;

    // Open dialog for several files; an empty list when cancelled. filter in Qt's form
    // ("Excel Files (*.xls *.xlsx)").
    virtual QStringList openFiles(const QString& title, const QString& filter,
                                  const QString& startFolder) = 0;
    // Open dialog for one file; empty text when cancelled.
    virtual QString openFile(const QString& title, const QString& filter, const QString& startFolder) = 0;
    // Save dialog for one file; empty text when cancelled. The dialog itself asks nothing about
    // overwriting: callers ask their own question.
    virtual QString saveFile(const QString& title, const QString& filter, const QString& startFolder) = 0;
    // Folder chooser; empty text when cancelled.
    virtual QString chooseFolder(const QString& title, const QString& startFolder) = 0;

    // Opens a web address or a folder with the desktop's handler. False when that failed.
    virtual bool openUrl(const QUrl& url) = 0;

    // A message box that does not wait: it is shown and the call returns at once; `answered` is
    // called with the answer when the user closes it. For boxes that must not hold up work under
    // way (Help during a run).
    virtual void messageLater(const QString& caption, const QString& text, Buttons buttons, Icon icon,
                              std::function<void(Answer)> answered) = 0;

    // The report window of a finished run or preview. It does not wait either: the main window
    // stays usable while it is open, and a new report takes the place of one still open.
    // `closed` gets the window's state when it closes.
    virtual void showReport(std::shared_ptr<const RunReport> report, const ReportWindowState& state,
                            std::function<void(const ReportWindowState&)> closed) = 0;
    // Closes the report window when one is open (its `closed` is called as usual).
    virtual void closeReport() = 0;

    // The password dialog: prompt over a masked field, the tick box "Use this password for the
    // rest of the run" (ticked as forRemaining says), OK, Skip and "Skip all protected workbooks"
    // (a reply with skipAll). Nothing on Skip.
    // A Dialogs that cannot ask passes every protected workbook over.
    virtual std::optional<PasswordReply> password(const QString& caption, const QString& prompt,
                                                  bool forRemaining) {
        (void)caption;
        (void)prompt;
        (void)forRemaining;
        return std::nullopt;
    }
};

// Opens the address with the desktop's handler; when none could, says so in a message box (with
// the address, so the user can open it another way).
inline QString cannotOpenText(const QUrl& url) {
    const QString where = url.isLocalFile() ? url.toLocalFile() : url.toString();
    return QStringLiteral("No program on this computer could open:\r\n\r\n") + where +
           QStringLiteral("\r\n\r\nPlease open it yourself.");
}
inline void OpenOrTell(Dialogs& dialogs, const QString& caption, const QUrl& url) {
    if (dialogs.openUrl(url)) return;
    dialogs.message(caption, cannotOpenText(url), Buttons::Ok, Icon::Warning);
}
// The same without waiting: `then` runs once the address is open or the box is closed.
inline void OpenOrTellLater(Dialogs& dialogs, const QString& caption, const QUrl& url,
                            std::function<void()> then) {
    if (dialogs.openUrl(url)) {
        if (then) then();
        return;
    }
    dialogs.messageLater(caption, cannotOpenText(url), Buttons::Ok, Icon::Warning,
                         [then = std::move(then)](Answer) {
                             if (then) then();
                         });
}

}  // namespace desktop
