// Little-endian integers in byte strings, as both binary containers (zip and compound files)
// store them. Callers check bounds before reading.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace spreadsheet::detail {

inline std::uint16_t u16(std::string_view d, std::uint64_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(d[at]) |
                                      static_cast<unsigned char>(d[at + 1]) << 8);
}
inline std::uint32_t u32(std::string_view d, std::uint64_t at) {
    return static_cast<std::uint32_t>(u16(d, at)) | static_cast<std::uint32_t>(u16(d, at + 2)) << 16;
}
inline std::uint64_t u64(std::string_view d, std::uint64_t at) {
    return static_cast<std::uint64_t>(u32(d, at)) | static_cast<std::uint64_t>(u32(d, at + 4)) << 32;
}

// Overwrites the bytes at `at` with the low 16 or 32 bits of v.
inline void put16(std::string& d, std::uint64_t at, std::uint64_t v) {
    d[at] = static_cast<char>(v & 0xFF);
    d[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& d, std::uint64_t at, std::uint64_t v) {
    put16(d, at, v & 0xFFFF);
    put16(d, at + 2, (v >> 16) & 0xFFFF);
}

// Appends at the end.
inline void append16(std::string& out, std::uint64_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void append32(std::string& out, std::uint64_t v) {
    append16(out, v & 0xFFFF);
    append16(out, (v >> 16) & 0xFFFF);
}
inline void append64(std::string& out, std::uint64_t v) {
    append32(out, v & 0xFFFFFFFF);
    append32(out, v >> 32);
}

}  // namespace spreadsheet::detail
