/*
 * Finds out whether a spreadsheet program of one user is running by scanning the numeric process
 * folders under a /proc-style root. A process counts when its command name, or else its first
 * argument with any folder part cut off, is one of four names. Any "--headless" or "-headless"
 * argument rules the process out. IsExcelRunning applies this to "/proc" and the current user.
 */
#include "app/runningprobe.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QList>

namespace app {
namespace {

bool isSpreadsheetName(QString name) {
    // Lowering first lets "EXCEL.EXE" match "excel.exe".
    name = name.trimmed().toLower();
    // Wine shows a Windows program by its path with backslashes.
    const qsizetype cut = std::max(name.lastIndexOf('/'), name.lastIndexOf('\\'));
    if (cut >= 0) name = name.mid(cut + 1);
    return name == QLatin1String("soffice.bin") || name == QLatin1String("soffice") ||
           name == QLatin1String("gnumeric") || name == QLatin1String("excel.exe");
}

QByteArray readSmallFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // At most 64 KiB is read; a file that cannot be opened gives an empty array, which matches no
    // name.
    return file.read(64 * 1024);
}

}  // namespace

bool isSpreadsheetProcess(const QString& commandName, const QByteArray& commandLine) {
    const QList<QByteArray> args = commandLine.split('\0');
    for (const QByteArray& arg : args) {
        // The headless check comes before any name check, so it wins even when the name matches.
        if (arg == "--headless" || arg == "-headless") return false;
    }
    if (isSpreadsheetName(commandName)) return true;
    // The first argument is checked only when the command name did not match; an empty command
    // line gives no match.
    return !args.isEmpty() && isSpreadsheetName(QString::fromLocal8Bit(args.first()));
}

bool spreadsheetApplicationRunning(const QString& procRoot, uid_t uid) {
    const QDir root(procRoot);
    const QStringList entries = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        // Only numeric entries are processes; entries such as "self" are skipped.
        entry.toLongLong(&numeric);
        if (!numeric) continue;
        const QString folder = root.filePath(entry);
        struct stat st {};
        // A process that ended after the listing fails stat and is skipped, as is one owned by
        // another user.
        if (::stat(QFile::encodeName(folder).constData(), &st) != 0 || st.st_uid != uid) continue;
        const QString name = QString::fromLocal8Bit(readSmallFile(folder + "/comm"));
        const QByteArray commandLine = readSmallFile(folder + "/cmdline");
        if (isSpreadsheetProcess(name, commandLine)) return true;
    }
    return false;
}

bool IsExcelRunning() {
    return spreadsheetApplicationRunning(QStringLiteral("/proc"), ::getuid());
}

}  // namespace app
