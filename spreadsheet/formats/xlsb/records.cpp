/*
 * Splits a binary part into records by decoding each record's variable-length type and size, and
 * writes sizes back in the same encoding; offsets are 32-bit, so a larger part is refused at
 * construction.
 */
#include "spreadsheet/formats/xlsb/records.h"

#include "spreadsheet/document/document.h"
#include "spreadsheet/io/bytes.h"

namespace spreadsheet::xlsb {

RecordReader::RecordReader(const std::string& path, std::string partName, std::string_view part)
    : path_(path), partName_(std::move(partName)), part_(part) {
    if (part_.size() > 0xFFFFFFFFu) failAt(0, "the part is too large");
}

void RecordReader::failAt(std::uint32_t pos, const std::string& what) const {
    detail::fail(path_, {.part = partName_, .recordOffset = pos}, what);
}

bool RecordReader::next(Record& rec) {
    if (pos_ >= part_.size()) return false;
    rec.pos = pos_;
    const auto byte = [&](std::uint32_t at) { return static_cast<unsigned char>(part_[at]); };
    std::uint32_t at = pos_;
    rec.type = byte(at) & 0x7F;
    // A set high bit means a second type byte with seven more bits; a third type byte is rejected.
    if (byte(at++) & 0x80) {
        if (at >= part_.size()) failAt(rec.pos, "the record type is cut short by the end of the part");
        if (byte(at) & 0x80) failAt(rec.pos, "the record type is longer than two bytes");
        rec.type |= static_cast<std::uint32_t>(byte(at++)) << 7;
    }
    rec.typeLength = at - pos_;
    rec.size = 0;
    // For example the size bytes 0xAC 0x02 give 0x2C + (2 << 7) = 300.
    for (int k = 0;; ++k) {
        if (at >= part_.size()) failAt(rec.pos, "the record size is cut short by the end of the part");
        const unsigned char b = byte(at++);
        rec.size |= static_cast<std::uint32_t>(b & 0x7F) << (7 * k);
        if ((b & 0x80) == 0) break;
        if (k == 3) failAt(rec.pos, "the record size is longer than four bytes");
    }
    rec.data = at;
    // Compared as a subtraction so that a large size cannot overflow at + size.
    if (rec.size > part_.size() - at) failAt(rec.pos, "size beyond the part");
    pos_ = rec.end();
    return true;
}

void appendRecordSize(std::string& out, std::uint32_t size) {
    // The do-while writes a single zero byte for size 0.
    do {
        unsigned char b = size & 0x7F;
        size >>= 7;
        if (size != 0) b |= 0x80;
        out.push_back(static_cast<char>(b));
    } while (size != 0);
}

bool wideStringAt(std::string_view data, std::size_t at, std::uint32_t& count) {
    if (at > data.size() || data.size() - at < 4) return false;
    count = detail::u32(data, at);
    // Dividing the bytes left rather than multiplying count keeps a large stored count from
    // overflowing.
    return count <= (data.size() - at - 4) / 2;
}

}  // namespace spreadsheet::xlsb
