#include "replace/targetguard.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>

#include "replace/paths.h"

namespace replace {

// An existing file's identity starts with "#", a path's with "/".
std::string FileIdentity(const std::string& path) {
    namespace fs = std::filesystem;
    struct stat st {};
    if (!path.empty() && ::stat(path.c_str(), &st) == 0) {
        return "#" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    }
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec).lexically_normal();
    if (ec) return fs::path(path).lexically_normal().string();
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.string() : resolved.string();
}

TargetGuard::TargetGuard(const std::vector<std::string>& sources, const std::string& resultsFolder,
                         bool allowInPlace) {
    rows_.resize(sources.size());
    // Identity of every listed file -> its first row.
    std::map<std::string, std::size_t> firstRow;
    std::vector<std::string> ids(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        ids[i] = FileIdentity(sources[i]);
        auto [at, inserted] = firstRow.emplace(ids[i], i);
        rows_[i].repeat = !inserted;
    }
    std::set<std::string> written;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        Row& row = rows_[i];
        row.target = TargetPath(resultsFolder, sources[i]);
        if (row.repeat) continue;
        const std::string dest = FileIdentity(row.target);
        // Only a file that exists has an original to lose.
        row.inPlace = dest == ids[i] && ids[i].starts_with('#');
        if (row.inPlace) {
            ++inPlaceCount_;
            if (!allowInPlace) {
                row.refusal =
                    "Not saved: " + row.target + " is the workbook itself; its original would be replaced";
                continue;
            }
        } else if (firstRow.count(dest) != 0) {
            row.refusal =
                "Not saved: " + row.target + " is another workbook in the list and would be overwritten";
            continue;
        }
        if (!written.insert(dest).second) {
            row.refusal = "Not saved: " + row.target +
                          " was already written by this run from another workbook of the same name";
        }
    }
}

void TargetGuard::claim(std::size_t index) const {
    const Row& row = rows_.at(index);
    if (!row.refusal.empty()) throw std::runtime_error(row.refusal);
}

}  // namespace replace
