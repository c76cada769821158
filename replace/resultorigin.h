// Which workbook a result was made from, recorded with the result: an extended attribute
// ("user.vellumark.source") where the file system has them, otherwise a line in a small index
// beside the results (".vellumark-sources", rewritten atomically under a lock). A run that
// would replace, or take as done, a result that another workbook made is refused, so that two
// workbooks of one name, in one run or in two, never take each other's result.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "spreadsheet/io/fileio.h"

namespace replace {

inline constexpr const char* kOriginAttribute = "user.vellumark.source";
inline constexpr const char* kOriginIndex = ".vellumark-sources";

// The source recorded for the result at path; nothing when none is recorded (a file that no run
// of this program made, or one from before sources were recorded).
std::optional<std::string> recordedOrigin(const std::string& result);

// Records source (as the caller names it: an absolute path) for the result at path, which is in
// place. Returns what went wrong, or nothing.
std::string recordOrigin(const std::string& result, const std::string& source);

// How a source is recorded: its absolute, normalised path with the links of its folders resolved.
std::string originName(const std::string& source);

// Held while a result's place is looked at, taken and recorded, by every run that saves into its
// folder: the folder locked, or where the file system cannot lock a folder, its index. The lock
// goes with the last copy of the handle.
std::shared_ptr<void> claimResult(const std::string& result);

// The rules of a save of a result made from source (see spreadsheet::SaveRules): the result
// carries its source's name from the moment it has its own, replaces a file only when that file
// came from no other workbook, and is recorded in the index where attributes are missing, all
// under the folder's claim, so that two runs into one folder never lose a result.
std::shared_ptr<const spreadsheet::SaveRules> originRules(const std::string& source);

// Empty when the result at `result` may be replaced or taken as done for source (nothing there,
// no source recorded, or the same source); otherwise the refusal, naming both workbooks.
// verb: what the refusal says was not done ("saved", "passed over").
std::string originClash(const std::string& result, const std::string& source, const std::string& verb);

}  // namespace replace
