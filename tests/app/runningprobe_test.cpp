// Which running processes count as a desktop spreadsheet application.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/runningprobe.h"

namespace {

// A command line as /proc gives it: the arguments, each ended by NUL.
QByteArray args(std::initializer_list<const char*> list) {
    QByteArray out;
    for (const char* a : list) {
        out.append(a);
        out.append('\0');
    }
    return out;
}

struct Process {
    const char* comm;
    QByteArray cmdline;  // NUL-separated
    bool counts;
};

// comm is the short process name and cmdline the full arguments: a headless conversion and a
// script whose name merely resembles an office program do not count, while an executable run under
// a wrapper process counts by its first argument.
TEST(RunningProbe, RecognisesDesktopSpreadsheetApplications) {
    const std::vector<Process> cases = {
        {"soffice.bin", args({"/usr/lib/libreoffice/program/soffice.bin", "--calc"}), true},
        {"soffice.bin",
         args({"/usr/lib/libreoffice/program/soffice.bin", "--headless", "--convert-to", "xlsx"}), false},
        {"gnumeric", args({"gnumeric", "book.xlsx"}), true},
        {"EXCEL.EXE", args({"C:\\Program Files\\Microsoft Office\\Office16\\EXCEL.EXE"}), true},
        {"wine64-preload", args({"C:\\Office\\EXCEL.EXE", "/e"}), true},
        {"bash", args({"bash"}), false},
        {"python3", args({"python3", "soffice.py"}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comm);
        EXPECT_EQ(app::isSpreadsheetProcess(QString::fromLatin1(c.comm), c.cmdline), c.counts);
    }
}

// A fake process tree: only entries named by a process number are looked at, so "self" is ignored
// even with a matching name.
TEST(RunningProbe, LooksOnlyAtTheUsersProcesses) {
    QTemporaryDir proc;
    ASSERT_TRUE(proc.isValid());
    auto add = [&](const QString& pid, const QByteArray& comm, const QByteArray& cmdline) {
        QDir(proc.path()).mkdir(pid);
        QFile c(proc.path() + "/" + pid + "/comm");
        ASSERT_TRUE(c.open(QIODevice::WriteOnly));
        c.write(comm + "\n");
        QFile l(proc.path() + "/" + pid + "/cmdline");
        ASSERT_TRUE(l.open(QIODevice::WriteOnly));
        l.write(cmdline);
    };
    add("17", "bash", args({"bash"}));
    add("self", "gnumeric", args({"gnumeric"}));  // not a process number
    EXPECT_FALSE(app::spreadsheetApplicationRunning(proc.path(), ::getuid()));
    add("4242", "gnumeric", args({"gnumeric"}));
    EXPECT_TRUE(app::spreadsheetApplicationRunning(proc.path(), ::getuid()));
    // The entries belong to the current user, so asking with another user id must find nothing.
    EXPECT_FALSE(app::spreadsheetApplicationRunning(proc.path(), ::getuid() + 1));
}

}  // namespace
