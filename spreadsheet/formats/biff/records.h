// What the parts of the Workbook stream's reader share: the record types it knows, the size
// limit of a record and how messages show stream positions.
#pragma once

#include <cstdint>
#include <string>

#include "spreadsheet/crypto/biffcrypt.h"
#include "spreadsheet/error/error.h"
#include "spreadsheet/io/bytes.h"

namespace spreadsheet::biff::records {

using detail::u16;
using detail::u32;

using crypto::records::kBof;
constexpr std::uint16_t kEof = 0x000A;
using crypto::records::kBoundSheet;
using crypto::records::kFilePass;
using crypto::records::kWriteProtect;
constexpr std::uint16_t kDsf = 0x0161;
constexpr std::uint16_t kWsBool = 0x0081;
constexpr std::uint16_t kIndex = 0x020B;
constexpr std::uint16_t kObj = 0x005D;
constexpr std::uint16_t kTxO = 0x01B6;
constexpr std::uint16_t kNote = 0x001C;
constexpr std::uint16_t kContinue = 0x003C;
constexpr std::uint16_t kMsoDrawing = 0x00EC;
constexpr std::uint16_t kRow = 0x0208;
constexpr std::uint16_t kColInfo = 0x007D;
constexpr std::uint16_t kDefColWidth = 0x0055;
constexpr std::uint16_t kDefaultRowHeight = 0x0225;
constexpr std::uint16_t kFont = 0x0031;
constexpr std::size_t kMaxRecordData = 8224;

// Offsets in the Workbook stream read "0x01A2" in messages.
inline std::string hex(std::uint32_t v) {
    return hexNumber(v, 4);
}

}  // namespace spreadsheet::biff::records
