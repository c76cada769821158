/*
 * Provides the POSIX directory lister, the file tests, listing-pattern matching and the
 * breadth-first folder walk. The lister sorts each folder's entries by lessForListing, so every
 * listing and walk sees the same order. ListFilesInFolder filters one folder's entries by a
 * pattern or a rule. GetSubDirectories2016 collects one level of sub-folders, recurses on them,
 * then appends them. The walk reports unexpected failures through Steps, calls yield at each
 * folder, and stops once the stop callback answers true.
 */
#include "replace/folderwalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "replace/filerules.h"
#include "replace/paths.h"
#include "replace/tags.h"
#include "replace/targetguard.h"
#include "spreadsheet/text/ascii.h"
#include "spreadsheet/text/encoding.h"

namespace filelist {
namespace {

constexpr char kSep = replace::kSeparator;

using spreadsheet::text::decodeUtf8Strict;

// reason holds the system's words alone, and what adds the path, as in "Permission denied: /a/b".
// EACCES and EPERM become PermissionDenied, ENOENT and ENOTDIR become NotFound, and the walk drops
// folders of those two kinds.
FolderError errorFromErrno(int err, const std::string& path) {
    const std::string reason = std::strerror(err);
    const std::string what = reason + ": " + path;
    if (err == EACCES || err == EPERM) return FolderError(FolderError::Kind::PermissionDenied, what, reason);
    if (err == ENOENT || err == ENOTDIR) return FolderError(FolderError::Kind::NotFound, what, reason);
    return FolderError(FolderError::Kind::Other, what, reason);
}

// Names in the order the desktop's own listing shows them: letters without regard to case, ties
// by their bytes so the order is always the same.
bool lessForListing(const std::string& a, const std::string& b) {
    // "apple" sorts before "Book", because "apple" < "book" once both are lowered. "A.xlsx" and
    // "a.xlsx" lower alike, so their bytes decide and "A" (65) comes first.
    const std::string la = spreadsheet::text::asciiLowered(a), lb = spreadsheet::text::asciiLowered(b);
    return la != lb ? la < lb : a < b;
}

// star keeps the position of the last "*" and mark the name position where it began matching. On a
// mismatch the star takes one more character and matching restarts after it, so no recursion is
// needed.
bool wildcardMatch(const std::u32string& p, const std::u32string& n) {
    std::size_t pi = 0, ni = 0, star = std::u32string::npos, mark = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == U'?' || p[pi] == n[ni])) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == U'*') {
            star = pi++;
            mark = ni;
        } else if (star != std::u32string::npos) {
            pi = star + 1;
            ni = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == U'*') ++pi;
    return pi == p.size();
}

std::u32string folded(const std::string& text) {
    std::u32string cps;
    // A name that is not valid UTF-8 is compared byte by byte, each byte becoming one code point.
    // Case folding then makes "É" and "é" equal.
    if (!decodeUtf8Strict(text, cps)) {
        cps.clear();
        for (unsigned char c : text) cps.push_back(c);  // compare the bytes as they are
    }
    for (auto& c : cps) c = static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
    return cps;
}

}  // namespace

std::vector<std::string> PosixDirectoryLister::entries(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) throw errorFromErrno(errno, folder);
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error, so errno is cleared before each call
    // and only a nonzero errno after the loop counts as a failure.
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
        errno = 0;
    }
    int err = errno;
    ::closedir(dir);
    // The folder is closed before the throw, so a failed read does not leak the handle.
    if (err != 0) throw errorFromErrno(err, folder);
    std::sort(names.begin(), names.end(), lessForListing);
    return names;
}

bool PosixDirectoryLister::isFolder(const std::string& path) {
    return replace::FolderExists(path);
}

bool PosixDirectoryLister::isLink(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == kSep) p.pop_back();
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) throw errorFromErrno(errno, path);
    return S_ISLNK(st.st_mode);
}

bool PosixDirectoryLister::isExistingFile(const std::string& path) {
    return IsExistingFile(path);
}

DirectoryLister& defaultLister() {
    // One lister for the whole program, built on its first use.
    static PosixDirectoryLister lister;
    return lister;
}

bool IsExistingFile(const std::string& path) {
    if (path.empty()) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Non-blocking, so that a pipe put in place after the test cannot hang the program.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // The open object is checked again, because the path may have been replaced between stat and
    // open. A file that cannot be opened for reading gives false.
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool HasBadCharacters(const std::string& name) {
    std::u32string cps;
    if (!decodeUtf8Strict(name, cps)) return true;
    // A tab (9), a character from 127 to 159, or "?" anywhere in the name refuses it.
    return std::any_of(cps.begin(), cps.end(),
                       [](char32_t c) { return c < 32 || (c >= 127 && c <= 159) || c == U'?'; });
}

bool MatchesPattern(const std::string& pattern, const std::string& name) {
    std::u32string n = folded(name);
    if (wildcardMatch(folded(pattern), n)) return true;
    // For "*.*" and "README" the first match fails because there is no dot, but "*" matches.
    if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0) {
        return wildcardMatch(folded(pattern.substr(0, pattern.size() - 2)), n);
    }
    return false;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    // "/a/" with "b" and "/a" with "b" both give "/a/b"; an empty folder gives "/b".
    if (!folder.empty() && folder.back() == kSep) return folder + name;
    return folder + kSep + name;
}

namespace {

// The names of folder's files for which takes() answers true (see ListFilesInFolder).
std::vector<std::string> listFiles(const std::string& folder,
                                   const std::function<bool(const std::string&)>& takes,
                                   DirectoryLister& lister, std::vector<std::string>* unreadable) {
    std::string dir = folder;
    // A trailing separator is added so that dir + n forms each entry's path.
    if (dir.empty() || dir.back() != kSep) dir.push_back(kSep);
    std::vector<std::string> names;
    std::vector<std::string> all;
    try {
        all = lister.entries(dir);
    } catch (const FolderError&) {
        return names;  // a folder that cannot be read lists nothing, as a missing one does
    }
    for (const auto& n : all) {
        if (!takes(n)) continue;
        // Entries that are not existing files go to unreadable, unless they are folders, which are
        // passed over silently.
        if (lister.isExistingFile(dir + n)) {
            names.push_back(n);
        } else if (unreadable && !lister.isFolder(dir + n)) {
            unreadable->push_back(n);
        }
    }
    return names;
}

}  // namespace

std::vector<std::string> ListFilesInFolder(const std::string& folder, const std::string& pattern,
                                           DirectoryLister& lister, std::vector<std::string>* unreadable) {
    // The decode only tests validity; scratch is reused for every name.
    std::u32string scratch;
    return listFiles(
        folder,
        [&](const std::string& n) { return decodeUtf8Strict(n, scratch) && MatchesPattern(pattern, n); },
        lister, unreadable);
}

std::vector<std::string> ListFilesInFolder(const std::string& folder, const FileRule& rule,
                                           DirectoryLister& lister, std::vector<std::string>* unreadable) {
    return listFiles(
        folder, [&](const std::string& n) { return rule.takes(n); }, lister, unreadable);
}

void FolderWalk::passOver(const std::string& folder) {
    // An empty or non-folder path clears the identity, and passedOver then always answers false.
    passOver_ = folder.empty() || !lister_.isFolder(folder) ? std::string() : replace::FileIdentity(folder);
}

bool FolderWalk::passedOver(const std::string& folder) const {
    return !passOver_.empty() && replace::FileIdentity(folder) == passOver_;
}

bool FolderWalk::isRoot(const std::string& folder) const {
    // "/" and "//" are roots, and an empty path is not.
    return !folder.empty() && std::all_of(folder.begin(), folder.end(), [](char c) { return c == kSep; });
}

// Entered: the root, or any folder that is not a symbolic link.
bool FolderWalk::passesAttributeTest(const std::string& folder) {
    return isRoot(folder) || !lister_.isLink(folder);
}

void FolderWalk::GetSubDirectories2016(std::vector<std::string>& folders, bool recurse) {
    replace::Steps s(reporter_, replace::tags::kGetSubDirectories2016);
    std::vector<std::string> found;
    // Found collects this level's sub-folders, each ending in the separator.
    s.at(100, [&] { found.clear(); });

    // Once the first folder of this pass is entered, a failure ends the work on the current
    // folder without a message; a folder that cannot be read or no longer exists is dropped.
    bool skipRule = false;
    std::size_t i = 0;
    while (s.when(102, [&] { return i < folders.size(); })) {
        // when() answers true when its condition throws, so the index is tested again before it is
        // used.
        if (i >= folders.size() || stopped_) break;
        const std::string d = folders[i];
        bool removed = false;
        try {
            // After the first folder passes steps 104 to 110, the same tests run outside Steps.
            // Their failures then reach the catch below without a report.
            if (skipRule) {
                if (!lister_.isFolder(d)) {
                    ++i;
                    continue;
                }
                yield();
                if (!passesAttributeTest(d)) {
                    ++i;
                    continue;
                }
            } else {
                // A path that is no longer a folder is skipped but left in the list.
                if (!s.value<bool>(
                        104, [&] { return lister_.isFolder(d); }, false)) {
                    ++i;
                    continue;
                }
                s.at(106, [&] { yield(); });
                // A failing link test makes when() answer true, so the folder is skipped.
                if (s.when(108, [&] { return !passesAttributeTest(d); })) {
                    ++i;
                    continue;
                }
                s.at(110, [&] { skipRule = true; });
            }
            // Sub-folders, in the listing's order. Links to folders are collected here and left
            // out when the next level is tested and merged.
            for (const auto& n : lister_.entries(d)) {
                yield();
                if (stopped_) break;
                // d already ends in the separator, so d + n is the sub-folder's path.
                if (n == "." || n == ".." || (rule_ ? !rule_->entersFolder(n) : HasBadCharacters(n)))
                    continue;
                if (lister_.isFolder(d + n) && !passedOver(d + n)) found.push_back(d + n + kSep);
            }
        } catch (const FolderError& e) {
            // PermissionDenied and NotFound remove the folder. If it sat at or before i, the next
            // folder shifts into i, so i is not advanced: in [A,B,C], a failing B leaves C at
            // index 1. Sub-folders found before the failure stay in found.
            if (e.kind() != FolderError::Kind::Other) {
                auto at = std::find(folders.begin(), folders.end(), d);
                if (at != folders.end()) {
                    if (static_cast<std::size_t>(at - folders.begin()) <= i) removed = true;
                    folders.erase(at);
                }
            }
        } catch (...) {
            // passed over like any other failure under the skip rule
        }
        if (!removed) ++i;
    }

    // When stopped, this level's found sub-folders are not appended.
    if (stopped_) return;
    if (s.when(114, [&] { return recurse && !found.empty(); })) {
        // found serves as the folder list of the next level, so deeper folders are appended to it
        // before it is merged. For root R with sub-folders A and B, and A1 inside A, found becomes
        // [A/,B/,A/A1/] and folders becomes [R/,A/,B/,A/A1/].
        GetSubDirectories2016(found, true);
    }

    for (std::size_t k = 0; !stopped_ && s.when(116, [&] { return k < found.size(); }) && k < found.size();
         ++k) {
        const std::string& g = found[k];
        if (s.value<bool>(
                118, [&] { return lister_.isFolder(g); }, false)) {
            s.at(120, [&] { yield(); });
            // The link test is applied again before merging, and a test that fails lets the folder
            // be appended.
            if (s.when(122, [&] { return passesAttributeTest(g); })) {
                s.at(124, [&] { folders.push_back(g); });
            }
        }
    }
}

}  // namespace filelist
