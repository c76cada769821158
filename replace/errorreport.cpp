#include "replace/errorreport.h"

#include <stdexcept>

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

std::string describeFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return "Out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown failure";
    }
}

}  // namespace replace
