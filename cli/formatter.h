// What vellumark-cli writes about a run. The batch streams its records to one Formatter and knows
// nothing of the output format; a new format is a new Formatter.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "replace/runrecord.h"

namespace cli {

class Formatter : public replace::RunObserver {
  public:
    // After the last workbook: the counts and the wall time of the run.
    virtual void finished(const replace::RunTally& tally, double seconds, bool dryRun) = 0;
};

// Messages for people, on standard error in the manner of command-line tools: one line per
// failure, "vellumark-cli: PATH: problem" (with the step and its location tag when verbose), and
// a closing summary.
class TextFormatter : public Formatter {
  public:
    // clearLine: the stream is a terminal that may show a progress line, to be cleared first.
    TextFormatter(std::ostream& out, bool verbose, bool clearLine = false)
        : out_(out), verbose_(verbose), clearLine_(clearLine) {}
    void commentChanged(const replace::CommentChange& change) override;
    void workbookFinished(const replace::WorkbookRecord& record) override;
    void finished(const replace::RunTally& tally, double seconds, bool dryRun) override;

  private:
    std::ostream& out_;
    bool verbose_;
    bool clearLine_;
};

// JSON Lines: one object a line for each changed comment, each workbook and the closing summary
// (fields in the README). Text that is not valid UTF-8 (a file name) has its bad bytes replaced
// by U+FFFD. Each line is flushed at once, so a reader can follow the run.
class JsonLinesFormatter : public Formatter {
  public:
    explicit JsonLinesFormatter(std::ostream& out) : out_(out) {}
    void commentChanged(const replace::CommentChange& change) override;
    void workbookFinished(const replace::WorkbookRecord& record) override;
    void finished(const replace::RunTally& tally, double seconds, bool dryRun) override;

  private:
    std::ostream& out_;
};

// Hands every record to each formatter in turn, and counts.
class FormatterList : public Formatter {
  public:
    void add(std::unique_ptr<Formatter> formatter) { formatters_.push_back(std::move(formatter)); }
    void commentChanged(const replace::CommentChange& change) override;
    void workbookFinished(const replace::WorkbookRecord& record) override;
    void finished(const replace::RunTally& tally, double seconds, bool dryRun) override;

    const replace::RunTally& tally() const { return tally_; }

  private:
    std::vector<std::unique_ptr<Formatter>> formatters_;
    replace::RunTally tally_;
};

// The problem as one line: an engine text that begins with the file's own name ("Book.xlsx:
// damaged") loses that name, the command line puts the path in front of it; line breaks become
// blanks.
std::string problemText(const std::string& path, const std::string& description);

}  // namespace cli
