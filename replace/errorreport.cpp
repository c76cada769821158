/*
 * Builds the text of an error report and turns a caught exception into the file and the problem
 * that a report shows.
 */
#include "replace/errorreport.h"

#include <stdexcept>

#include "spreadsheet/engine/application.h"

namespace replace {

std::string errorReportText(std::string_view description, std::string_view tag, int step) {
    std::string text;
    text.append(description);
    text.append("\r\n");
    text.append(tag);
    text.append("at line ");
    text.append(std::to_string(step));
    text.append("\r\r");
    text.append("Please email screenshot of this message to ");
    text.append(kSupportAddress);
    return text;
}

std::string FailureText::text() const {
    if (file.empty() || namedInProblem) return problem;
    return file + ": " + problem;
}

// Rethrows the exception to choose the wording by its type. bad_alloc and NamedFailure both derive
// from std::exception, so they must be caught before it. The sentence of a NamedFailure is kept
// exactly as it stands.
FailureText describe(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return {"", "Out of memory"};
    } catch (const spreadsheet::Error& e) {
        if (e.file().empty()) return {"", e.what()};
        return {e.file(), e.located()};
    } catch (const NamedFailure& e) {
        return {e.file(), e.what(), true};
    } catch (const std::exception& e) {
        return {"", e.what()};
    } catch (...) {
        return {"", "Unknown failure"};
    }
}

std::string describeFailure(std::exception_ptr failure) {
    return describe(failure).text();
}

}  // namespace replace
