// Protected workbooks in a desktop run: the password dialog's texts and flow (a wrong password
// asks again, Skip passes the workbook over, a password ticked for the remaining workbooks is
// tried first), and a preview asks the same way.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "app/form1.h"
#include "app/replacementrun.h"
#include "desktop/qtdialogs.h"
#include "desktop/scripteddialogs.h"
#include "desktop/settingsstore.h"
#include "testservices.h"

namespace {

const QString kTitle = QStringLiteral("Vellumark");
const QString kAgilePassword = QStringLiteral("Grüße-2024");
const QString kStandardPassword = QStringLiteral("Secret-1");

QString fixture(const QString& name) {
    return QStringLiteral(VELLUMARK_FIXTURES "/crypto/") + name;
}

struct PasswordRun {
    desktop::ScriptedDialogs dialogs;
    filelist::VectorFileList list;
    replace::SetList sets;
    replace::RunTally tally;
    QTemporaryDir out;
    QString results = out.path();

    void run(bool preview = false) {
        app::RunInputs in;
        in.list = &list;
        in.resultsFolder = [this] { return results; };
        in.tab = [] { return 0; };
        in.findText = [] { return QStringLiteral("Budget"); };
        in.replaceText = [] { return QStringLiteral("Forecast"); };
        in.sets = &sets;
        in.matchCase = [] { return true; };
        app::RunDisplay display;
        display.setBusy = [](bool) {};
        display.setProgressValue = [](double) {};
        display.setProgressText = [](const QString&) {};
        display.yield = [] {};
        app::RunServices services;
        services.dialogs = &dialogs;
        services.isExcelRunning = [] { return false; };
        services.title = kTitle;
        services.observer = &tally;
        preview ? app::Preview_Click(in, display, services) : app::PushButton7_Click(in, display, services);
    }

    QStringList passwordCalls() const {
        QStringList calls;
        for (const auto& c : dialogs.calls) {
            if (c.kind == "password") calls << c.caption + "|" + c.text + "|" + c.preset;
        }
        return calls;
    }
};

TEST(PasswordDialog, WrongAsksAgainSkipPassesOverTheRestTryTheRememberedOne) {
    PasswordRun r;
    r.list.rows = {fixture("agile.xlsx"), fixture("standard.xlsx"), fixture("plain.xlsx")};
    r.dialogs.passwordReplies = {desktop::PasswordReply{"wrong", true},
                                 desktop::PasswordReply{kAgilePassword, true}, std::nullopt};
    r.run();
    EXPECT_EQ(
        r.passwordCalls(),
        (QStringList{"Vellumark|Password for agile.xlsx:|1",
                     "Vellumark|The password is not right for agile.xlsx.\r\n\r\nPassword for agile.xlsx:|1",
                     // The remembered password was tried on standard.xlsx first, silently.
                     "Vellumark|Password for standard.xlsx:|1"}));
    // Skip is no failure: no error box, the workbook passed over (the closing box counts it),
    // nothing written for it.
    EXPECT_EQ(r.dialogs.messages(), QStringList{app::doneText(3, 0, 1)});
    EXPECT_EQ(r.tally.saved, 2);
    EXPECT_EQ(r.tally.passedOver, 1);
    EXPECT_EQ(r.tally.failed, 0);
    EXPECT_EQ(QDir(r.out.path()).entryList(QDir::Files), (QStringList{"agile.xlsx", "plain.xlsx"}));
}

TEST(PasswordDialog, UntickedPasswordIsNotTriedOnTheNextWorkbook) {
    PasswordRun r;
    QFile::copy(fixture("agile.xlsx"), r.out.filePath("second.xlsx"));
    r.list.rows = {fixture("agile.xlsx"), r.out.filePath("second.xlsx")};
    QDir(r.out.path()).mkdir("results");
    r.results = r.out.filePath("results");
    r.dialogs.passwordReplies = {desktop::PasswordReply{kAgilePassword, false}, std::nullopt};
    r.run(/*preview=*/true);
    EXPECT_EQ(r.passwordCalls(),
              (QStringList{"Vellumark|Password for agile.xlsx:|1", "Vellumark|Password for second.xlsx:|0"}));
    // A preview writes nothing.
    EXPECT_TRUE(QDir(r.results).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(r.tally.passedOver, 1);
}

// An empty password is no try: the dialog comes again with its own prompt, and the next wrong
// password is still the first. "Skip all protected workbooks" passes this workbook and every later
// protected one over without asking; unprotected ones are still processed.
TEST(PasswordDialog, EmptyPasswordAskedAgainAndSkipAllAsksNoMore) {
    PasswordRun r;
    QFile::copy(fixture("standard.xlsx"), r.out.filePath("third.xlsx"));
    QDir(r.out.path()).mkdir("results");
    r.results = r.out.filePath("results");
    r.list.rows = {fixture("agile.xlsx"), fixture("standard.xlsx"), fixture("plain.xlsx"),
                   r.out.filePath("third.xlsx")};
    desktop::PasswordReply skipAll{QString(), false, true};
    r.dialogs.passwordReplies = {desktop::PasswordReply{"", false},
                                 desktop::PasswordReply{kAgilePassword, false}, skipAll};
    r.run();
    EXPECT_EQ(
        r.passwordCalls(),
        (QStringList{"Vellumark|Password for agile.xlsx:|1",
                     "Vellumark|No password was typed for agile.xlsx.\r\n\r\nPassword for agile.xlsx:|0",
                     "Vellumark|Password for standard.xlsx:|0"}));
    EXPECT_EQ(r.tally.saved, 2);
    EXPECT_EQ(r.tally.passedOver, 2);
    EXPECT_EQ(r.tally.failed, 0);
    EXPECT_EQ(QDir(r.results).entryList(QDir::Files), (QStringList{"agile.xlsx", "plain.xlsx"}));
}

// The run's own passwords dialog offers the choices by these words.
TEST(PasswordDialog, DialogOffersRestOfRunAndSkipAll) {
    desktop::QtDialogs dialogs;
    std::optional<desktop::PasswordReply> reply;
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        QStringList texts;
        for (auto* b : dialog->findChildren<QAbstractButton*>()) texts << b->text().remove('&');
        EXPECT_TRUE(texts.contains("Use this password for the rest of the run"))
            << texts.join('|').toStdString();
        EXPECT_TRUE(texts.contains("Skip all protected workbooks")) << texts.join('|').toStdString();
        auto* field = dialog->findChild<QLineEdit*>();
        auto* box = dialog->findChild<QDialogButtonBox*>();
        QPushButton* ok = box->button(QDialogButtonBox::Ok);
        EXPECT_FALSE(ok->isEnabled()) << "nothing typed yet";
        field->setText("typed");
        EXPECT_TRUE(ok->isEnabled());
        for (auto* b : dialog->findChildren<QPushButton*>())
            if (b->text().remove('&') == "Skip all protected workbooks") b->click();
    });
    reply = dialogs.password("Vellumark", "Password for a.xlsx:", true);
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->skipAll);
    EXPECT_TRUE(reply->password.isEmpty());
}

// A whole window run that asks for passwords, with the settings in their real INI file: what the
// window stores (the ticked options, the tab) is there, the passwords are not, in no encoding.
TEST(PasswordDialog, PasswordsNeverReachTheSettingsFile) {
    TestServices w;
    QTemporaryDir home;
    const QString iniFile = home.filePath("Brantlowe.conf");
    desktop::QtSettingsStore store(iniFile);
    app::Form1Services services = w.services();
    services.settings = &store;
    w.desktopPath = home.path();
    app::Form1 f(services);
    ASSERT_TRUE(f.Form_Load());
    QDir(home.path()).mkdir("out");
    f.fileList().append(fixture("agile.xlsx"));
    f.fileList().append(fixture("standard.xlsx"));
    f.Text1->setText("Budget");
    f.Text2->setText("Forecast");
    f.Text3->setText(home.filePath("out") + "/");
    f.Check4->click();
    w.dialogs.passwordReplies = {desktop::PasswordReply{"wrong", true},
                                 desktop::PasswordReply{kAgilePassword, true},
                                 desktop::PasswordReply{kStandardPassword, true}};
    f.PushButton7->click();
    f.TabControl1->setCurrentIndex(1);
    f.close();

    EXPECT_EQ(QDir(home.filePath("out")).entryList(QDir::Files),
              (QStringList{"agile.xlsx", "standard.xlsx"}));
    QFile ini(iniFile);
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray stored = ini.readAll();
    EXPECT_TRUE(stored.contains("TabSel")) << stored.toStdString();
    for (const QString& password : {kAgilePassword, kStandardPassword, QStringLiteral("wrong")}) {
        for (const QByteArray& form : {password.toUtf8(), password.toLatin1(), password.right(5).toUtf8()}) {
            EXPECT_FALSE(stored.contains(form)) << form.toStdString() << " in\n" << stored.toStdString();
        }
    }
    // Nor in any text the window showed.
    for (const auto& call : w.dialogs.calls) {
        EXPECT_FALSE(call.text.contains(kAgilePassword) || call.text.contains(kStandardPassword))
            << call.text.toStdString();
    }
}

}  // namespace
