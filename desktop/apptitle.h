// The product name and the application title every message box carries.
#pragma once

#include <QString>

namespace desktop {

inline const QString kProductName = QStringLiteral("Vellumark");

// Drops the last word until the text is at most 40 characters long. A name without a blank
// has no word to drop and is its own title.
QString SetAppTitle(const QString& productName);

// The title of every message and input box that names no caption of its own.
inline QString applicationTitle() {
    return SetAppTitle(kProductName);
}

}  // namespace desktop
