// Keeps a run from destroying its own inputs or outputs. The plan is made once, before anything
// is written, from the identities of the files (device and inode, so that a link and its target,
// or two hard links, are one file): a file listed again under any name is passed over, a result
// may not replace a listed workbook other than its own source, nor a result this run writes
// earlier in the list. Whether a result may replace its own source (the results folder holds the
// original) is the caller's to allow. The answers do not depend on the order in which workbooks
// are processed, so a run on several threads gives the same results as one in sequence.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace replace {

// The identity of a file: device and inode when the path names an existing file (links
// followed); otherwise its absolute path, normalised, with the links of its folders resolved.
std::string FileIdentity(const std::string& path);

class TargetGuard {
  public:
    // Plans the run of sources (in list order) into resultsFolder.
    TargetGuard(const std::vector<std::string>& sources, const std::string& resultsFolder,
                bool allowInPlace = true);

    std::size_t size() const { return rows_.size(); }
    // The file of row index was listed in an earlier row, under this name or another: the run
    // passes over this row without a report.
    bool isRepeat(std::size_t index) const { return rows_.at(index).repeat; }
    // The result of row index would replace its own source.
    bool isInPlace(std::size_t index) const { return rows_.at(index).inPlace; }
    // The number of (distinct) workbooks whose result would replace the original.
    int inPlaceCount() const { return inPlaceCount_; }
    // The path row index is saved to: results folder + file name.
    const std::string& target(std::size_t index) const { return rows_.at(index).target; }

    // Throws std::runtime_error with a clear message when row index may not be saved.
    void claim(std::size_t index) const;

  private:
    struct Row {
        std::string target;
        std::string refusal;
        bool repeat = false;
        bool inPlace = false;
    };
    std::vector<Row> rows_;
    int inPlaceCount_ = 0;
};

}  // namespace replace
