// The tab "Multiple find and replace (sets)": the sets list (a plain model) shown in Combo1 (find
// texts), Combo2 (replace texts) and the list of sets with its count, its buttons, and the Load
// Sets dialog. The main window forwards its events here.
#pragma once

#include <QAbstractItemView>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

#include "desktop/dialogs.h"
#include "desktop/settingsstore.h"
#include "replace/commentreplace.h"
#include "replace/errorreport.h"
#include "sets/form2.h"
#include "sets/setslist.h"

namespace sets {

struct SetsTabContext {
    QWidget* window = nullptr;  // the main window, owner of the dialog
    QComboBox* combo1 = nullptr;
    QComboBox* combo2 = nullptr;
    desktop::Dialogs* dialogs = nullptr;
    desktop::SettingsStore* settings = nullptr;
    replace::ErrorReporter* reporter = nullptr;
    QString programFolder;  // folder of the executable, for HAND-M.CUR
    QIcon icon;             // the application's icon
    // The list of the sets and the line above it with their count; either may be absent.
    QAbstractItemView* view = nullptr;
    QLabel* countLabel = nullptr;
};

class SetsTab {
  public:
    explicit SetsTab(SetsTabContext context);
    ~SetsTab();

    void PushButton8_Click();   // "Add Set"
    void PushButton10_Click();  // "Load Sets": shows the Load Sets dialog modally
    void PushButton5_Click();   // "Clear Sets"
    void PushButton4_Click();   // "Remove Selected Set"
    void PushButton11_Click();  // "Save Sets"
    // Moves the selected set one place up (-1) or down (+1); it stays selected. Nothing without
    // a selection or at the end of the list.
    void moveSelected(int step);
    void Combo1_Click();   // the set picked in Combo1 is the selected set (Combo2 shows it too)
    void Combo2_Click();   // and from Combo2
    void Combo1_Change();  // the text field of Combo1 edited: its selection taken over too
    void Combo2_Change();

    // Start-up: fills the dialog's separator from the settings store, which creates the dialog
    // hidden and runs its start.
    void loadDialogHidden();

    const replace::FindReplaceSets& sets() const { return list_; }
    SetsList& list() { return list_; }

    // The Load Sets dialog while it exists (after loadDialogHidden, or during "Load Sets").
    Form2* loadDialog() const { return form2_.data(); }

    // Writes the sets file of "Save Sets": sets that would not read back as themselves (their text
    // holds "::") are named in a message and left out, the rest written only when the user agrees;
    // asks before replacing an existing file, then writes each set as find + "::" + replace + CR LF
    // in UTF-8. Throws std::runtime_error when the file
    // cannot be written (the lines written before stay, the file is closed).
    static void SaveSetsFile(const QString& path, const SetsList& list, desktop::Dialogs& dialogs);

  private:
    void createLoadDialog();
    // The widgets show the selected set (none: no entry) and the count.
    void showSelection();
    void showCount();
    void takeSelection(int index);

    SetsTabContext c_;
    SetsList list_;
    bool showing_ = false;
    // Owned here; a child of the main window, so the pointer notices when the window goes first.
    QPointer<Form2> form2_;
};

}  // namespace sets
