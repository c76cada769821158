// The single-byte encodings a comments part may declare (ISO-8859-1, windows-1252, US-ASCII):
// the part is read as UTF-8 and written back in its own encoding.
#pragma once

#include <string>
#include <string_view>

namespace spreadsheet::xml {

// The encoding named by the XML declaration, lower case; empty when none is declared.
std::string declaredEncoding(std::string_view xml);

// The single-byte encoding a declared name stands for ("" for UTF-8); "?" when unsupported.
std::string singleByteEncoding(const std::string& name);

// Bytes in a single-byte encoding as UTF-8.
std::string toUtf8(std::string_view bytes, const std::string& encoding);

// UTF-8 text back in a single-byte encoding; a character it cannot hold becomes a character
// reference (only new comment text can hold such characters, and references are valid there).
std::string fromUtf8(std::string_view text, const std::string& encoding);

}  // namespace spreadsheet::xml
