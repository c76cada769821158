// The passwords of a desktop run: asked with the password dialog when a protected workbook
// needs one, kept in memory for the run only (never in the settings, the report or the log).
#pragma once

#include <QString>
#include <optional>
#include <set>
#include <string>

#include "desktop/dialogs.h"
#include "spreadsheet/engine/application.h"

namespace app {

// "Password for NAME:" and, after a wrong password or none typed, the prompt that says so.
QString passwordPrompt(const QString& name);
QString wrongPasswordPrompt(const QString& name);
QString emptyPasswordPrompt(const QString& name);

class DialogPasswords : public spreadsheet::PasswordSource {
  public:
    DialogPasswords(desktop::Dialogs& dialogs, QString caption);
    ~DialogPasswords() override;
    DialogPasswords(const DialogPasswords&) = delete;
    DialogPasswords& operator=(const DialogPasswords&) = delete;

    // The remembered password first (without asking), then the dialog until OK opens the
    // workbook or the user skips it. An empty password is asked for again at once: it is no
    // try. After "Skip all protected workbooks" nothing is asked any more.
    std::optional<std::string> password(const std::string& path, int attempt) override;
    void result(const std::string& path, bool opened) override;

    // Whether the user skipped the workbook at path (it is passed over, not failed).
    bool skipped(const std::string& path) const { return skipped_.count(path) > 0; }

  private:
    desktop::Dialogs& dialogs_;
    QString caption_;
    std::optional<std::string> remembered_;  // for the remaining protected workbooks
    std::optional<std::string> pending_;     // the last one given, until its result is known
    bool pendingForRemaining_ = false;
    bool lastWasTyped_ = false;
    bool forRemaining_ = true;  // the tick box as the user left it
    bool skipAll_ = false;      // "Skip all protected workbooks" was pressed
    std::set<std::string> skipped_;
};

}  // namespace app
