// Whether a desktop spreadsheet application of the current user is running: LibreOffice
// (soffice.bin), Gnumeric, or Excel under Wine. Headless LibreOffice converters do not count.
#pragma once

#include <sys/types.h>
#include <QString>

namespace app {

// Looks through procRoot (normally "/proc") at the processes owned by uid.
bool spreadsheetApplicationRunning(const QString& procRoot, uid_t uid);

// The same for the current user on this machine.
bool IsExcelRunning();

// True when a process of that command name and command line is a desktop spreadsheet
// application. commandLine holds the arguments separated by NUL characters, as /proc gives it.
bool isSpreadsheetProcess(const QString& commandName, const QByteArray& commandLine);

}  // namespace app
