/*
 * Checks the results folder before a batch. An existing path must be a folder that this user can
 * add entries to. A missing one is created with its parents; in a dry run, only its nearest
 * existing ancestor is checked.
 */
#include "cli/resultsfolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace cli {

namespace {

namespace fs = std::filesystem;

// Whether new entries can be made in an existing folder by this user.
std::string writable(const std::string& folder) {
    // AT_EACCESS tests the effective user; both W_OK and X_OK are needed to create entries.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return std::string("cannot write to the results folder: ") + std::strerror(errno);
    return {};
}

}  // namespace

std::string prepareResultsFolder(const std::string& folder, bool dryRun) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return "the results folder is not a folder";
        return writable(folder);
    }
    // ENOENT and ENOTDIR mean the path is missing; any other failure stops here.
    if (errno != ENOENT && errno != ENOTDIR)
        return std::string("cannot use the results folder: ") + std::strerror(errno);
    if (dryRun) {
        // The nearest folder that exists must take the new one.
        fs::path up = fs::absolute(folder).lexically_normal();
        // Climbs until a path exists, e.g. from /data/out/x to /data/out to /data; it stops at the
        // root, whose parent is itself.
        while (up.has_parent_path() && up != up.parent_path() && ::stat(up.c_str(), &st) != 0)
            up = up.parent_path();
        if (!S_ISDIR(st.st_mode))
            return "cannot create the results folder: " + up.string() + " is not a folder";
        if (::faccessat(AT_FDCWD, up.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
            return "cannot create the results folder: " + up.string() + ": " + std::strerror(errno);
        return {};
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return "cannot create the results folder: " + ec.message();
    return writable(folder);
}

}  // namespace cli
