// The uniform report of an unexpected failure and the step runner that numbers statements.
#pragma once

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace replace {

// Where users send the screenshot of a report.
inline constexpr const char* kSupportAddress = "support@vellumark.example";

// The report text: description, CR LF, tag (ending in a blank), "at line ", step, CR CR, the
// request to e-mail a screenshot.
std::string errorReportText(std::string_view description, std::string_view tag, int step);

// What a report says about a failure, in parts: the file it concerns and the problem. Each front
// end words its own line from these (the command line puts the path in place of the file name).
struct FailureText {
    std::string file;             // the file's name, as messages show it; empty when none is named
    std::string problem;          // without the file name, unless namedInProblem
    bool namedInProblem = false;  // the problem is a sentence that names the file itself

    // The description of the report: "file: problem", or the problem alone.
    std::string text() const;
};

// A failure whose sentence names the file it concerns ("Not saved: out/Book.xlsx is ..."): the
// report shows the sentence as it is.
class NamedFailure : public std::runtime_error {
  public:
    NamedFailure(std::string file, const std::string& sentence)
        : std::runtime_error(sentence), file_(std::move(file)) {}
    const std::string& file() const { return file_; }

  private:
    std::string file_;
};

// A caught exception in those parts: an engine error gives its own; any other names no file.
FailureText describe(std::exception_ptr failure);
// The description a caught exception gives for the report: describe(failure).text().
std::string describeFailure(std::exception_ptr failure);

// Shows a report: the desktop program as the "Application Error" box, the command line on
// standard error, tests by recording it. Texts are UTF-8.
class ErrorReporter {
  public:
    virtual ~ErrorReporter() = default;
    virtual void showErrorReport(const std::string& tag, int step, const std::string& description) = 0;
    // A failure in parts; reporters that show only the text need not override it.
    virtual void report(const std::string& tag, int step, const FailureText& failure) {
        showErrorReport(tag, step, failure.text());
    }
};

// Runs the numbered statements of one reporting procedure. A statement that throws is
// reported with the procedure's tag and its step number; the procedure then goes on with the
// next statement.
class Steps {
  public:
    Steps(ErrorReporter& reporter, const char* tag) : reporter_(reporter), tag_(tag) {}

    // Runs one statement under step number `step`. Returns false when it failed (and was reported).
    bool at(int step, const std::function<void()>& statement) {
        step_ = step;
        try {
            statement();
            return true;
        } catch (...) {
            report(std::current_exception());
            return false;
        }
    }

    // The condition of a block: a condition that fails is reported and the block is entered.
    bool when(int step, const std::function<bool()>& condition) {
        step_ = step;
        try {
            return condition();
        } catch (...) {
            report(std::current_exception());
            return true;
        }
    }

    // Runs a statement and yields its value, or fallback when it failed (after the report).
    template <typename T>
    T value(int step, const std::function<T()>& statement, T fallback) {
        step_ = step;
        try {
            return statement();
        } catch (...) {
            report(std::current_exception());
            return fallback;
        }
    }

    int current() const { return step_; }
    const char* tag() const { return tag_; }

  private:
    void report(std::exception_ptr failure) { reporter_.report(tag_, step_, describe(failure)); }

    ErrorReporter& reporter_;
    const char* tag_;
    int step_ = 0;
};

}  // namespace replace
