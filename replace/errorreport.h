// The uniform report of an unexpected failure and the step runner that numbers statements.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace replace {

// Where users send the screenshot of a report.
inline constexpr const char* kSupportAddress = "support@vellumark.example";

// The report text: description, CR LF, tag (ending in a blank), "at line ", step, CR CR, the
// request to e-mail a screenshot.
std::string errorReportText(std::string_view description, std::string_view tag, int step);

// The description a caught exception gives for the report.
std::string describeFailure(std::exception_ptr failure);

// Shows a report: the desktop program as the "Application Error" box, the command line on
// standard error, tests by recording it. Texts are UTF-8.
class ErrorReporter {
  public:
    virtual ~ErrorReporter() = default;
    virtual void showErrorReport(const std::string& tag, int step, const std::string& description) = 0;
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
    void report(std::exception_ptr failure) {
        reporter_.showErrorReport(tag_, step_, describeFailure(failure));
    }

    ErrorReporter& reporter_;
    const char* tag_;
    int step_ = 0;
};

}  // namespace replace
