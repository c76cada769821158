// The tab "Multiple find and replace (sets)": the sets list in Combo1 (find texts) and Combo2
// (replace texts), its buttons, and the Load Sets dialog. The main window forwards its events here.
#pragma once

#include <QComboBox>
#include <QIcon>
#include <QString>
#include <QWidget>
#include <memory>

#include "app/dialogs.h"
#include "app/settingsstore.h"
#include "replace/commentreplace.h"
#include "replace/errorreport.h"

namespace sets {

class Form2;

struct SetsTabContext {
    QWidget* window = nullptr;  // the main window, owner of the dialog
    QComboBox* combo1 = nullptr;
    QComboBox* combo2 = nullptr;
    app::Dialogs* dialogs = nullptr;
    app::SettingsStore* settings = nullptr;
    replace::ErrorReporter* reporter = nullptr;
    QString programFolder;  // folder of the executable, for HAND-M.CUR
    QIcon icon;             // the application's icon
};

// The sets list as the replacement run reads it: entry j of Combo1 and of Combo2, read when used.
class ComboSets : public replace::FindReplaceSets {
public:
    ComboSets(QComboBox* combo1, QComboBox* combo2) : combo1_(combo1), combo2_(combo2) {}
    int count() const override;
    std::string findText(int index) const override;
    std::string replaceText(int index) const override;

private:
    QComboBox* combo1_;
    QComboBox* combo2_;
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
    void Combo1_Click();        // selection in Combo1 mirrored to Combo2
    void Combo2_Click();        // and back

    // Start-up: fills the dialog's separator from the settings store, which creates the dialog
    // hidden and runs its start.
    void loadDialogHidden();

    const replace::FindReplaceSets& sets() const { return sets_; }

private:
    SetsTabContext c_;
    ComboSets sets_;
    std::unique_ptr<Form2> form2_;
};

}  // namespace sets
