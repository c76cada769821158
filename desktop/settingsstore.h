// The per-user settings store: text values under application "Brantlowe", section "Vellumark".
// Read when needed, written when changed; nothing is cached.
#pragma once

#include <QMap>
#include <QString>

namespace desktop {

class SettingsStore {
  public:
    virtual ~SettingsStore() = default;
    // The stored text, or defaultValue when the key is absent. An empty stored text is returned
    // as it is. Throws std::runtime_error when the store cannot be read.
    virtual QString read(const QString& key, const QString& defaultValue) = 0;
    // Stores the text at once. Throws std::runtime_error when the store cannot be written.
    virtual void write(const QString& key, const QString& value) = 0;
};

// QSettings in INI format, user scope: ~/.config/Brantlowe.conf (the desktop's usual place for
// native settings on Linux), group "Vellumark".
class QtSettingsStore : public SettingsStore {
  public:
    QtSettingsStore();
    // A store in the given INI file (tests).
    explicit QtSettingsStore(const QString& iniFile);
    QString read(const QString& key, const QString& defaultValue) override;
    void write(const QString& key, const QString& value) override;

  private:
    QString file_;
};

// A store in memory, for tests. failWrites / failReads make every write / read throw.
class MemorySettingsStore : public SettingsStore {
  public:
    QMap<QString, QString> values;
    bool failWrites = false;
    bool failReads = false;
    QString read(const QString& key, const QString& defaultValue) override;
    void write(const QString& key, const QString& value) override;
};

// Where a file dialog opens: the folder the user last picked a file in with it, kept under key.
// Empty (the platform's choice) when nothing is stored or the store fails: a dialog still opens.
inline const QString kLastFilesFolderKey = QStringLiteral("LastFilesFolder");  // "Add Excel File(s)"
inline const QString kLastSetsFolderKey = QStringLiteral("LastSetsFolder");    // sets files, both ways
QString rememberedFolder(SettingsStore* store, const QString& key);
// Stores the folder of file under key; failures are passed over.
void rememberFolderOf(SettingsStore* store, const QString& key, const QString& file);

}  // namespace desktop
