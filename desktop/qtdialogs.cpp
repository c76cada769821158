/*
 * Implements Dialogs with Qt widgets, each box opened over parent_. makeBox and the inline boxes
 * share forDisplay, which turns the program's CR and LF line ends into Qt newlines. They also
 * share fitToTitleAndScreen, which widens a box for its caption and moves an over-tall text into a
 * scrolling view. message, choose, input and password wait for the user; messageLater returns at
 * once and answers through a callback. The file, folder and address calls go straight to
 * QFileDialog and QDesktopServices.
 */
#include "desktop/qtdialogs.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

namespace desktop {

QString QtDialogs::forDisplay(const QString& text) {
    QString out = text;
    // CR LF pairs are replaced before lone CRs; the other order would turn "a\r\nb" into "a\n\nb",
    // with an empty line between.
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QChar('\r'), QChar('\n'));
    return out;
}

void QtDialogs::fitToTitleAndScreen(QMessageBox& box, const QString& caption) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    // Both are found through the layout Qt builds and the label's qt_msgbox_label name; without
    // either, the box is left as it is.
    if (!grid || !label) return;
    const QScreen* screen = box.screen() ? box.screen() : QGuiApplication::primaryScreen();
    // Without any screen, a 1024 by 768 area is assumed.
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);

    // The title bar shows the caption beside its own buttons: keep the box wide enough for both.
    const int titleWidth =
        std::min(box.fontMetrics().horizontalAdvance(caption) + 160, area.width() * 9 / 10);
    // The width is the caption's advance plus 160 pixels for the title bar's buttons, capped at
    // nine tenths of the screen, e.g. 1728 on a 1920-wide screen. A zero-height spacer in a new
    // row spanning all columns makes this the box's least width.
    grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(),
                  0, 1, grid->columnCount());

    // A text taller than half the screen (a long list of file names) would push the buttons off
    // it: its tallest paragraph goes into a scrollable view, the other paragraphs stay above and
    // below it.
    const QString text = label->text();
    const int lineHeight = box.fontMetrics().lineSpacing();
    // Text whose line count times line height is at most half the screen stays as it is. For
    // example, with 16-pixel lines and 1080 pixels available, 33 lines (528) stay and 34 lines
    // (544) go on.
    if ((text.count('\n') + 1) * lineHeight <= area.height() / 2) return;
    QStringList paragraphs = text.split(QStringLiteral("\n\n"));
    qsizetype tallest = 0;
    for (qsizetype i = 1; i < paragraphs.size(); ++i) {
        // The strict comparison keeps the earliest of several paragraphs with equally many line
        // breaks.
        if (paragraphs[i].count('\n') > paragraphs[tallest].count('\n')) tallest = i;
    }
    auto* holder = new QWidget(&box);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    // The paragraphs before and after the tallest are rejoined with the blank lines that the split
    // removed.
    const QString head = paragraphs.mid(0, tallest).join(QStringLiteral("\n\n"));
    const QString tail = paragraphs.mid(tallest + 1).join(QStringLiteral("\n\n"));
    if (!head.isEmpty()) column->addWidget(new QLabel(head, holder));
    auto* view = new QPlainTextEdit(paragraphs[tallest], holder);
    view->setObjectName(QStringLiteral("vellumark_msgbox_list"));
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    // One third of the screen height, below the half that triggered this, leaving room for the
    // buttons and the other paragraphs.
    view->setFixedHeight(area.height() / 3);
    column->addWidget(view);
    if (!tail.isEmpty()) column->addWidget(new QLabel(tail, holder));
    int row = 0, col = 0, rowSpan = 0, colSpan = 0;
    // The holder takes the label's own cell and span; the label is hidden rather than removed, so
    // it keeps its text.
    grid->getItemPosition(grid->indexOf(label), &row, &col, &rowSpan, &colSpan);
    label->hide();
    grid->addWidget(holder, row, col, rowSpan, colSpan);
}

QMessageBox* QtDialogs::makeBox(const QString& caption, const QString& text, Buttons buttons, Icon icon) {
    const bool yesNo = buttons != Buttons::Ok;
    auto* box = new QMessageBox(icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon, caption,
                                forDisplay(text),
                                yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, parent_);
    // Plain text keeps markup-like characters in names from being read as rich text.
    box->setTextFormat(Qt::PlainText);
    box->setDefaultButton(buttons == Buttons::YesNo            ? QMessageBox::Yes
                          : buttons == Buttons::YesNoDefaultNo ? QMessageBox::No
                                                               : QMessageBox::Ok);
    // Escape and closing a Yes/No box give No; an Ok box keeps Qt's own handling.
    if (yesNo) box->setEscapeButton(QMessageBox::No);
    fitToTitleAndScreen(*box, caption);
    return box;
}

namespace {

Answer answerOf(Buttons buttons, int result) {
    // An Ok box answers Ok however it was closed.
    if (buttons == Buttons::Ok) return Answer::Ok;
    return result == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

}  // namespace

Answer QtDialogs::message(const QString& caption, const QString& text, Buttons buttons, Icon icon) {
    // The box is deleted when the call returns, after exec.
    const std::unique_ptr<QMessageBox> box(makeBox(caption, text, buttons, icon));
    return answerOf(buttons, box->exec());
}

void QtDialogs::messageLater(const QString& caption, const QString& text, Buttons buttons, Icon icon,
                             std::function<void(Answer)> answered) {
    QMessageBox* box = makeBox(caption, text, buttons, icon);
    // Not modal: the work under way goes on while the box waits for the user (it stays above
    // its owner, the main window).
    box->setWindowModality(Qt::NonModal);
    // The box deletes itself once closed. The lambda's context object is the box, so the
    // connection and the moved callback go with it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [buttons, answered = std::move(answered)](int result) {
        if (answered) answered(answerOf(buttons, result));
    });
    box->show();
}

bool QtDialogs::messageWithCheck(const QString& caption, const QString& text, Icon icon,
                                 const QString& checkText) {
    QMessageBox box(icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon, caption,
                    forDisplay(text), QMessageBox::Ok, parent_);
    box.setTextFormat(Qt::PlainText);
    // The check box is owned by the box and is read after exec, while the box still exists.
    auto* check = new QCheckBox(checkText, &box);
    box.setCheckBox(check);
    fitToTitleAndScreen(box, caption);
    box.exec();
    return check->isChecked();
}

int QtDialogs::choose(const QString& caption, const QString& text, const QStringList& buttons,
                      int defaultButton, int cancelButton, Icon icon) {
    QMessageBox box(icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon, caption,
                    forDisplay(text), QMessageBox::NoButton, parent_);
    box.setTextFormat(Qt::PlainText);
    QList<QAbstractButton*> made;
    for (int i = 0; i < buttons.size(); ++i) {
        // The roles only place the buttons as the platform does; the answer is their index.
        const auto role = i == cancelButton ? QMessageBox::RejectRole : QMessageBox::AcceptRole;
        made << box.addButton(buttons[i], role);
    }
    // Indexes outside the list, such as -1, leave Qt's defaults in place.
    if (defaultButton >= 0 && defaultButton < made.size())
        box.setDefaultButton(qobject_cast<QPushButton*>(made[defaultButton]));
    if (cancelButton >= 0 && cancelButton < made.size()) box.setEscapeButton(made[cancelButton]);
    fitToTitleAndScreen(box, caption);
    box.exec();
    // A box closed without any of these buttons gives no clicked button; indexOf then returns -1,
    // and the answer is cancelButton.
    const int pressed = static_cast<int>(made.indexOf(box.clickedButton()));
    return pressed >= 0 ? pressed : cancelButton;
}

std::optional<QString> QtDialogs::input(const QString& caption, const QString& prompt, const QString& preset,
                                        const QString& placeholder) {
    QInputDialog dialog(parent_);
    dialog.setWindowTitle(caption);
    dialog.setLabelText(forDisplay(prompt));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextValue(preset);
    // When the dialog's line edit is found, the placeholder is set on it; otherwise none is shown.
    if (auto* field = dialog.findChild<QLineEdit*>()) field->setPlaceholderText(placeholder);
    // Any close other than OK counts as cancel.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.textValue();
}

std::optional<PasswordReply> QtDialogs::password(const QString& caption, const QString& prompt,
                                                 bool forRemaining) {
    QDialog dialog(parent_);
    dialog.setWindowTitle(caption);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(forDisplay(prompt), &dialog));
    auto* field = new QLineEdit(&dialog);
    field->setEchoMode(QLineEdit::Password);
    layout->addWidget(field);
    auto* remaining = new QCheckBox(QStringLiteral("&Use this password for the rest of the run"), &dialog);
    remaining->setChecked(forRemaining);
    layout->addWidget(remaining);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    // Skip rejects the dialog. Skip all is placed apart through its destructive role and also
    // rejects, after noting the choice.
    buttons->addButton(QStringLiteral("&Skip"), QDialogButtonBox::RejectRole);
    QPushButton* skipAll = buttons->addButton(QStringLiteral("Skip &all protected workbooks"),
                                              QDialogButtonBox::DestructiveRole);
    // Captured by reference and read after exec, it tells Skip all from Skip, since both reject.
    bool skippingAll = false;
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(skipAll, &QPushButton::clicked, &dialog, [&] {
        skippingAll = true;
        dialog.reject();
    });
    // An empty password is no try: OK waits for one.
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    // OK starts disabled because the field starts empty.
    ok->setEnabled(false);
    QObject::connect(field, &QLineEdit::textChanged, ok,
                     [ok](const QString& text) { ok->setEnabled(!text.isEmpty()); });
    layout->addWidget(buttons);
    field->setFocus();
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // Read before clear() below, so the typed text is kept.
    PasswordReply reply{field->text(), remaining->isChecked()};
    // The field's own copy goes with the dialog; ours goes to the caller only on OK.
    field->clear();
    // Skip all takes precedence over the rejection: the copy is overwritten with zeros, and a
    // reply with no password, the tick box's state and skipAll is returned.
    if (skippingAll) {
        reply.password.fill(QChar(0));
        return PasswordReply{QString(), remaining->isChecked(), true};
    }
    // Skip, Escape or closing the dialog give nothing.
    if (!accepted) return std::nullopt;
    return reply;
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
