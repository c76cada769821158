// Dialogs for tests: records every call and answers from queues filled by the test.
#pragma once

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

#include "desktop/dialogs.h"

namespace desktop {

class ScriptedDialogs : public Dialogs {
  public:
    struct Call {
        QString kind;  // "message", "input", "openFiles", "openFile", "saveFile", "chooseFolder", "openUrl",
                       // "report" (text: the size it opens at, "WxH" or empty; preset: its tick box)
                       // "password" (text: the prompt; preset: the tick box, "1" or "0")
        QString caption;  // caption or dialog title
        QString text;     // message text, prompt, filter or address
        QString preset;   // preset answer or start folder
        Buttons buttons = Buttons::Ok;
        Icon icon = Icon::None;
        QString check = {};  // the check box's text of messageWithCheck (kind "message")
        // choose() (kind "choose"): its buttons' captions and the default one's index.
        QStringList choiceButtons = {};
        int defaultChoice = -1;
        bool later = false;        // a box of messageLater: the caller did not wait for it
        QString placeholder = {};  // the greyed example of an input box
    };

    // Answers, taken in order; when a queue is empty: the default button for messages (Ok, Yes
    // for Yes/No, No for YesNoDefaultNo), cancel for everything else.
    std::deque<Answer> answers;
    // Answers of choose(), as button indexes; when empty: its default button.
    std::deque<int> choices;
    std::deque<std::optional<QString>> inputs;
    std::deque<QStringList> fileLists;
    std::deque<QString> files;  // openFile and saveFile
    std::deque<QString> folders;
    bool openUrlResult = true;
    // The state of the report window's tick box on closing; unchanged when empty.
    std::deque<bool> reportTicks;
    // The state of the check box of messageWithCheck on closing; unticked when empty.
    std::deque<bool> checks;
    // Called while a message box is "open", with its text.
    std::function<void(const QString&)> onMessage;
    // Called while the report window is "open", with the report (the test's hands on it).
    std::function<void(const RunReport&)> onReport;
    // The size the report window is left at when it closes; invalid: the size it opened at.
    QSize reportClosingSize;

    // Boxes of messageLater still open: each is answered (from `answers`, else by its default
    // button) only when the test closes it, so a test can look at what happened meanwhile.
    int openBoxes() const { return static_cast<int>(later_.size()); }
    // Closes the open boxes in the order they opened, and any they lead to.
    void closeOpenBoxes();
    // Answers of the password dialog; nothing (or an empty queue) is Skip.
    std::deque<std::optional<PasswordReply>> passwordReplies;

    QList<Call> calls;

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
    void closeReport() override {}  // a scripted report window closes as soon as it has opened
    // Recorded with the prompt as text and the tick box's state as preset ("1" or "0").
    std::optional<PasswordReply> password(const QString& caption, const QString& prompt,
                                          bool forRemaining) override;

    // The texts of the message calls, in order.
    QStringList messages() const;

  private:
    Answer nextAnswer(Buttons buttons);
    std::deque<std::pair<Buttons, std::function<void(Answer)>>> later_;
};

}  // namespace desktop
