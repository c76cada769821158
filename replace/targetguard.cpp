#include "replace/targetguard.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "replace/errorreport.h"
#include "replace/paths.h"

namespace replace {

namespace {

std::string identityOf(const struct stat& st) {
    return "#" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// The identity of a path that names no file: its absolute, normalised form.
std::string pathIdentity(const std::string& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec).lexically_normal();
    return ec ? path : absolute.string();
}

}  // namespace

std::string FileIdentity(const std::string& path) {
    struct stat st {};
    if (!path.empty() && ::stat(path.c_str(), &st) == 0) return identityOf(st);
    return pathIdentity(path);
}

bool SameFile(const std::string& source, const std::string& target) {
    // The target first: in a fresh results folder it does not exist, and one look suffices.
    const std::string other = FileIdentity(target);
    return other.starts_with('#') && other == FileIdentity(source);
}

TargetGuard::TargetGuard(const std::vector<std::string>& sources, bool allowInPlace)
    : allowInPlace_(allowInPlace) {
    sources_.reserve(2 * sources.size());
    for (const auto& s : sources) addLocked(s);
}

bool TargetGuard::addSource(const std::string& source) {
    std::lock_guard<std::mutex> lock(mutex_);
    return addLocked(source);
}

bool TargetGuard::addLocked(const std::string& source) {
    return addIdentities(FileIdentity(source), identity(source), source, nullptr);
}

// Both keys: the identity finds a link or a hard link to a listed file; the resolved path finds
// a file listed again after an earlier row rewrote it (a new file under the old name).
bool TargetGuard::addIdentities(const std::string& file, const std::string& resolved, const std::string& name,
                                std::string* earlier) {
    const auto index = static_cast<std::uint32_t>(nameEnds_.size());
    const auto byFile = sources_.emplace(digest("file " + file), index);
    const auto byPath = sources_.emplace(digest("path " + resolved), index);
    if (byFile.second && byPath.second) {
        names_ += name;
        nameEnds_.push_back(names_.size());
        return true;
    }
    // Both keys stay: the new one still stands for the first name.
    if (byFile.second) byFile.first->second = byPath.first->second;
    if (byPath.second) byPath.first->second = byFile.first->second;
    if (earlier) {
        const std::uint32_t first = (byFile.second ? byPath.first : byFile.first)->second;
        const std::size_t begin = first == 0 ? 0 : nameEnds_[first - 1];
        *earlier = names_.substr(begin, nameEnds_[first] - begin);
    }
    return false;
}

TargetGuard::Identities TargetGuard::identify(const std::string& path) {
    Identities ids;
    ids.path = path;
    // One look at the entry serves both identities unless it is a link.
    struct stat st {};
    const bool exists = !path.empty() && ::lstat(path.c_str(), &st) == 0;
    const bool link = exists && S_ISLNK(st.st_mode);
    ids.file = !exists ? pathIdentity(path) : link ? FileIdentity(path) : identityOf(st);
    ids.resolved = identity(path, link);
    return ids;
}

void TargetGuard::addListedAhead(const Identities& source) {
    std::lock_guard<std::mutex> lock(mutex_);
    ahead_.insert(digest("file " + source.file));
    ahead_.insert(digest("path " + source.resolved));
}

bool TargetGuard::addSource(const Identities& source, std::string* earlier) {
    std::lock_guard<std::mutex> lock(mutex_);
    return addIdentities(source.file, source.resolved, source.path, earlier);
}

// Two independent 64-bit hashes (FNV-1a and a multiply-rotate mix) of the identity.
TargetGuard::Digest TargetGuard::digest(const std::string& identity) {
    std::uint64_t a = 0xcbf29ce484222325ull;
    std::uint64_t b = 0x2545F4914F6CDD1Dull ^ identity.size();
    for (unsigned char c : identity) {
        a = (a ^ c) * 0x100000001b3ull;
        b = (b + c) * 0xff51afd7ed558ccdull;
        b ^= b >> 29;
    }
    return {a, b};
}

// The absolute, normalised path with links of existing folders resolved, so that two spellings
// of one file compare equal. Resolving a folder costs a system call per component, and a batch
// has few folders, so each folder is resolved once.
std::string TargetGuard::identity(const std::string& path, std::optional<bool> isLink) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec).lexically_normal();
    if (ec) return fs::path(path).lexically_normal().string();
    const std::string folder = absolute.parent_path().string();
    std::string resolvedFolder;
    {
        std::lock_guard<std::mutex> lock(foldersMutex_);
        auto known = folders_.find(folder);
        if (known != folders_.end()) resolvedFolder = known->second;
    }
    if (resolvedFolder.empty()) {
        fs::path resolved = fs::weakly_canonical(absolute.parent_path(), ec);
        resolvedFolder = ec ? folder : resolved.string();
        std::lock_guard<std::mutex> lock(foldersMutex_);
        folders_.emplace(folder, resolvedFolder);
    }
    const fs::path full = fs::path(resolvedFolder) / absolute.filename();
    // A link to a file stands for the file it leads to.
    if (isLink ? *isLink : fs::is_symlink(full, ec)) {
        fs::path resolved = fs::weakly_canonical(full, ec);
        if (!ec) return resolved.string();
    }
    return full.string();
}

TargetGuard& TargetGuard::passingAll() {
    static TargetGuard* const guard = [] {
        auto* g = new TargetGuard({});
        g->enabled_ = false;
        return g;
    }();
    return *guard;
}

void TargetGuard::claim(const std::string& source, const std::string& target) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    claimLocked({source, FileIdentity(source), {}}, {target, FileIdentity(target), identity(target)});
}

void TargetGuard::claim(const Identities& source, const Identities& target) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    claimLocked(source, target);
}

std::string TargetGuard::nameAt(std::uint32_t index) const {
    if (index >= nameEnds_.size()) return {};
    const std::size_t begin = index == 0 ? 0 : nameEnds_[index - 1];
    return names_.substr(begin, nameEnds_[index] - begin);
}

std::string ClashText(const std::string& target, const std::string& earlier) {
    return "Not saved: " + target + " is already the result of " +
           (earlier.empty() ? std::string("another workbook") : earlier) +
           ", a workbook of the same name earlier in the list";
}

void TargetGuard::claimLocked(const Identities& source, const Identities& target) {
    const Digest dest = digest(target.resolved);
    if (auto earlier = written_.find(dest); earlier != written_.end()) {
        throw NamedFailure(FileNameFromPath(target.path), ClashText(target.path, nameAt(earlier->second)));
    }
    // The workbook itself: the same file, or, while it does not exist, the same path.
    const bool itself = (source.file.starts_with('#') && source.file == target.file) ||
                        (!source.resolved.empty() && source.resolved == target.resolved);
    if (itself) {
        if (!allowInPlace_) {
            throw NamedFailure(
                FileNameFromPath(target.path),
                "Not saved: " + target.path + " is the workbook itself; its original would be replaced");
        }
    } else if (sources_.count(digest("path " + target.resolved)) != 0 ||
               sources_.count(digest("file " + target.file)) != 0 ||
               ahead_.count(digest("path " + target.resolved)) != 0 ||
               ahead_.count(digest("file " + target.file)) != 0) {
        throw NamedFailure(
            FileNameFromPath(target.path),
            "Not saved: " + target.path + " is another workbook in the list and would be overwritten");
    }
    std::uint32_t index = std::numeric_limits<std::uint32_t>::max();
    auto known = source.resolved.empty() ? sources_.end() : sources_.find(digest("path " + source.resolved));
    if (known == sources_.end()) known = sources_.find(digest("file " + source.file));
    if (known != sources_.end()) index = known->second;
    written_.emplace(dest, index);
}

}  // namespace replace
