#include "desktop/scripteddialogs.h"

namespace desktop {

Answer ScriptedDialogs::message(const QString& caption, const QString& text, Buttons buttons, Icon icon) {
    calls.append({"message", caption, text, {}, buttons, icon});
    if (onMessage) onMessage(text);
    if (!answers.empty()) {
        Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    if (buttons == Buttons::YesNoDefaultNo) return Answer::No;
    return buttons == Buttons::YesNo ? Answer::Yes : Answer::Ok;
}

bool ScriptedDialogs::messageWithCheck(const QString& caption, const QString& text, Icon icon,
                                       const QString& checkText) {
    calls.append({"message", caption, text, {}, Buttons::Ok, icon, checkText});
    if (onMessage) onMessage(text);
    if (checks.empty()) return false;
    const bool a = checks.front();
    checks.pop_front();
    return a;
}

std::optional<QString> ScriptedDialogs::input(const QString& caption, const QString& prompt,
                                              const QString& preset) {
    calls.append({"input", caption, prompt, preset});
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

bool ScriptedDialogs::showReport(const RunReport& report, bool showAfterEachRun) {
    calls.append({"report", {}, {}, showAfterEachRun ? "1" : "0"});
    if (onReport) onReport(report);
    if (reportTicks.empty()) return showAfterEachRun;
    const bool a = reportTicks.front();
    reportTicks.pop_front();
    return a;
}

QStringList ScriptedDialogs::messages() const {
    QStringList out;
    for (const auto& c : calls) {
        if (c.kind == "message") out << c.text;
    }
    return out;
}

}  // namespace desktop
