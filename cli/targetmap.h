// Where in the results folder a workbook's result goes, and the guarantee that it stays there.
#pragma once

#include <string>

#include "cli/pathsource.h"

namespace cli {

class TargetMapper {
  public:
    // keepTree: a workbook found under a folder argument keeps its path relative to that folder;
    // any other keeps its path relative to `base` (when given) or only its file name. Without
    // keepTree every result is saved flat under its file name.
    TargetMapper(std::string resultsFolder, bool keepTree, std::string base);

    // The result path of item. Throws std::runtime_error with the reason when the result would
    // lie outside the results folder (a path outside the base, ".." in the path, a link inside
    // the results folder that leads elsewhere). With keepTree the folders the result needs are
    // created.
    std::string target(const BatchItem& item) const;

  private:
    void refuseLinkOut(const std::string& path) const;

    std::string resultsFolder_;
    std::string resolvedResults_;  // links resolved, absolute
    bool keepTree_;
    std::string base_;  // absolute, normalised; empty when not given
};

}  // namespace cli
