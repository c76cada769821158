/*
 * Reads and writes text settings under one INI group. Each call opens a fresh QSettings on the
 * file, so nothing is held between calls and every write is synced at once. The memory store keeps
 * the same contract, with switches that make it throw. The two folder helpers wrap any store for
 * file dialogs: a failure becomes an empty folder or a skipped write, so a dialog still opens.
 */
#include "desktop/settingsstore.h"

#include <QFileInfo>

#include <QSettings>
#include <stdexcept>

namespace desktop {
namespace {

const char* const kGroup = "Vellumark";

}  // namespace

// Only the file name that QSettings would use for native format and user scope is kept. Every
// access then opens that path in INI format.
QtSettingsStore::QtSettingsStore()
    : file_(QSettings(QSettings::NativeFormat, QSettings::UserScope, "Brantlowe").fileName()) {}

QtSettingsStore::QtSettingsStore(const QString& iniFile) : file_(iniFile) {}

QString QtSettingsStore::read(const QString& key, const QString& defaultValue) {
    QSettings settings(file_, QSettings::IniFormat);
    // Only a format error throws here. With an access error, reading goes on with whatever
    // QSettings loaded, so the key can fall back to defaultValue.
    if (settings.status() == QSettings::FormatError) {
        throw std::runtime_error("The settings file " + file_.toStdString() + " cannot be read");
    }
    settings.beginGroup(kGroup);
    // contains is checked first so that a stored empty text comes back empty rather than as
    // defaultValue.
    if (!settings.contains(key)) return defaultValue;
    return settings.value(key).toString();
}

void QtSettingsStore::write(const QString& key, const QString& value) {
    QSettings settings(file_, QSettings::IniFormat);
    // A file that could not be read is not written over (its other keys would be lost); say
    // what actually went wrong.
    if (settings.status() == QSettings::AccessError) {
        throw std::runtime_error("The settings file " + file_.toStdString() + " could not be read");
    }
    if (settings.status() == QSettings::FormatError) {
        throw std::runtime_error("The settings file " + file_.toStdString() +
                                 " could not be read: it is not a settings file");
    }
    settings.beginGroup(kGroup);
    settings.setValue(key, value);
    settings.endGroup();
    // sync writes the file now, and the status it leaves is what decides whether the write is
    // reported as failed.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        throw std::runtime_error("The settings file " + file_.toStdString() + " cannot be written");
    }
}

QString MemorySettingsStore::read(const QString& key, const QString& defaultValue) {
    if (failReads) throw std::runtime_error("The settings store cannot be read");
    // The same contains rule as the INI store applies: a stored empty text is returned as it is.
    return values.contains(key) ? values.value(key) : defaultValue;
}

void MemorySettingsStore::write(const QString& key, const QString& value) {
    if (failWrites) throw std::runtime_error("The settings store cannot be written");
    values.insert(key, value);
}

QString rememberedFolder(SettingsStore* store, const QString& key) {
    if (!store) return {};
    try {
        return store->read(key, QString());
    } catch (...) {
        return {};
    }
}

void rememberFolderOf(SettingsStore* store, const QString& key, const QString& file) {
    if (!store || file.isEmpty()) return;
    try {
        // The absolute folder of the file is stored: "/srv/books/q1.xlsx" gives "/srv/books", and
        // a relative name is resolved against the current directory.
        store->write(key, QFileInfo(file).absolutePath());
    } catch (...) {
    }
}

}  // namespace desktop
