// Where the workbooks of a batch come from. The batch pulls one item at a time, so a list of
// any length is read as it is processed and never held whole.
#pragma once

#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "replace/foldersearch.h"

namespace cli {

struct BatchItem {
    std::string path;    // the workbook, as given or as found
    std::string folder;  // the folder argument it was found under; empty for a file named directly
    // Set when this item is not a workbook to process but a problem to report in its place
    // (a folder that cannot be read, a list that cannot be read on); `path` then names it.
    std::string problem;
    std::string origin;  // where the path came from, for messages: "LIST: line N"; empty for arguments
};

class PathSource {
  public:
    virtual ~PathSource() = default;
    // The next item, or nothing when the source is exhausted.
    virtual std::optional<BatchItem> next() = 0;
};

// The results folder, which folder walks pass over so that earlier results are never taken as
// sources. Its identity is looked up again until it exists: the folder may be made after the
// walk was set up.
class PassOver {
  public:
    explicit PassOver(std::string folder = {}) : folder_(std::move(folder)) {}
    bool matches(const std::string& folder) const;

  private:
    std::string folder_;
    mutable std::string identity_;  // once the folder exists
};

// Files are taken as they are; folders are searched for workbooks (filelist::FolderSearch with the
// command line's rule, filelist::WorkbookExtensionRule). Items come in the order the paths are
// given.
class PathExpander {
  public:
    // Folder walks pass over this folder (the results folder).
    void passOver(const std::string& folder) { passOver_ = PassOver(folder); }
    // Queues a path; `origin` is passed on to the items it yields.
    void push(const std::string& path, const std::string& origin);
    std::optional<BatchItem> next();
    bool empty() const { return !walk_ && !pending_; }

  private:
    std::optional<BatchItem> pending_;
    std::unique_ptr<filelist::FolderSearch> walk_;
    std::string walkRoot_;
    std::string walkOrigin_;
    PassOver passOver_;
};

// The paths given on the command line.
class ArgumentSource : public PathSource {
  public:
    // Folder walks pass over resultsFolder when given.
    explicit ArgumentSource(std::vector<std::string> paths, const std::string& resultsFolder = {});
    std::optional<BatchItem> next() override;

  private:
    std::vector<std::string> paths_;
    std::size_t at_ = 0;
    PathExpander expander_;
};

// Paths read from a list, one a line (LF; a CR before it is dropped) or NUL-separated, any bytes
// but the separator. Empty lines are passed over; a list ending without a final separator still
// gives its last entry. The list is read from a descriptor as the batch goes (a pipe, a FIFO);
// a byte on wakeFd (when given) ends a wait for the next line at once, as an interrupt does.
class ListSource : public PathSource {
  public:
    // `name` is how messages call the list ("standard input" for -).
    // Folder walks pass over resultsFolder when given.
    ListSource(int fd, std::string name, bool nulSeparated, const std::string& resultsFolder = {},
               int wakeFd = -1);
    std::optional<BatchItem> next() override;
    // Set when reading the list failed (not at its end): the reason.
    const std::string& readError() const { return readError_; }

  private:
    // The next entry, or nothing at the end of the list (or on a wake-up).
    std::optional<std::string> readEntry();
    bool fill();

    int fd_;
    int wakeFd_;
    std::string name_;
    char separator_;
    std::string buffer_;
    std::size_t at_ = 0;
    bool ended_ = false;
    bool woken_ = false;  // the list was cut short by an interrupt
    std::string readError_;
    std::size_t line_ = 0;
    PathExpander expander_;
};

// The items of several sources, one source after the other.
class ChainSource : public PathSource {
  public:
    void add(std::unique_ptr<PathSource> source) { sources_.push_back(std::move(source)); }
    std::optional<BatchItem> next() override;

  private:
    std::vector<std::unique_ptr<PathSource>> sources_;
    std::size_t at_ = 0;
};

// Another source with its first item read ahead, so that a batch can tell before it starts
// whether there is anything to do.
class LookaheadSource : public PathSource {
  public:
    explicit LookaheadSource(PathSource& source) : source_(source), first_(source.next()) {}
    bool empty() const { return !given_ && !first_; }
    std::optional<BatchItem> next() override {
        if (given_) return source_.next();
        given_ = true;
        return std::move(first_);
    }

  private:
    PathSource& source_;
    std::optional<BatchItem> first_;
    bool given_ = false;
};

// True when text is well-formed UTF-8.
bool IsValidUtf8(const std::string& text);

}  // namespace cli
