/*
 * Builds the password prompt texts and acts as the run's password source. password() answers each
 * request from the remembered password or the dialog, and result() then decides whether a typed
 * password is kept for the remaining workbooks. The last password given is held as pending between
 * the two calls, and held copies are wiped when replaced or destroyed.
 */
#include "app/passwordprompt.h"

#include "replace/paths.h"
#include "spreadsheet/crypto/primitives.h"

namespace app {

QString passwordPrompt(const QString& name) {
    return QStringLiteral("Password for ") + name + QStringLiteral(":");
}

QString wrongPasswordPrompt(const QString& name) {
    return QStringLiteral("The password is not right for ") + name + QStringLiteral(".\r\n\r\n") +
           passwordPrompt(name);
}

QString emptyPasswordPrompt(const QString& name) {
    return QStringLiteral("No password was typed for ") + name + QStringLiteral(".\r\n\r\n") +
           passwordPrompt(name);
}

DialogPasswords::DialogPasswords(desktop::Dialogs& dialogs, QString caption)
    : dialogs_(dialogs), caption_(std::move(caption)) {}

DialogPasswords::~DialogPasswords() {
    if (remembered_) spreadsheet::crypto::wipe(*remembered_);
    if (pending_) spreadsheet::crypto::wipe(*pending_);
}

std::optional<std::string> DialogPasswords::password(const std::string& path, int attempt) {
    if (pending_) spreadsheet::crypto::wipe(*pending_);
    pending_.reset();
    // Only a first attempt gets the remembered password, so a wrong remembered password falls
    // through to the dialog.
    if (attempt == 0 && remembered_) {
        lastWasTyped_ = false;
        pendingForRemaining_ = false;
        return remembered_;
    }
    if (skipAll_) {
        skipped_.insert(path);
        return std::nullopt;
    }
    const QString name = QString::fromStdString(replace::FileNameFromPath(path));
    // After a failed remembered password lastWasTyped_ is false, so the plain prompt shows, not
    // the wrong-password text.
    QString prompt = attempt > 0 && lastWasTyped_ ? wrongPasswordPrompt(name) : passwordPrompt(name);
    std::optional<desktop::PasswordReply> reply;
    for (;;) {
        reply = dialogs_.password(caption_, prompt, forRemaining_);
        if (!reply || reply->skipAll || !reply->password.isEmpty()) break;
        forRemaining_ = reply->forRemaining;
        prompt = emptyPasswordPrompt(name);
    }
    if (!reply || reply->skipAll) {
        // Only Skip all sets skipAll_; a cancelled dialog skips just this path.
        if (reply) skipAll_ = true;
        skipped_.insert(path);
        return std::nullopt;
    }
    forRemaining_ = reply->forRemaining;
    QByteArray utf8 = reply->password.toUtf8();
    std::string typed(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    utf8.fill('\0');
    reply->password.fill(QChar(0));
    lastWasTyped_ = true;
    pendingForRemaining_ = reply->forRemaining;
    pending_ = typed;
    return typed;
}

void DialogPasswords::result(const std::string&, bool opened) {
    // Only a typed password that opened its workbook replaces the remembered one; with the tick
    // box cleared, nothing stays remembered.
    if (opened && lastWasTyped_ && pending_) {
        if (remembered_) spreadsheet::crypto::wipe(*remembered_);
        remembered_.reset();
        if (pendingForRemaining_) remembered_ = *pending_;
    }
    if (pending_) spreadsheet::crypto::wipe(*pending_);
    pending_.reset();
}

}  // namespace app
