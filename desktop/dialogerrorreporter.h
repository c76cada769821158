// The "Application Error" box: the error report shown through Dialogs.
#pragma once

#include "desktop/dialogs.h"
#include "replace/errorreport.h"

namespace desktop {

inline const QString kErrorCaption = QStringLiteral("Application Error");

// Lets replace code report errors without knowing Qt: each report becomes one modal Ok box with a
// warning icon, and its text is built by replace::errorReportText.
class DialogErrorReporter : public replace::ErrorReporter {
  public:
    explicit DialogErrorReporter(Dialogs& dialogs) : dialogs_(dialogs) {}
    void showErrorReport(const std::string& tag, int step, const std::string& description) override {
        dialogs_.message(kErrorCaption,
                         QString::fromStdString(replace::errorReportText(description, tag, step)),
                         Buttons::Ok, Icon::Warning);
    }

  private:
    // Held by reference, so the Dialogs must outlive the reporter.
    Dialogs& dialogs_;
};

}  // namespace desktop
