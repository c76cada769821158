// Backups of the files a run replaces, named as GNU tools name them: "Book.xlsx~" (simple) or
// "Book.xlsx.~3~" (numbered), in the same folder as the file.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace replace {

enum class BackupStyle {
    None,      // no backup is kept
    Simple,    // FILE + suffix; a later backup of the same file takes its place
    Numbered,  // FILE.~N~, N one more than the highest number already there
    Existing,  // numbered when FILE already has numbered backups, simple otherwise
};

struct BackupPolicy {
    BackupStyle style = BackupStyle::None;
    std::string suffix = "~";  // of simple backups
    // A backup is a hard link to the original where the file system allows one: it takes no
    // space and keeps owner, permissions and times by nature. False makes every backup a copy,
    // as on file systems without links.
    bool linkWhenPossible = true;
};

// "simple", "numbered", "existing" and the GNU synonyms ("never" and "t" for numbered, "nil" for
// existing); none for any other word.
std::optional<BackupStyle> parseBackupStyle(std::string_view word);
// The word parseBackupStyle takes for style ("none" for None).
std::string backupStyleName(BackupStyle style);

// Why a backup could not be made; its text names the file and says why (no space, no rights).
class BackupError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The name the next backup of path takes under policy (style None: empty).
std::string backupName(const std::string& path, const BackupPolicy& policy);

// Keeps the existing regular file at path as its backup and returns the backup's path: a hard
// link when possible, otherwise a copy with the original's permissions, times and (as far as the
// user may set them) owner. A simple backup that exists is replaced atomically. Throws
// BackupError when no backup can be made; nothing is left behind then.
std::string makeBackup(const std::string& path, const BackupPolicy& policy);

}  // namespace replace
