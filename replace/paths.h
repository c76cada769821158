// Path helpers of the replacement run. The platform separator plays the role of the backslash.
#pragma once

#include <string>

namespace replace {

inline constexpr char kSeparator = '/';

// Every pair of adjacent separators becomes one, pairs taken left to right without overlap;
// a leading run of two or more separators becomes exactly two (a network path keeps its start).
std::string FixPathBackslashes(const std::string& path);

// The text after the last separator; the whole text when it has none.
std::string FileNameFromPath(const std::string& path);

// True when path names an existing folder; false for a file, a missing or an empty path.
bool FolderExists(const std::string& path);

// A path typed as "~" or beginning with "~/" with the user's home folder in place of the "~";
// any other text as it is.
std::string ExpandHome(const std::string& path);

// results folder + separator + file name, through FixPathBackslashes.
std::string TargetPath(const std::string& resultsFolder, const std::string& sourcePath);

}  // namespace replace
