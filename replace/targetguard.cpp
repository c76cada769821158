#include "replace/targetguard.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "replace/paths.h"

namespace replace {

TargetGuard::TargetGuard(const std::vector<std::string>& sources) {
    sources_.reserve(sources.size());
    for (const auto& s : sources) sources_.push_back(identity(s));
}

// The absolute, normalised path with links of existing folders resolved, so that two spellings
// of one file compare equal.
std::string TargetGuard::identity(const std::string& path) {
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    if (ec) return std::filesystem::path(path).lexically_normal().string();
    return canonical.string();
}

void TargetGuard::claim(const std::string& source, const std::string& target) {
    const std::string self = identity(source);
    const std::string dest = identity(target);
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(written_.begin(), written_.end(), dest) != written_.end()) {
        throw std::runtime_error("Not saved: " + target +
                                 " was already written by this run from another workbook of the same name");
    }
    if (dest != self && std::find(sources_.begin(), sources_.end(), dest) != sources_.end()) {
        throw std::runtime_error("Not saved: " + target +
                                 " is another workbook in the list and would be overwritten");
    }
    written_.push_back(dest);
}

}  // namespace replace
