// Where in the results folder a workbook's result goes, and the guarantee that it stays there.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace replace {

// A workbook of a run as the results see it: its path, and the folder it was found under.
struct ResultSource {
    std::string path;    // as listed
    std::string folder;  // the folder it was found under (a folder add or argument); empty otherwise
};

class TargetMapper {
  public:
    // keepTree: a workbook keeps its path relative to `base` when given (whether named, listed or
    // found in a folder), else relative to the folder argument it was found under, else only its
    // file name. Without keepTree every result is saved flat under its file name.
    TargetMapper(std::string resultsFolder, bool keepTree, std::string base);

    // The result path of source. Throws std::runtime_error with the reason when the result would
    // lie outside the results folder (a path outside the base, ".." in the path, a link inside
    // the results folder that leads elsewhere, a file in the way of a folder). Creates nothing.
    std::string target(const ResultSource& source) const;

    // Creates the folders of source's result that are missing, checking each as target() does;
    // returns those it created, outermost first. Throws std::runtime_error with the reason.
    std::vector<std::string> makeFolders(const ResultSource& source) const;

  private:
    void refuseLinkOut(const std::string& path) const;
    std::filesystem::path relativeTarget(const ResultSource& source) const;
    // Checks each folder of rel's parent below the results folder; creates the missing ones when
    // `created` is given, otherwise stops at the first missing one.
    void walkFolders(const std::filesystem::path& rel, std::vector<std::string>* created) const;

    std::string resultsFolder_;
    std::string resolvedResults_;  // links resolved, absolute
    bool keepTree_;
    std::string base_;  // absolute, normalised; empty when not given
};

}  // namespace replace
