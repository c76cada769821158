/*
 * Turns command-line arguments into absolute, cleaned paths, taking relative ones from the working
 * folder.
 */
#include "app/startupfiles.h"

#include <QDir>
#include <QUrl>

namespace app {

QStringList startupFiles(const QStringList& arguments, const QString& workingFolder) {
    QStringList files;
    const QDir base(workingFolder);
    for (const QString& argument : arguments) {
        if (argument.isEmpty()) continue;
        QString path = argument;
        if (argument.startsWith(QStringLiteral("file:"))) {
            const QUrl url(argument);
            // A file: URL that is not local stays as the raw argument and is then resolved like a
            // relative path.
            if (url.isLocalFile()) path = url.toLocalFile();
        }
        files.append(QDir::cleanPath(base.absoluteFilePath(path)));
    }
    return files;
}

}  // namespace app
