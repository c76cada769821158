#include "replace/resultorigin.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

namespace replace {

namespace {

namespace fs = std::filesystem;

bool noAttributes(int err) {
    return err == ENOTSUP || err == EOPNOTSUPP || err == EPERM || err == EACCES;
}

fs::path folderOf(const std::string& result) {
    fs::path folder = fs::path(result).parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

// The index of a folder: file name -> source, one "NAME\tSOURCE" line each (tabs and line breaks
// in either escaped as \t, \n and \\).
std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char c = text[++i];
            out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::map<std::string, std::string> readIndex(const fs::path& index) {
    std::map<std::string, std::string> entries;
    const int fd = ::open(index.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return entries;
    std::string text;
    char chunk[8192];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos) entries[unescape(line.substr(0, tab))] = unescape(line.substr(tab + 1));
        at = end + 1;
    }
    return entries;
}

// An exclusive lock of a folder's index, which is replaced by rename: once locked, the file is
// checked to be the index still, or the lock is taken again on the new one. Opened for writing,
// which some network file systems need for an exclusive lock. fd() < 0: no lock could be taken.
class IndexLock {
  public:
    explicit IndexLock(const fs::path& folder) {
        const fs::path index = folder / kOriginIndex;
        for (int attempt = 0; attempt < 100; ++attempt) {
            fd_ = ::open(index.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (fd_ < 0) return;
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
            struct stat locked {
            }, named{};
            if (::fstat(fd_, &locked) == 0 && ::stat(index.c_str(), &named) == 0 &&
                locked.st_ino == named.st_ino && locked.st_dev == named.st_dev)
                return;
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~IndexLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    IndexLock(const IndexLock&) = delete;
    IndexLock& operator=(const IndexLock&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

// The folder whose index the calling thread holds locked as its claim (see claimResult), so that
// the record made under the claim does not wait for itself.
thread_local const fs::path* claimedIndex = nullptr;

// Rewrites the index with name -> source under an exclusive lock of the index itself, through a
// new file renamed into place, so a reader sees the old index or the new one.
std::string writeIndexEntry(const fs::path& folder, const std::string& name, const std::string& source) {
    const fs::path index = folder / kOriginIndex;
    std::optional<IndexLock> lock;
    if (!claimedIndex || *claimedIndex != folder) {
        lock.emplace(folder);
        if (lock->fd() < 0) return std::string("cannot record the result's source: ") + std::strerror(errno);
    }
    std::map<std::string, std::string> entries = readIndex(index);
    entries[name] = source;
    std::string text;
    for (const auto& [n, s] : entries) text += escape(n) + "\t" + escape(s) + "\n";
    const fs::path fresh = folder / (std::string(kOriginIndex) + ".new");
    std::string problem;
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::fsync(fd) != 0 || ::rename(fresh.c_str(), index.c_str()) != 0) {
        problem = std::string("cannot record the result's source: ") + std::strerror(errno);
        ::unlink(fresh.c_str());
    }
    if (fd >= 0) ::close(fd);
    return problem;
}

// The claim of a result's folder: the folder itself locked, or its index where a folder cannot be
// locked.
struct FolderClaim {
    int fd = -1;
    std::optional<IndexLock> index;
    fs::path folder;
    ~FolderClaim() {
        if (fd >= 0) ::close(fd);
        if (index && claimedIndex == &folder) claimedIndex = nullptr;
    }
};

}  // namespace

std::string originName(const std::string& source) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(source, ec).lexically_normal();
    if (ec) return source;
    const fs::path folder = fs::weakly_canonical(absolute.parent_path(), ec);
    return ec ? absolute.string() : (folder / absolute.filename()).string();
}

std::optional<std::string> recordedOrigin(const std::string& result) {
    char value[4096];
    const ssize_t n = ::lgetxattr(result.c_str(), kOriginAttribute, value, sizeof value);
    if (n >= 0) return std::string(value, static_cast<std::size_t>(n));
    if (errno == ENODATA) {
        // No attribute here; the index speaks for files of a folder without attributes.
    } else if (!noAttributes(errno)) {
        return std::nullopt;
    }
    const auto entries = readIndex(folderOf(result) / kOriginIndex);
    const auto found = entries.find(fs::path(result).filename().string());
    if (found == entries.end()) return std::nullopt;
    return found->second;
}

std::string recordOrigin(const std::string& result, const std::string& source) {
    if (::lsetxattr(result.c_str(), kOriginAttribute, source.data(), source.size(), 0) == 0) return {};
    if (!noAttributes(errno))
        return std::string("cannot record the result's source: ") + std::strerror(errno);
    return writeIndexEntry(folderOf(result), fs::path(result).filename().string(), source);
}

std::shared_ptr<void> claimResult(const std::string& result) {
    auto claim = std::make_shared<FolderClaim>();
    claim->folder = folderOf(result);
    claim->fd = ::open(claim->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (claim->fd >= 0) {
        int locked;
        while ((locked = ::flock(claim->fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (locked == 0) return claim;
        ::close(claim->fd);
        claim->fd = -1;
    }
    claim->index.emplace(claim->folder);
    if (claim->index->fd() >= 0 && !claimedIndex) claimedIndex = &claim->folder;
    return claim;
}

std::shared_ptr<const spreadsheet::SaveRules> originRules(const std::string& source) {
    auto rules = std::make_shared<spreadsheet::SaveRules>();
    const std::string own = originName(source);
    rules->attribute = kOriginAttribute;
    rules->value = own;
    rules->claim = claimResult;
    rules->mayReplace = [source](const std::string& path) { return originClash(path, source, "saved"); };
    rules->placed = [own](const std::string& path) { return recordOrigin(path, own); };
    return rules;
}

std::string originClash(const std::string& result, const std::string& source, const std::string& verb) {
    struct stat st {};
    if (::lstat(result.c_str(), &st) != 0) return {};
    const std::optional<std::string> origin = recordedOrigin(result);
    const std::string own = originName(source);
    if (!origin || *origin == own) return {};
    return "Not " + verb + ": " + result + " is the result of " + *origin + ", not of " + own;
}

}  // namespace replace
