/*
 * String helpers for the run's paths: doubled separators are collapsed, a leading "~" is expanded,
 * and a result's path is the results folder joined with the source's file name.
 */
#include "replace/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace replace {
namespace {

// Copies each character and, after a separator followed by another, skips the second: "a///b"
// gives "a//b", since the third separator starts a new pair.
std::string collapsePairs(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        out.push_back(text[i]);
        if (text[i] == kSeparator && i + 1 < text.size() && text[i + 1] == kSeparator) ++i;
    }
    return out;
}

}  // namespace

std::string FixPathBackslashes(const std::string& path) {
    std::size_t lead = 0;
    while (lead < path.size() && path[lead] == kSeparator) ++lead;
    // With fewer than two leading separators there is no network start to keep; otherwise the
    // whole leading run becomes exactly two, so "////x" gives "//x".
    if (lead < 2) return collapsePairs(path);
    return std::string(2, kSeparator) + collapsePairs(path.substr(lead));
}

std::string FileNameFromPath(const std::string& path) {
    std::size_t at = path.find_last_of(kSeparator);
    return at == std::string::npos ? path : path.substr(at + 1);
}

bool FolderExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ExpandHome(const std::string& path) {
    if (path != "~" && !path.starts_with("~/")) return path;
    const char* home = std::getenv("HOME");
    // An unset or empty HOME falls back to the user's password entry; with neither, the path is
    // returned untouched.
    if (!home || !*home) {
        const passwd* user = ::getpwuid(::getuid());
        home = user ? user->pw_dir : nullptr;
    }
    if (!home || !*home) return path;
    return std::string(home) + path.substr(1);
}

std::string TargetPath(const std::string& resultsFolder, const std::string& sourcePath) {
    return FixPathBackslashes(resultsFolder + kSeparator + FileNameFromPath(sourcePath));
}

}  // namespace replace
