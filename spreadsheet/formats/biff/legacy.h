// Binary workbooks older than BIFF8 (Excel 2.x to 95) and encrypted ones, named by their first
// records so that users are told what the file is rather than that it is not a workbook.
#pragma once

#include <string>
#include <string_view>

namespace spreadsheet::biff {

// The Excel version whose format a record stream is in ("Excel 2.x", "Excel 3.0", "Excel 4.0",
// "Excel 5.0/95"), judged by its first record, a BOF; empty for BIFF8 and for a stream that does
// not start with a plausible BOF record.
std::string olderExcelVersion(std::string_view stream);

// Whether a FilePass record (the rest of the stream is encrypted or obfuscated, by any method)
// stands among the records of the first substream.
bool hasFilePass(std::string_view stream);

// What users are told about a workbook in an older format, e.g. "an Excel 5.0/95 workbook: this
// older binary format is not supported; save it as .xls or .xlsx".
std::string olderFormatMessage(std::string_view version, bool passwordProtected);

// The message for a stream in an older format, empty when stream is not one.
std::string olderFormatMessageFor(std::string_view stream);

}  // namespace spreadsheet::biff
