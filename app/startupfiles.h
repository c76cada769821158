// The files named on the desktop program's command line ("Open with" in a file manager passes
// them), which are added to the list on start as if they had been dropped on it.
#pragma once

#include <QString>
#include <QStringList>

namespace app {

// Each argument as an absolute, clean path: relative paths are taken from workingFolder, and
// file: URLs become their local paths. Empty arguments are dropped.
QStringList startupFiles(const QStringList& arguments, const QString& workingFolder);

}  // namespace app
