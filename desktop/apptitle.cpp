/*
 * Shortens a product name to a title by cutting words from its end at blanks.
 */
#include "desktop/apptitle.h"

namespace desktop {

QString SetAppTitle(const QString& productName) {
    QString title = productName;
    if (!title.contains(' ')) return title;
    do {
        qsizetype blank = title.lastIndexOf(' ');
        if (blank < 0) break;
        title = title.left(blank);
    } while (title.size() > 40);
    return title;
}

}  // namespace desktop
