// The record stream of a binary workbook part (.xlsb): each record is a type of one or two
// bytes and a size of one to four bytes, seven bits a byte with the high bit saying another
// byte follows, then the record's data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace spreadsheet::xlsb {

// Record types the engine reads.
inline constexpr std::uint32_t kBundleSheet = 0x9C;
inline constexpr std::uint32_t kCommentAuthor = 0x278;
inline constexpr std::uint32_t kBeginComment = 0x27B;
inline constexpr std::uint32_t kEndComment = 0x27C;
inline constexpr std::uint32_t kCommentText = 0x27D;

struct Record {
    std::uint32_t pos = 0;  // first byte of the record (its type)
    std::uint32_t type = 0;
    std::uint32_t typeLength = 0;  // bytes of the type as stored
    std::uint32_t data = 0;        // first byte of the data
    std::uint32_t size = 0;        // bytes of data
    std::uint32_t end() const { return data + size; }
    std::string_view in(std::string_view part) const { return part.substr(data, size); }
};

// Walks the records of one part; errors name the workbook, the part and the record's position.
class RecordReader {
  public:
    RecordReader(const std::string& path, std::string partName, std::string_view part);

    // The next record, checked to lie inside the part; false at the end of the part.
    bool next(Record& rec);
    // Error("<file>: <part>, record at 0x..: <what>").
    [[noreturn]] void failAt(std::uint32_t pos, const std::string& what) const;

  private:
    std::string path_;
    std::string partName_;
    std::string_view part_;
    std::uint32_t pos_ = 0;
};

// Appends the size of a record as stored (the fewest bytes that hold it; at most 2^28 - 1).
void appendRecordSize(std::string& out, std::uint32_t size);

// A length-prefixed UTF-16 string (XLWideString) at offset at of data, which holds the whole
// structure: its character count, or false when it does not fit.
bool wideStringAt(std::string_view data, std::size_t at, std::uint32_t& count);

}  // namespace spreadsheet::xlsb
