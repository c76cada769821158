#include "replace/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "replace/fsops.h"

namespace replace {
namespace {

namespace fs = std::filesystem;

// The highest N of the numbered backups "NAME.~N~" of path; 0 when it has none.
unsigned long highestNumber(const std::string& path) {
    const fs::path p(path);
    const std::string prefix = p.filename().string() + ".~";
    unsigned long highest = 0;
    std::error_code ec;
    const fs::path folder = p.has_parent_path() ? p.parent_path() : fs::path(".");
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < prefix.size() + 2 || name.compare(0, prefix.size(), prefix) != 0 ||
            name.back() != '~')
            continue;
        const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 1);
        if (digits.empty() || digits.size() > 9 || digits[0] == '0' ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        highest = std::max(highest, std::stoul(digits));
    }
    return highest;
}

std::string numberedName(const std::string& path, unsigned long n) {
    return path + ".~" + std::to_string(n) + "~";
}

bool linksRefused(int err) {
    return err == EPERM || err == EOPNOTSUPP || err == EMLINK || err == EXDEV || err == ENOSYS;
}

// Copies the open file src into the new file at dest with src's permissions, times and owner.
// Returns 0, or the errno of what failed (dest is removed then).
int copyFile(int src, const struct stat& st, const std::string& dest) {
    const int out = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) return errno;
    int err = 0;
    for (;;) {
        const ssize_t n = ::copy_file_range(src, nullptr, out, nullptr, 1 << 30, 0);
        if (n > 0) continue;
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            err = errno;
            break;
        }
        // No copy in the kernel here: by hand, from where it stopped.
        char buffer[1 << 16];
        for (;;) {
            const ssize_t r = ::read(src, buffer, sizeof buffer);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                if (r < 0) err = errno;
                break;
            }
            for (ssize_t done = 0; done < r && err == 0;) {
                const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(r - done));
                if (w < 0 && errno != EINTR) err = errno;
                if (w > 0) done += w;
            }
            if (err != 0) break;
        }
        break;
    }
    if (err == 0) {
        // The owner first: changing it clears set-user-ID bits, which are not carried over anyway.
        // A user may not give a file away; the copy then stays theirs.
        if (::fchown(out, st.st_uid, st.st_gid) != 0 &&
            ::fchown(out, static_cast<uid_t>(-1), st.st_gid) != 0) {
        }
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::fchmod(out, st.st_mode & 0777) != 0 || ::futimens(out, times) != 0 || ::fsync(out) != 0)
            err = errno;
    }
    if (::close(out) != 0 && err == 0) err = errno;
    if (err != 0) ::unlink(dest.c_str());
    return err;
}

std::string reason(int err, const std::string& backup) {
    const std::string name = fs::path(backup).filename().string();
    if (err == ENOSPC || err == EDQUOT)
        return "no space for its backup " + name + " (" + std::strerror(err) + ")";
    return "cannot make its backup " + name + ": " + std::strerror(err);
}

}  // namespace

std::optional<BackupStyle> parseBackupStyle(std::string_view word) {
    if (word == "simple" || word == "never") return BackupStyle::Simple;
    if (word == "numbered" || word == "t") return BackupStyle::Numbered;
    if (word == "existing" || word == "nil") return BackupStyle::Existing;
    if (word == "none" || word == "off") return BackupStyle::None;
    return std::nullopt;
}

std::string backupStyleName(BackupStyle style) {
    switch (style) {
        case BackupStyle::Simple:
            return "simple";
        case BackupStyle::Numbered:
            return "numbered";
        case BackupStyle::Existing:
            return "existing";
        case BackupStyle::None:
            break;
    }
    return "none";
}

namespace {

// The next backup name of path; numbered tells whether it is a numbered one.
std::string nextName(const std::string& path, const BackupPolicy& policy, bool& numbered) {
    numbered = false;
    const std::string simple = path + (policy.suffix.empty() ? std::string("~") : policy.suffix);
    switch (policy.style) {
        case BackupStyle::None:
            return {};
        case BackupStyle::Simple:
            return simple;
        case BackupStyle::Numbered:
        case BackupStyle::Existing: {
            const unsigned long highest = highestNumber(path);
            if (policy.style == BackupStyle::Existing && highest == 0) return simple;
            numbered = true;
            return numberedName(path, highest + 1);
        }
    }
    return {};
}

}  // namespace

std::string backupName(const std::string& path, const BackupPolicy& policy) {
    bool numbered = false;
    return nextName(path, policy, numbered);
}

std::string makeBackup(const std::string& path, const BackupPolicy& policy) {
    const std::string fileName = fs::path(path).filename().string();
    const int src = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    if (src < 0 || ::fstat(src, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = src < 0 ? errno : EINVAL;
        if (src >= 0) ::close(src);
        throw BackupError("cannot make its backup: " + std::string(std::strerror(err)));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{src};

    for (int attempt = 0; attempt < 100; ++attempt) {
        bool numbered = false;
        const std::string name = nextName(path, policy, numbered);
        if (name.empty()) throw BackupError("no backup style chosen");
        // Made under a temporary name first, so the backup's name only ever shows a whole file.
        const std::string temp = siblingTemporary(path, "bak");
        int err = 0;
        if (!policy.linkWhenPossible || ::link(path.c_str(), temp.c_str()) != 0) {
            err = policy.linkWhenPossible ? errno : EPERM;
            if (linksRefused(err)) err = copyFile(src, st, temp);
        }
        if (err == EEXIST) continue;
        if (err != 0) throw BackupError(reason(err, name));
        // A simple backup takes the place of an older one; a numbered one never does.
        if (numbered ? ::link(temp.c_str(), name.c_str()) == 0 : ::rename(temp.c_str(), name.c_str()) == 0) {
            if (numbered) ::unlink(temp.c_str());
            syncFolderOf(name);
            return name;
        }
        err = errno;
        ::unlink(temp.c_str());
        if (err == EEXIST) continue;  // another writer took that number meanwhile
        throw BackupError(reason(err, name));
    }
    throw BackupError("cannot make its backup: no free backup name beside " + fileName);
}

}  // namespace replace
