// The files of a folder tree, read as they are asked for, for a search of any size. The order is
// the folder walk's (FolderWalk and ListFilesInFolder, which the window uses): the starting
// folder's files, then level by level, all direct sub-folders first, grouped by parent, each
// folder's entries in listing order.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "replace/filerules.h"
#include "replace/folderwalk.h"

namespace filelist {

// Links to folders are neither entered nor listed (no cycle can form); the starting folder is
// entered also when it is a link. Files are taken by the rule when they are regular files (links
// followed); whether they can be read is for the taker to find out. A folder that cannot be read
// is reported in its turn, and the search goes on.
class FolderSearch {
  public:
    // passOver: a folder for which it answers true is neither entered nor listed (the results
    // folder, so earlier results are never taken as sources).
    FolderSearch(const std::string& root, const FileRule& rule,
                 std::function<bool(const std::string&)> passOver = {},
                 DirectoryLister& lister = defaultLister());

    struct Found {
        std::string path;
        std::string problem;  // set: path is a folder that could not be read, and why
    };
    std::optional<Found> next();

  private:
    // Reads the next folder waiting; its problem when it cannot be read.
    std::optional<Found> enterNext();

    const FileRule& rule_;
    std::function<bool(const std::string&)> passOver_;
    DirectoryLister& lister_;
    std::deque<std::string> waiting_;  // folders to read, in the walk's order
    std::vector<std::string> files_;   // the files taken in the folder being read
    std::size_t at_ = 0;
};

}  // namespace filelist
