/*
 * Decides whether results can go into a folder, and makes the folder on request. An existing
 * folder must pass the effective-ID access check and, with probing, must take a real temporary
 * file. A missing folder that may be made is judged by its nearest existing ancestor.
 * makeResultsFolder creates the folders, then repeats the full check with probing.
 */
#include "replace/resultsfolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace replace {

namespace {

namespace fs = std::filesystem;

// Whether this user may make entries in an existing folder (permissions, ACLs, a read-only mount).
bool takesNewEntries(const std::string& folder, int& err) {
    // AT_EACCESS uses the effective IDs; adding an entry needs write permission, and reaching it
    // needs search (X).
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return true;
    err = errno;
    return false;
}

// Whether a file can be made in the folder: one is made and removed again.
bool takesFiles(const std::string& folder, int& err) {
    std::string probe = folder + "/.vellumark-write-test-XXXXXX";
    // mkostemp fills in the XXXXXX of probe's buffer and creates the file exclusively, so the
    // unlink removes only the file made here.
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

}  // namespace

std::string ResultsFolderCheck::text() const {
    switch (kind) {
        case Usable:
            return {};
        case Missing:
            return "the results folder does not exist";
        case NotAFolder:
            return "the results folder is not a folder";
        case NotWritable:
            return "cannot write to the results folder: " + reason;
        case CannotMake:
            return "cannot create the results folder: " + reason;
        case Unusable:
            return "cannot use the results folder: " + reason;
    }
    return {};
}

ResultsFolderCheck checkResultsFolder(const std::string& folder, bool mayMake, bool mayProbe) {
    struct stat st {};
    if (!folder.empty() && ::stat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return {ResultsFolderCheck::NotAFolder, {}};
        int err = 0;
        if (!takesNewEntries(folder, err) || (mayProbe && !takesFiles(folder, err)))
            return {ResultsFolderCheck::NotWritable, std::strerror(err)};
        return {};
    }
    // Here the path is empty, or stat failed for a reason other than a missing component (say
    // EACCES): the answer is Missing without mayMake, otherwise Unusable with that reason.
    if (folder.empty() || (errno != ENOENT && errno != ENOTDIR)) {
        if (folder.empty() || !mayMake) return {ResultsFolderCheck::Missing, {}};
        return {ResultsFolderCheck::Unusable, std::strerror(errno)};
    }
    if (!mayMake) return {ResultsFolderCheck::Missing, {}};
    // The nearest folder that exists must take the new one.
    std::error_code ec;
    fs::path up = fs::absolute(folder, ec).lexically_normal();
    // Climbs to the nearest path stat accepts. Example: with out a plain file, out/a/b and out/a
    // fail and out succeeds, so the check below answers CannotMake with ENOTDIR's text.
    while (up.has_parent_path() && up != up.parent_path() && ::stat(up.c_str(), &st) != 0)
        up = up.parent_path();
    if (!S_ISDIR(st.st_mode)) return {ResultsFolderCheck::CannotMake, std::strerror(ENOTDIR)};
    int err = 0;
    if (!takesNewEntries(up.string(), err))
        return {ResultsFolderCheck::CannotMake, up.string() + ": " + std::strerror(err)};
    return {};
}

ResultsFolderCheck makeResultsFolder(const std::string& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return {ResultsFolderCheck::CannotMake, ec.message()};
    return checkResultsFolder(folder);
}

}  // namespace replace
