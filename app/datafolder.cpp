#include "app/datafolder.h"

#include <QDir>
#include <QFileInfo>

namespace app {

QString dataFolder(const QString& executableFolder) {
    // VELLUMARK_DATA_FROM_BIN: the installed data folder relative to the installed program folder.
    const QString installed =
        QDir::cleanPath(executableFolder + QStringLiteral("/") + QStringLiteral(VELLUMARK_DATA_FROM_BIN));
    if (QFileInfo(installed).isDir()) return installed;
    return executableFolder;
}

}  // namespace app
