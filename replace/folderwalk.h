// Walking a folder tree and listing the files of one folder, without any window. Paths are
// UTF-8 text; the platform separator "/" plays the role of the backslash. Folder paths in a
// folder list end in the separator.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "replace/errorreport.h"

namespace filelist {

class FileRule;  // filerules.h

// A folder that could not be read. kind tells a denied permission and a path that was not
// found from everything else: the walk treats those two alike (it drops the folder).
class FolderError : public std::runtime_error {
  public:
    enum class Kind { PermissionDenied, NotFound, Other };
    // reason: the system's words alone ("Permission denied"); what by default.
    FolderError(Kind kind, const std::string& what, std::string reason = {})
        : std::runtime_error(what), kind_(kind), reason_(reason.empty() ? what : std::move(reason)) {}
    Kind kind() const { return kind_; }
    const std::string& reason() const { return reason_; }

  private:
    Kind kind_;
    std::string reason_;
};

// The file system as the walk and the listing see it. The POSIX one is the default; tests put in
// their own to simulate failures that root cannot meet.
class DirectoryLister {
  public:
    virtual ~DirectoryLister() = default;
    // Names of the entries of a folder (not "." and ".."), in the platform's order.
    // Throws FolderError when the folder cannot be read.
    virtual std::vector<std::string> entries(const std::string& folder) = 0;
    // True when path names a folder (following a symbolic link); false on any failure.
    virtual bool isFolder(const std::string& path) = 0;
    // True when path itself is a symbolic link (not followed). Throws FolderError when the
    // path cannot be examined.
    virtual bool isLink(const std::string& path) = 0;
    // True when path opens as an existing regular file (read-only); false for folders and on
    // any failure.
    virtual bool isExistingFile(const std::string& path) = 0;
};

class PosixDirectoryLister : public DirectoryLister {
  public:
    std::vector<std::string> entries(const std::string& folder) override;
    bool isFolder(const std::string& path) override;
    bool isLink(const std::string& path) override;
    bool isExistingFile(const std::string& path) override;
};

// The lister every caller uses unless it is given another.
DirectoryLister& defaultLister();

// True when path opens as an existing regular file for reading. Folders, missing paths, and
// special files (pipes, devices) give false; opening never blocks.
bool IsExistingFile(const std::string& path);

// True when a path's status can be read: any existing file or folder.
bool FileExists(const std::string& path);

// Whether a folder name holds a character the walk refuses: a control character (below 32, or
// 127 to 159), "?", or bytes that are not valid UTF-8 (such a name cannot be shown or passed on).
bool HasBadCharacters(const std::string& name);

// Whether a file name matches a listing pattern: "*" any run of characters, "?" one character,
// letters without regard to case. As on the desktop the program comes from, a pattern ending in
// ".*" also matches names without that dot, so "*.*" matches every name.
bool MatchesPattern(const std::string& pattern, const std::string& name);

// The names of the files in folder that match pattern, in sorted order (case-insensitive, ties
// by bytes). Folders and names that are not valid UTF-8 are left out; every name passes
// IsExistingFile. A folder that cannot be read gives no names. Matching names that are not
// folders but fail IsExistingFile (files that cannot be read) go to `unreadable` when given.
std::vector<std::string> ListFilesInFolder(const std::string& folder, const std::string& pattern,
                                           DirectoryLister& lister = defaultLister(),
                                           std::vector<std::string>* unreadable = nullptr);

// The same with the files a rule takes (see filerules.h).
std::vector<std::string> ListFilesInFolder(const std::string& folder, const FileRule& rule,
                                           DirectoryLister& lister = defaultLister(),
                                           std::vector<std::string>* unreadable = nullptr);

// folder + separator + name, without doubling a separator that folder already ends in.
std::string JoinPath(const std::string& folder, const std::string& name);

// The folder walk. folders holds paths ending in the separator; the walk appends every folder
// below them, level by level (all direct sub-folders of the given folders, then the next level,
// and so on; within a level grouped by parent, each group in sorted order). Symbolic links to
// folders are neither entered nor listed (so no cycle can form); the root folder "/" is always
// entered. A folder whose sub-folders cannot be read is dropped from the list without a message.
// Other failures are reported with the walk's own location tag. yield runs at every folder the
// walk examines, reads or merges.
class FolderWalk {
  public:
    FolderWalk(replace::ErrorReporter& reporter, std::function<void()> yield,
               DirectoryLister& lister = defaultLister())
        : reporter_(reporter), yield_(std::move(yield)), lister_(lister) {}

    void GetSubDirectories2016(std::vector<std::string>& folders, bool recurse);

    // Which sub-folders are entered by their names: the rule's; without one, those HasBadCharacters
    // does not refuse (the window's rule, PatternRule). The rule must outlive the walk.
    void enterFoldersBy(const FileRule* rule) { rule_ = rule; }
    // A folder whose identity (device and inode) is that of `folder` is neither entered nor
    // listed: the results folder, so earlier results are never taken as sources.
    void passOver(const std::string& folder);
    // Checked at every yield: when it answers true the walk ends at once (the program is
    // closing); the folder list then holds what was found so far.
    void stopWhen(std::function<bool()> stop) { stop_ = std::move(stop); }
    bool stopped() const { return stopped_; }

  private:
    bool isRoot(const std::string& folder) const;
    bool passesAttributeTest(const std::string& folder);
    void yield() {
        if (stopped_) return;
        if (yield_) yield_();
        if (stop_ && stop_()) stopped_ = true;
    }
    bool passedOver(const std::string& folder) const;

    replace::ErrorReporter& reporter_;
    std::function<void()> yield_;
    DirectoryLister& lister_;
    std::function<bool()> stop_;
    bool stopped_ = false;
    std::string passOver_;
    const FileRule* rule_ = nullptr;
};

}  // namespace filelist
