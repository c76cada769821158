// Small file steps shared by backups, the run journal and undo.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace replace {

// A free name beside path for a file made before it takes its real name: ".NAME.vellumark-TAG-xxxxxx"
// (not a name the writer's sweep of stale temporaries takes).
std::string siblingTemporary(const std::string& path, std::string_view tag);

// Flushes the entries of the folder that holds path (a new name, a rename) to disk; best effort.
void syncFolderOf(const std::string& path);

// Renames from to to unless to exists. False with errno set (EEXIST when it exists).
bool renameNoReplace(const std::string& from, const std::string& to);

// The SHA-256 of the regular file at path as 64 lowercase hexadecimal digits; none when no file
// is there (links are not followed). Throws std::runtime_error naming the file when it cannot be read.
std::optional<std::string> fileChecksum(const std::string& path);

}  // namespace replace
