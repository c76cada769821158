// The sets file: one find/replace set a line, the find text, a separator, the replace text.
// Plain C++ without Qt, so the command line reads and writes the same files.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sets {

using FindReplaceSet = std::pair<std::string, std::string>;

// The separator "Save Sets" always writes.
inline constexpr const char* kSavedSeparator = "::";

// The whole content of a sets file as UTF-8 text. A missing path gives empty text, and so does
// an empty file. Throws std::runtime_error naming the file when it exists but cannot be read
// (a folder, access denied, a read error).
std::string ReadFileText(const std::string& path);

// The decoding of ReadFileText applied to bytes already read:
//   FF FE: UTF-16 little-endian, FE FF: UTF-16 big-endian, byte-order mark dropped;
//   otherwise UTF-8 (a leading EF BB BF dropped), or Windows-1252 when the bytes are not
//   valid UTF-8.
std::string DecodeSetsFileBytes(const std::string& bytes);

// Every carriage return removed wherever it stands, then the text cut at every line feed.
// Text without a line feed is one line; text ending in a line feed gives a last empty line.
std::vector<std::string> SplitSetsLines(const std::string& text);

// The set of one line: nothing for an empty line or a line without the separator; otherwise
// the line cut at every occurrence of the separator (exact, case-sensitive), the first piece
// the find text, the second the replace text, further pieces dropped. Nothing is trimmed.
// An empty separator gives nothing.
std::optional<FindReplaceSet> ParseSetsLine(const std::string& line, const std::string& separator);

// SplitSetsLines and ParseSetsLine over a whole text, sets in line order.
std::vector<FindReplaceSet> ParseSetsText(const std::string& text, const std::string& separator);

// The file content "Save Sets" writes: find + "::" + replace + CR LF for each set, UTF-8. An
// empty list gives empty content.
std::string FormatSetsFile(const std::vector<FindReplaceSet>& sets);

// Whether the line FormatSetsFile writes for the set reads back as the same set. It does not when
// the find or replace text holds the separator (or a find text ends, or a replace text starts,
// with ":" so that a longer run of colons forms), a line break or a carriage return.
bool SetReadsBack(const FindReplaceSet& set);

// Creates the file (or cuts an existing one to zero length) and writes the sets line by line,
// as FormatSetsFile. Throws std::runtime_error naming the file when it cannot be created or a
// write fails; the file is closed either way and the lines written before a failure stay.
void WriteSetsFile(const std::string& path, const std::vector<FindReplaceSet>& sets);

// The ordinary file a path typed in the Load Sets dialog names, or nothing. An ordinary file is
// a regular file (a symbolic link to one counts) whose name does not start with "."; folders,
// devices, pipes and sockets do not count. When the path itself names no ordinary file and its
// last component holds wildcard characters (* ? [), the first ordinary file of that folder, in
// name order, that matches the pattern (fnmatch rules) is taken.
std::optional<std::string> FindOrdinaryFile(const std::string& path);

}  // namespace sets
