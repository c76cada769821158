// Start-up of the desktop program: where it finds the files that come with it, and the files
// named on its command line.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include "app/datafolder.h"
#include "app/form1.h"
#include "app/startupfiles.h"
#include "desktop/scripteddialogs.h"
#include "desktop/settingsstore.h"
#include "testservices.h"

TEST(DataFolder, BesideTheExecutableInTheBuildTreeAndInShareWhenInstalled) {
    QTemporaryDir root;
    QDir dir(root.path());
    ASSERT_TRUE(dir.mkpath("build/bin/Samples"));
    ASSERT_TRUE(dir.mkpath("usr/bin"));
    ASSERT_TRUE(dir.mkpath("usr/share/vellumark/Samples"));
    ASSERT_TRUE(dir.mkpath("lonely/bin"));

    EXPECT_EQ(app::dataFolder(root.filePath("build/bin")), root.filePath("build/bin"));
    EXPECT_EQ(app::dataFolder(root.filePath("usr/bin")), root.filePath("usr/share/vellumark"));
    // Without any data folder the program still looks beside itself (each file is optional).
    EXPECT_EQ(app::dataFolder(root.filePath("lonely/bin")), root.filePath("lonely/bin"));
}

TEST(StartupFiles, PathsAndUrlsBecomeAbsolutePaths) {
    const QStringList files = app::startupFiles(
        {"Budget.xlsx", "../other/./Old.xls", "/abs/Plan.xlsm", "file:///abs/with%20space.xlsx", ""},
        "/home/u/work");
    EXPECT_EQ(files, QStringList({"/home/u/work/Budget.xlsx", "/home/u/other/Old.xls", "/abs/Plan.xlsm",
                                  "/abs/with space.xlsx"}));
}

TEST(StartupFiles, JoinTheListAsADropWould) {
    // What main() does with them: files are listed, folders searched, then the extension check.
    QTemporaryDir work;
    QDir dir(work.path());
    ASSERT_TRUE(dir.mkpath("folder"));
    for (const char* name : {"a.xlsx", "folder/b.xls", "notes.txt"}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    TestServices services;
    services.dialogs.answers = {desktop::Answer::Yes};  // remove what is not a workbook
    services.desktopPath = work.path();
    desktop::ScriptedDialogs& dialogs = services.dialogs;
    app::Form1 form(services.services());
    ASSERT_TRUE(form.Form_Load());

    form.ListView1->filesDropped(app::startupFiles({"a.xlsx", "folder", "notes.txt"}, work.path()));
    QStringList rows;
    for (int i = 1; i <= form.fileList().count(); ++i) rows << form.fileList().text(i);
    EXPECT_EQ(rows, QStringList({dir.filePath("a.xlsx"), dir.filePath("folder/b.xls")}));
    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_TRUE(dialogs.messages()[0].contains(dir.filePath("notes.txt")));
}
