// The dialogs of the desktop program: QMessageBox, QInputDialog, QFileDialog, QDesktopServices.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "desktop/dialogs.h"

namespace desktop {

class QtDialogs : public Dialogs {
  public:
    // parent: the owner of every dialog (the main window once it exists).
    explicit QtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
    void setParent(QWidget* parent) { parent_ = parent; }

    Answer message(const QString& caption, const QString& text, Buttons buttons, Icon icon) override;
    bool messageWithCheck(const QString& caption, const QString& text, Icon icon,
                          const QString& checkText) override;
    int choose(const QString& caption, const QString& text, const QStringList& buttons, int defaultButton,
               int cancelButton, Icon icon) override;
    std::optional<QString> input(const QString& caption, const QString& prompt, const QString& preset,
                                 const QString& placeholder = QString()) override;
    QStringList openFiles(const QString& title, const QString& filter, const QString& startFolder) override;
    QString openFile(const QString& title, const QString& filter, const QString& startFolder) override;
    QString saveFile(const QString& title, const QString& filter, const QString& startFolder) override;
    QString chooseFolder(const QString& title, const QString& startFolder) override;
    bool openUrl(const QUrl& url) override;
    void messageLater(const QString& caption, const QString& text, Buttons buttons, Icon icon,
                      std::function<void(Answer)> answered) override;
    void showReport(std::shared_ptr<const RunReport> report, const ReportWindowState& state,
                    std::function<void(const ReportWindowState&)> closed) override;
    void closeReport() override;
    std::optional<PasswordReply> password(const QString& caption, const QString& prompt,
                                          bool forRemaining) override;
    // The report window while it is open (tests and pictures look at it).
    QWidget* reportWindow() const { return report_.data(); }

    // The program builds its messages with CR LF and lone CR; on screen both are line breaks.
    static QString forDisplay(const QString& text);
    // Widens box to show its whole caption and keeps it within the screen: a very tall text shows
    // its longest paragraph in a scrollable view, so the buttons stay visible.
    static void fitToTitleAndScreen(QMessageBox& box, const QString& caption);

  private:
    // Builds the message box of message() and messageLater().
    QMessageBox* makeBox(const QString& caption, const QString& text, Buttons buttons, Icon icon);

    QPointer<QWidget> parent_;
    QPointer<QWidget> report_;
};

}  // namespace desktop
