// Whole-file reading and atomic writing, with errors that name the file.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace spreadsheet::detail {

// The whole content of a regular file. Throws Error for a missing, unreadable or
// non-regular file, or one larger than maxBytes.
std::string readWholeFile(const std::string& path, std::size_t maxBytes = std::size_t(4) << 30);

// Streams the new content of a file to its destination.
using ByteSink = std::function<void(std::string_view)>;

// Writes path atomically: produce() streams the content into a temporary file in the target
// folder, which then replaces path by rename. On any failure (including one thrown by
// produce) the temporary file is removed, the target is untouched and Error is thrown.
// errorName names the workbook in messages.
void writeFileAtomically(const std::string& path, const std::string& errorName,
                         const std::function<void(const ByteSink&)>& produce);

}  // namespace spreadsheet::detail
