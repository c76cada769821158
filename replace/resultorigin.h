// Which workbook a result was made from, recorded with the result: an extended attribute
// ("user.vellumark.source") where the file system has them, otherwise a line in a small index
// beside the results (".vellumark-sources", rewritten atomically under a lock). A run that
// would replace, or take as done, a result that another workbook made is refused, so that two
// workbooks of one name, in one run or in two, never take each other's result.
#pragma once

#include <optional>
#include <string>

namespace replace {

inline constexpr const char* kOriginAttribute = "user.vellumark.source";
inline constexpr const char* kOriginIndex = ".vellumark-sources";

// The source recorded for the result at path; nothing when none is recorded (a file that no run
// of this program made, or one from before sources were recorded).
std::optional<std::string> recordedOrigin(const std::string& result);

// Records source (as the caller names it: an absolute path) for the result at path. Returns
// what went wrong, or nothing.
std::string recordOrigin(const std::string& result, const std::string& source);

// How a source is recorded: its absolute, normalised path with the links of its folders resolved.
std::string originName(const std::string& source);

// Empty when the result at `result` may be replaced or taken as done for source (nothing there,
// no source recorded, or the same source); otherwise the refusal, naming both workbooks.
// verb: what the refusal says was not done ("saved", "passed over").
std::string originClash(const std::string& result, const std::string& source, const std::string& verb);

}  // namespace replace
