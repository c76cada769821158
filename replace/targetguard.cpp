#include "replace/targetguard.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "replace/paths.h"

namespace replace {

TargetGuard::TargetGuard(const std::vector<std::string>& sources) {
    sources_.reserve(sources.size());
    for (const auto& s : sources) sources_.insert(digest(identity(s)));
}

void TargetGuard::addSource(const std::string& source) {
    std::lock_guard<std::mutex> lock(mutex_);
    sources_.insert(digest(identity(source)));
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
std::string TargetGuard::identity(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec).lexically_normal();
    if (ec) return fs::path(path).lexically_normal().string();
    const std::string folder = absolute.parent_path().string();
    auto known = folders_.find(folder);
    if (known == folders_.end()) {
        fs::path resolved = fs::weakly_canonical(absolute.parent_path(), ec);
        known = folders_.emplace(folder, ec ? folder : resolved.string()).first;
    }
    return (fs::path(known->second) / absolute.filename()).string();
}

void TargetGuard::claim(const std::string& source, const std::string& target) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Digest self = digest(identity(source));
    const Digest dest = digest(identity(target));
    if (written_.count(dest) != 0) {
        throw std::runtime_error("Not saved: " + target +
                                 " was already written by this run from another workbook of the same name");
    }
    if (!(dest == self) && sources_.count(dest) != 0) {
        throw std::runtime_error("Not saved: " + target +
                                 " is another workbook in the list and would be overwritten");
    }
    written_.insert(dest);
}

}  // namespace replace
