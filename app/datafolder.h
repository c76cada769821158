// Where the files that come with the program lie (Samples/, HAND-M.CUR, drag.ico).
#pragma once

#include <QString>

namespace app {

// The data folder of a program whose executable lies in executableFolder: the installed data
// folder (../share/vellumark beside bin/) when it is there, otherwise executableFolder itself, as
// in the build tree. No trailing separator.
QString dataFolder(const QString& executableFolder);

}  // namespace app
