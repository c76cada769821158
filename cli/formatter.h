// What vellumark-cli writes about a run. The batch streams its records to one Formatter and knows
// nothing of the output format; a new format is a new Formatter.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "replace/runrecord.h"

namespace cli {

// What a run came to.
struct RunSummary {
    replace::RunTally workbooks;
    int problems = 0;      // list lines that named no workbook
    bool stopped = false;  // interrupted: the workbooks under way were finished, no others started
    bool dryRun = false;
    double seconds = 0;  // wall time
};

class Formatter : public replace::RunObserver {
  public:
    // A list line that names no workbook to process (empty, not UTF-8): `where` names the list.
    virtual void problem(const std::string& where, const std::string& text) = 0;
    // After the last workbook.
    virtual void finished(const RunSummary& summary) = 0;
};

// Messages for people, on standard error in the manner of command-line tools: one line per
// failure, "vellumark-cli: PATH: problem" (with the step and its location tag when verbose), and
// a closing summary.
class TextFormatter : public Formatter {
  public:
    // clearLine: the stream is a terminal that may show a progress line, to be cleared first.
    TextFormatter(std::ostream& out, bool verbose, bool clearLine = false)
        : out_(out), verbose_(verbose), clearLine_(clearLine) {}
    bool wantsComments() const override { return false; }
    void commentChanged(const replace::CommentChange& change) override;
    void workbookFinished(const replace::WorkbookRecord& record) override;
    void problem(const std::string& where, const std::string& text) override;
    void finished(const RunSummary& summary) override;

  private:
    std::ostream& out_;
    bool verbose_;
    bool clearLine_;
};

// JSON Lines: one object a line for each changed comment, each workbook, each list problem and
// the closing summary (fields in the README). Text that is not valid UTF-8 (a file name) has its bad bytes
// replaced by U+FFFD. Each workbook's lines are flushed with its record, so a reader can follow
// the run.
class JsonLinesFormatter : public Formatter {
  public:
    explicit JsonLinesFormatter(std::ostream& out) : out_(out) {}
    void commentChanged(const replace::CommentChange& change) override;
    void workbookFinished(const replace::WorkbookRecord& record) override;
    void problem(const std::string& where, const std::string& text) override;
    void finished(const RunSummary& summary) override;

  private:
    std::ostream& out_;
};

// Hands every record to each formatter in turn.
class FormatterList : public Formatter {
  public:
    void add(std::unique_ptr<Formatter> formatter) { formatters_.push_back(std::move(formatter)); }
    bool wantsComments() const override;
    void commentChanged(const replace::CommentChange& change) override;
    void workbookFinished(const replace::WorkbookRecord& record) override;
    void problem(const std::string& where, const std::string& text) override;
    void finished(const RunSummary& summary) override;

  private:
    std::vector<std::unique_ptr<Formatter>> formatters_;
};

// The problem as one line: an engine text that begins with the file's own name ("Book.xlsx:
// damaged") loses that name, the command line puts the path in front of it; line breaks become
// blanks.
std::string problemText(const std::string& path, const std::string& description);
// The same for a recorded failure, from its parts when they are known.
std::string problemText(const std::string& path, const replace::Failure& failure);

}  // namespace cli
