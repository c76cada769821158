// Whole-file reading and atomic writing, with errors that name the file.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace spreadsheet::detail {

// The whole content of a regular file. Throws Error for a missing, unreadable or
// non-regular file, or one larger than maxBytes.
// When mode is given, it receives the file's permission bits.
std::string readWholeFile(const std::string& path, std::size_t maxBytes = std::size_t(4) << 30,
                          int* mode = nullptr);

// Streams the new content of a file to its destination.
using ByteSink = std::function<void(std::string_view)>;

// Writes path atomically: produce() streams the content into a temporary file in the target
// folder, which then replaces path by rename. On any failure (including one thrown by
// produce) the temporary file is removed, the target is untouched and Error is thrown.
// errorName names the workbook in messages. The new file gets the permission bits mode (those
// of the workbook it was made from, so a private workbook stays private), or, when mode is
// negative, those of any new file (0666 less the umask).
void writeFileAtomically(const std::string& path, const std::string& errorName,
                         const std::function<void(const ByteSink&)>& produce, int mode = -1);

}  // namespace spreadsheet::detail
