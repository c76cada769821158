// The Load Sets dialog: names a sets file and a separator, and appends the file's sets to the
// sets list of the main window. Created hidden at start-up (to fill its separator) or on
// "Load Sets"; closed and destroyed by a Load that got past its checks, by Cancel or by its
// close box.
#pragma once

#include <QCursor>
#include <QDialog>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <optional>

#include "desktop/dialogs.h"
#include "desktop/settingsstore.h"
#include "replace/errorreport.h"
#include "sets/setslist.h"

namespace sets {

// What the dialog needs from the program around it.
struct Form2Context {
    QWidget* owner = nullptr;  // the main window
    desktop::Dialogs* dialogs = nullptr;
    desktop::SettingsStore* settings = nullptr;
    replace::ErrorReporter* reporter = nullptr;
    QString programFolder;  // folder of the executable, for HAND-M.CUR
    QIcon icon;             // the application's icon
};

class Form2 : public QDialog {
    Q_OBJECT

  public:
    // Builds the controls and runs the dialog's start (Form_Load). The dialog stays hidden.
    Form2(Form2Context context, SetsList& list);

    void Form_Load();
    void PushButton1_Click();   // "Load"
    void PushButton2_Click();   // "Cancel"
    void PushButton3_Click();   // "Help"
    void PushButton4_Click();   // "?"
    void PushButton16_Click();  // "..."
    void Text2_Change();        // the separator, stored on every change

    QLineEdit* Text1 = nullptr;  // "File To Load:"
    QLineEdit* Text2 = nullptr;  // "Separator:"
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QPushButton* PushButton1 = nullptr;   // "Load"
    QPushButton* PushButton2 = nullptr;   // "Cancel"
    QPushButton* PushButton3 = nullptr;   // "Help"
    QPushButton* PushButton4 = nullptr;   // "?"
    QPushButton* PushButton16 = nullptr;  // "..."

    // The pointer the five buttons show, when HAND-M.CUR was there at start.
    const std::optional<QCursor>& handCursor() const { return handCursor_; }

  private:
    void message(const QString& text);

    Form2Context c_;
    SetsList& list_;
    std::optional<QCursor> handCursor_;
};

// The texts of the two help buttons.
QString loadSetsHelpText();   // "Help": lines joined by CR alone
QString separatorHelpText();  // "?": lines joined by CR LF

}  // namespace sets
