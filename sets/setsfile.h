// The sets file: one find/replace set a line, the find text, a separator, the replace text.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sets {

using FindReplaceSet = std::pair<std::string, std::string>;

// The whole content of a sets file as UTF-8 text. UTF-16LE when the file starts with FF FE
// (or FE FF, read little-endian too), without its byte-order mark; otherwise UTF-8 with a
// byte-order mark dropped, falling back to Windows-1252 when the bytes are not valid UTF-8.
// A missing file gives empty text; an empty file gives empty text. Throws std::runtime_error
// naming the file when it exists but cannot be read.
std::string ReadFileText(const std::string& path);

// The same decoding applied to bytes already read.
std::string DecodeSetsFileBytes(const std::string& bytes);

// Every carriage return removed, then cut at every line feed; empty lines and lines without
// the separator skipped; a line cut at every separator gives the set (first piece, second
// piece). Nothing is trimmed. An empty separator gives no sets.
std::vector<FindReplaceSet> ParseSetsText(const std::string& text, const std::string& separator);

// The file content "Save Sets" writes: find + "::" + replace + CR LF for each set, UTF-8.
std::string FormatSetsFile(const std::vector<FindReplaceSet>& sets);

}  // namespace sets
