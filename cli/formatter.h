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
    int problems = 0;      // paths that could not be read (folders, the list)
    bool stopped = false;  // interrupted: the workbooks under way were finished, no others started
    bool dryRun = false;
    double seconds = 0;   // wall time
    std::string journal;  // the run's journal, when it replaced files (see replace/journal.h)
};

class Formatter : public replace::RunObserver {
  public:
    // A path that could not be read (a folder, the list): `where` names it.
    virtual void problem(const std::string& where, const std::string& text) = 0;
    // After the last workbook.
    virtual void finished(const RunSummary& summary) = 0;
};

// Messages for people, on standard error in the manner of command-line tools: one line per
// failure, "vellumark-cli: PATH: problem" (with the step and its location tag when verbose), one
// "vellumark-cli: PATH: warning: problem" for each notice on a saved result, one for a workbook passed over
// as the same file as an earlier one, and a closing summary. Paths and problems are shown on one line
// whatever they hold (see displayText).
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
    // Quiet: failures only, no summary and no notes on workbooks passed over, boxes grown or
    // warnings on saved results.
    void setQuiet(bool quiet) { quiet_ = quiet; }

  private:
    std::ostream& out_;
    bool verbose_;
    bool clearLine_;
    bool quiet_ = false;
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
    // The system's error number of the first write that failed; 0 while all went well.
    int writeError() const { return writeError_; }
    // True once the report holds changed comments of a workbook protected by a password to open:
    // text that was encrypted on disk.
    bool heldProtectedNotes() const { return heldProtectedNotes_; }

  private:
    std::ostream& out_;
    int writeError_ = 0;
    int commentsOfWorkbook_ = 0;  // comment lines since the last workbook record
    bool heldProtectedNotes_ = false;
};

// The progress line on a terminal: "[done/total] name" (the total once the list is read to its
// end), rewritten in place; nothing when the stream is no terminal.
class ProgressLine {
  public:
    ProgressLine(std::ostream& out, bool enabled) : out_(out), enabled_(enabled) {}
    void show(int done, int total, const std::string& path);
    // Clears the line, so that what is written next starts on a clean line.
    void clear();

  private:
    std::ostream& out_;
    bool enabled_;
    bool shown_ = false;
};

// First in a FormatterList: clears the progress line before any record is written, to the
// terminal's other stream too.
class ProgressClearing : public Formatter {
  public:
    explicit ProgressClearing(ProgressLine& line) : line_(line) {}
    bool wantsComments() const override { return false; }
    void commentChanged(const replace::CommentChange&) override { line_.clear(); }
    void workbookFinished(const replace::WorkbookRecord&) override { line_.clear(); }
    void problem(const std::string&, const std::string&) override { line_.clear(); }
    void finished(const RunSummary&) override { line_.clear(); }

  private:
    ProgressLine& line_;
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

// A recorded failure as one line, from its parts: a failure of the workbook at path itself says
// only its problem ("xl/comments1.xml: line 3: damaged"), the command line puts the path in front
// of it; line breaks become blanks, other control characters are escaped. A failure known only by
// its description is shown as it is.
std::string problemText(const std::string& path, const replace::Failure& failure);

// What the run was doing when failure was reported, for --verbose: "opening the workbook",
// "replacing the comments", "saving the result", "closing the workbook"; empty when unknown.
std::string stepName(const replace::Failure& failure);

}  // namespace cli
