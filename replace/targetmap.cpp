/*
 * Maps a workbook to its result path inside the results folder and refuses any result that would
 * land outside it. The constructor resolves the results folder once, following links, and
 * normalises the optional base. relativeTarget() is the one place that chooses between base,
 * found-under folder and bare file name, so target() and makeFolders() always agree on the path.
 * target() only checks the folders that already exist, while makeFolders() walks the same folders
 * and creates the missing ones.
 */
#include "replace/targetmap.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "replace/errorreport.h"
#include "replace/paths.h"

namespace replace {
namespace fs = std::filesystem;

namespace {

// Absolute and lexically normal, without a trailing separator.
fs::path normalFolder(const std::string& folder) {
    std::error_code ec;
    fs::path p = fs::absolute(folder, ec).lexically_normal();
    // lexically_normal keeps a trailing separator as an empty file name ("a/b/" stays "a/b/");
    // dropping it gives "a/b", so lexically_relative in inside() compares like with like. A bare
    // root has no relative path and is kept.
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
}

bool inside(const fs::path& path, const fs::path& folder) {
    const fs::path rel = path.lexically_relative(folder);
    // An empty result means the paths cannot be related. For example, /r/x/a.xlsx against /r gives
    // x/a.xlsx and is inside, while /q/a.xlsx gives ../q/a.xlsx and is not. A path equal to the
    // folder gives "." and counts as inside.
    return !rel.empty() && *rel.begin() != "..";
}

bool climbs(const fs::path& rel) {
    for (const auto& part : rel) {
        // Any ".." part counts, not only a leading one, and so does an absolute path.
        if (part == "..") return true;
    }
    return rel.is_absolute();
}

}  // namespace

TargetMapper::TargetMapper(std::string resultsFolder, bool keepTree, std::string base)
    : resultsFolder_(std::move(resultsFolder)), keepTree_(keepTree) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(fs::absolute(resultsFolder_, ec), ec);
    // When resolving fails, the lexical form still gives refuseLinkOut a folder to compare
    // against.
    resolvedResults_ = ec ? normalFolder(resultsFolder_).string() : resolved.string();
    if (!base.empty()) base_ = normalFolder(base).string();
}

// A link in the results folder is fine while it leads to a place inside it. (A link at the
// result's own place is replaced, not followed, but one that leads out shows something is amiss.)
void TargetMapper::refuseLinkOut(const std::string& path) const {
    std::error_code ec;
    if (!fs::is_symlink(path, ec)) return;
    fs::path to = fs::read_symlink(path, ec);
    // A relative link is read from the link's own folder, not from the working directory.
    if (to.is_relative()) to = fs::path(path).parent_path() / to;
    to = fs::weakly_canonical(fs::absolute(to), ec);
    // A link whose destination cannot be resolved is refused as well.
    if (ec || !inside(to, resolvedResults_)) {
        throw std::runtime_error("Not saved: " + path + " is a link to " + to.string() +
                                 ", outside the results folder");
    }
}

std::string TargetMapper::target(const ResultSource& source) const {
    if (!keepTree_) {
        std::string target = TargetPath(resultsFolder_, source.path);
        // In flat mode there are no folders to walk, but a link at the result is still checked.
        refuseLinkOut(target);
        return target;
    }
    const fs::path rel = relativeTarget(source);
    // With no list given, walkFolders stops at the first missing folder, so target() never creates
    // anything.
    walkFolders(rel, nullptr);
    const std::string target = FixPathBackslashes((fs::path(resultsFolder_) / rel).string());
    refuseLinkOut(target);
    return target;
}

fs::path TargetMapper::relativeTarget(const ResultSource& source) const {
    fs::path rel;
    if (!base_.empty()) {
        const fs::path path = normalFolder(source.path);
        if (!inside(path, base_)) {
            throw std::runtime_error("Not saved: the workbook is outside --base " + base_ +
                                     ", so its place inside the results folder is unknown");
        }
        rel = path.lexically_relative(base_);
    } else if (!source.folder.empty()) {
        // For example, /w/in/sub/a.xlsx found under /w/in gives sub/a.xlsx.
        rel = normalFolder(source.path).lexically_relative(normalFolder(source.folder));
    } else {
        rel = FileNameFromPath(source.path);
    }
    // An empty result comes from paths that lexically_relative cannot relate.
    if (rel.empty() || climbs(rel)) {
        throw std::runtime_error("Not saved: its result path " + rel.string() +
                                 " would climb out of the results folder");
    }
    return rel;
}

std::vector<std::string> TargetMapper::makeFolders(const ResultSource& source) const {
    std::vector<std::string> created;
    if (keepTree_) walkFolders(relativeTarget(source), &created);
    return created;
}

// Enters (or creates) each folder of the result path, refusing a link that leads elsewhere.
void TargetMapper::walkFolders(const fs::path& rel, std::vector<std::string>* created) const {
    fs::path folder = resultsFolder_;
    for (const auto& part : rel.parent_path()) {
        folder /= part;
        struct stat st {};
        // lstat, not stat, so a link standing as a folder is seen as a link and checked rather
        // than silently followed.
        if (::lstat(folder.c_str(), &st) != 0) {
            if (!created) return;  // the rest is made when the result is saved
            if (::mkdir(folder.c_str(), 0777) == 0) {
                created->push_back(folder.string());
            } else if (errno != EEXIST) {
                throw std::runtime_error("Not saved: cannot create the folder " + folder.string() + ": " +
                                         std::strerror(errno));
            }
            // The new lstat learns what now stands there, since it may be a link or a file rather
            // than the folder just made.
            if (::lstat(folder.c_str(), &st) != 0) {
                throw std::runtime_error("Not saved: cannot create the folder " + folder.string() + ": " +
                                         std::strerror(errno));
            }
        }
        if (S_ISLNK(st.st_mode)) {
            refuseLinkOut(folder.string());
        } else if (!S_ISDIR(st.st_mode)) {
            throw std::runtime_error("Not saved: " + folder.string() + " is in the way and is not a folder");
        }
    }
}

}  // namespace replace
