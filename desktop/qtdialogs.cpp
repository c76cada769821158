#include "desktop/qtdialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace desktop {

QString QtDialogs::forDisplay(const QString& text) {
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QChar('\r'), QChar('\n'));
    return out;
}

Answer QtDialogs::message(const QString& caption, const QString& text, Buttons buttons, Icon icon) {
    const bool yesNo = buttons != Buttons::Ok;
    QMessageBox box(icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon, caption,
                    forDisplay(text), yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok,
                    parent_);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(buttons == Buttons::YesNo            ? QMessageBox::Yes
                         : buttons == Buttons::YesNoDefaultNo ? QMessageBox::No
                                                              : QMessageBox::Ok);
    if (yesNo) box.setEscapeButton(QMessageBox::No);
    const int result = box.exec();
    if (buttons == Buttons::Ok) return Answer::Ok;
    return result == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

std::optional<QString> QtDialogs::input(const QString& caption, const QString& prompt,
                                        const QString& preset) {
    bool ok = false;
    const QString text =
        QInputDialog::getText(parent_, caption, forDisplay(prompt), QLineEdit::Normal, preset, &ok);
    if (!ok) return std::nullopt;
    return text;
}

QStringList QtDialogs::openFiles(const QString& title, const QString& filter, const QString& startFolder) {
    return QFileDialog::getOpenFileNames(parent_, title, startFolder, filter);
}

QString QtDialogs::openFile(const QString& title, const QString& filter, const QString& startFolder) {
    return QFileDialog::getOpenFileName(parent_, title, startFolder, filter);
}

QString QtDialogs::saveFile(const QString& title, const QString& filter, const QString& startFolder) {
    // Callers ask their own question about overwriting.
    return QFileDialog::getSaveFileName(parent_, title, startFolder, filter, nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

QString QtDialogs::chooseFolder(const QString& title, const QString& startFolder) {
    return QFileDialog::getExistingDirectory(parent_, title, startFolder);
}

bool QtDialogs::openUrl(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

}  // namespace desktop
