// The engine's one error type, in parts: the file, the place in it and the problem. Every layer
// throws it; the layers above add nothing to its wording but what their place knows.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace spreadsheet {

// Where in a workbook a failure lies: the part or stream, the sheet and cell, and in the part a
// line (XML) or the byte offset of a record (binary streams).
struct ErrorPlace {
    std::string part{};          // "xl/comments1.xml", "Workbook stream"; empty when none
    std::string sheet{};         // the sheet's name; empty when none
    std::string cell{};          // "B2"; empty when none
    bool commentInCell = false;  // the place is the comment in cell: "comment in B2", not "cell B2"
    std::uint64_t line = 0;      // 1-based; 0 when none
    std::uint64_t column = 0;    // 1-based; 0 when none
    std::optional<std::uint64_t> recordOffset{};
};

// Every failure of the engine, in parts: the file, the place in it and the problem. what() joins
// them, and is the only place that does, e.g. "Budget.xlsx: xl/comments1.xml: line 3: unexpected
// end of data".
class Error : public std::runtime_error {
  public:
    // A failure that names no file: the problem is the whole text.
    explicit Error(const std::string& problem) : Error(std::string(), ErrorPlace(), problem) {}
    explicit Error(const char* problem) : Error(std::string(problem)) {}
    // A failure of the file named `file` (its name, as messages show it; see detail::displayName).
    Error(std::string file, ErrorPlace place, std::string problem)
        : std::runtime_error(message(file, place, problem)),
          file_(std::move(file)),
          place_(std::move(place)),
          problem_(std::move(problem)) {}

    const std::string& file() const { return file_; }
    const ErrorPlace& place() const { return place_; }
    const std::string& problem() const { return problem_; }
    // The text without the file: "xl/comments1.xml: line 3: unexpected end of data".
    std::string located() const { return message(std::string(), place_, problem_); }

    // A warning that only says something about a result that is complete and right: nothing in
    // it needs mending, and nothing is gained by doing the work again.
    bool notice() const { return notice_; }
    Error& markNotice() {
        notice_ = true;
        return *this;
    }

    // "file: part, record at 0x01A2: sheet "S", cell B2: line 3, column 7: problem", each piece
    // only when given.
    static std::string message(const std::string& file, const ErrorPlace& place, const std::string& problem);

  private:
    std::string file_;
    ErrorPlace place_;
    std::string problem_;
    bool notice_ = false;
};

// A find text or replacement text that cannot be used: an invalid regular expression, or a
// replacement that names a group the expression does not have. Raised before any text is
// searched, so a run can refuse it before any workbook is touched.
class PatternError : public Error {
  public:
    // icuError: ICU's name for the problem ("U_REGEX_MISSING_CLOSE_BRACKET"); position: the
    // 1-based character of the find text where ICU saw it, 0 when it names none.
    PatternError(const std::string& message, std::string icuError, int position)
        : Error(message), icuError_(std::move(icuError)), position_(position) {}
    const std::string& icuError() const { return icuError_; }
    int position() const { return position_; }

  private:
    std::string icuError_;
    int position_;
};

// A workbook protected by a password to open that no password opened: none was given, none of
// those given was right, or the one asked for the password passed the workbook over.
class PasswordError : public Error {
  public:
    using Error::Error;
};

// "0x1A2B": how messages show offsets and numbers in hexadecimal; upper-case digits, at least
// minDigits of them.
std::string hexNumber(std::uint64_t v, std::size_t minDigits = 1);

namespace detail {

// "Budget.xlsx" for "/home/a/Budget.xlsx": how errors name a file.
std::string displayName(const std::string& path);

// Error("<file name>: <what>").
[[noreturn]] void fail(const std::string& path, const std::string& what);
// Error("<file name>: <place>: <what>").
[[noreturn]] void fail(const std::string& path, ErrorPlace place, const std::string& what);

}  // namespace detail
}  // namespace spreadsheet
