/*
 * Stands in for the dialogs in tests. Each method appends a Call to calls, recording what would
 * have been shown, then answers from the queue for its kind by taking the front and popping it. An
 * empty queue gives the method's own default: the default button for messages and choose, false
 * for the check box, nothing for input and password, and empty text or an empty list for the
 * pickers. messageLater holds its callback in later_ until the test calls closeOpenBoxes, so the
 * test can look at the state while the box counts as open.
 */
#include "desktop/scripteddialogs.h"

namespace desktop {

// Shared by message and closeOpenBoxes. A queued answer is used whatever the buttons are. With the
// queue empty, YesNoDefaultNo gives No, YesNo gives Yes and every other button set gives Ok.
Answer ScriptedDialogs::nextAnswer(Buttons buttons) {
    if (!answers.empty()) {
        Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    if (buttons == Buttons::YesNoDefaultNo) return Answer::No;
    return buttons == Buttons::YesNo ? Answer::Yes : Answer::Ok;
}

Answer ScriptedDialogs::message(const QString& caption, const QString& text, Buttons buttons, Icon icon) {
    calls.append({"message", caption, text, {}, buttons, icon});
    if (onMessage) onMessage(text);
    return nextAnswer(buttons);
}

int ScriptedDialogs::choose(const QString& caption, const QString& text, const QStringList& buttons,
                            int defaultButton, int cancelButton, Icon icon) {
    (void)cancelButton;
    Call call{"choose", caption, text, {}, Buttons::Ok, icon};
    call.choiceButtons = buttons;
    call.defaultChoice = defaultButton;
    calls.append(call);
    if (onMessage) onMessage(text);
    // With no scripted choice the default button's index comes back: captions {Save, Discard,
    // Cancel} with defaultButton 0 give 0.
    if (choices.empty()) return defaultButton;
    const int answer = choices.front();
    choices.pop_front();
    return answer;
}

void ScriptedDialogs::messageLater(const QString& caption, const QString& text, Buttons buttons, Icon icon,
                                   std::function<void(Answer)> answered) {
    Call call{"message", caption, text, {}, buttons, icon};
    // later marks a box the caller did not wait for. The callback is queued with its buttons so
    // that closeOpenBoxes can still pick the default answer for them.
    call.later = true;
    calls.append(call);
    if (onMessage) onMessage(text);
    later_.emplace_back(buttons, std::move(answered));
}

void ScriptedDialogs::closeOpenBoxes() {
    // Loops until later_ is empty rather than over a fixed count, so a box that an answered
    // callback opens through messageLater is closed in the same call. Each entry is moved out and
    // popped before its callback runs, so the callback's own push_back cannot touch the entry in
    // use.
    while (!later_.empty()) {
        auto [buttons, answered] = std::move(later_.front());
        later_.pop_front();
        // A null callback is skipped, and then no answer is taken from answers for that box.
        if (answered) answered(nextAnswer(buttons));
    }
}

bool ScriptedDialogs::messageWithCheck(const QString& caption, const QString& text, Icon icon,
                                       const QString& checkText) {
    calls.append({"message", caption, text, {}, Buttons::Ok, icon, checkText});
    if (onMessage) onMessage(text);
    // With no queued state the check box counts as left unticked.
    if (checks.empty()) return false;
    const bool a = checks.front();
    checks.pop_front();
    return a;
}

std::optional<QString> ScriptedDialogs::input(const QString& caption, const QString& prompt,
                                              const QString& preset, const QString& placeholder) {
    Call call{"input", caption, prompt, preset};
    call.placeholder = placeholder;
    calls.append(call);
    // A queued nullopt cancels this one box and is popped, so the next input call gets the
    // following entry. An empty queue also cancels, with nothing to pop.
    if (inputs.empty() || !inputs.front()) {
        if (!inputs.empty()) inputs.pop_front();
        return std::nullopt;
    }
    QString a = *inputs.front();
    inputs.pop_front();
    return a;
}

QStringList ScriptedDialogs::openFiles(const QString& title, const QString& filter,
                                       const QString& startFolder) {
    calls.append({"openFiles", title, filter, startFolder});
    if (fileLists.empty()) return {};
    QStringList a = fileLists.front();
    fileLists.pop_front();
    return a;
}

QString ScriptedDialogs::openFile(const QString& title, const QString& filter, const QString& startFolder) {
    calls.append({"openFile", title, filter, startFolder});
    if (files.empty()) return {};
    QString a = files.front();
    files.pop_front();
    return a;
}

QString ScriptedDialogs::saveFile(const QString& title, const QString& filter, const QString& startFolder) {
    calls.append({"saveFile", title, filter, startFolder});
    if (files.empty()) return {};
    QString a = files.front();
    files.pop_front();
    return a;
}

QString ScriptedDialogs::chooseFolder(const QString& title, const QString& startFolder) {
    calls.append({"chooseFolder", title, {}, startFolder});
    if (folders.empty()) return {};
    QString a = folders.front();
    folders.pop_front();
    return a;
}

bool ScriptedDialogs::openUrl(const QUrl& url) {
    calls.append({"openUrl", {}, url.toString(), {}});
    return openUrlResult;
}

void ScriptedDialogs::showReport(std::shared_ptr<const RunReport> report, const ReportWindowState& state,
                                 std::function<void(const ReportWindowState&)> closed) {
    // The opening size is recorded as "WxH", for example "800x600", or as empty when the state
    // holds no valid size. The tick box is recorded as "1" or "0".
    const QString size = state.size.isValid()
                             ? QStringLiteral("%1x%2").arg(state.size.width()).arg(state.size.height())
                             : QString();
    calls.append({"report", {}, size, state.showAfterEachRun ? "1" : "0"});
    // The report goes to onReport while the window counts as open. closed is then called at once
    // with the scripted closing state: the next tick from reportTicks if there is one,
    // reportClosingSize if it is valid, and otherwise the state as opened.
    if (onReport) onReport(*report);
    ReportWindowState last = state;
    if (!reportTicks.empty()) {
        last.showAfterEachRun = reportTicks.front();
        reportTicks.pop_front();
    }
    if (reportClosingSize.isValid()) last.size = reportClosingSize;
    if (closed) closed(last);
}

std::optional<PasswordReply> ScriptedDialogs::password(const QString& caption, const QString& prompt,
                                                       bool forRemaining) {
    calls.append({"password", caption, prompt, forRemaining ? "1" : "0"});
    // Same rule as input: a queued nullopt is a Skip and is consumed, and an empty queue is a Skip
    // too.
    if (passwordReplies.empty() || !passwordReplies.front()) {
        if (!passwordReplies.empty()) passwordReplies.pop_front();
        return std::nullopt;
    }
    PasswordReply a = *passwordReplies.front();
    passwordReplies.pop_front();
    return a;
}

QStringList ScriptedDialogs::messages() const {
    QStringList out;
    for (const auto& c : calls) {
        // Only kind "message" is kept, which covers message, messageWithCheck and messageLater.
        // choose is recorded as "choose" and is left out.
        if (c.kind == "message") out << c.text;
    }
    return out;
}

}  // namespace desktop
