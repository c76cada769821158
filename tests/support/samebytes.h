// Byte-for-byte comparison of two files' contents that, when they differ, says where: the
// offset of the first difference and, in a zip package, the part whose bytes it falls in.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace testsupport {

// The zip entry whose local header last precedes offset in bytes, or "" when there is none.
inline std::string zipPartAt(std::string_view bytes, std::size_t offset) {
    static constexpr std::string_view kLocalHeader("PK\x03\x04", 4);
    if (!bytes.starts_with(kLocalHeader)) return "";
    std::size_t at = bytes.rfind(kLocalHeader, std::min(offset, bytes.size()));
    while (at != std::string_view::npos) {
        if (at + 30 <= bytes.size()) {
            const auto u16 = [&](std::size_t k) {
                return static_cast<std::size_t>(static_cast<unsigned char>(bytes[k]) |
                                                static_cast<unsigned char>(bytes[k + 1]) << 8);
            };
            const std::size_t nameLength = u16(at + 26);
            if (at + 30 + nameLength <= bytes.size()) return std::string(bytes.substr(at + 30, nameLength));
        }
        if (at == 0) break;
        at = bytes.rfind(kLocalHeader, at - 1);
    }
    return "";
}

// Success when got and want are the same bytes; otherwise the sizes, the offset of the first
// difference with the bytes there, and the zip part it lies in.
inline ::testing::AssertionResult sameBytes(std::string_view got, std::string_view want) {
    if (got == want) return ::testing::AssertionSuccess();
    const std::size_t n = std::min(got.size(), want.size());
    const std::size_t at = static_cast<std::size_t>(
        std::mismatch(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n), want.begin()).first -
        got.begin());
    auto byteAt = [](std::string_view s, std::size_t k) {
        if (k >= s.size()) return std::string("end");
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(s[k]));
        return std::string(hex);
    };
    char offset[32];
    std::snprintf(offset, sizeof offset, "0x%zX", at);
    auto failure = ::testing::AssertionFailure();
    failure << got.size() << " bytes against " << want.size() << "; first difference at offset " << offset
            << " (" << byteAt(got, at) << " against " << byteAt(want, at) << ")";
    const std::string part = zipPartAt(want, at);
    if (!part.empty()) failure << ", in part " << part;
    return failure;
}

}  // namespace testsupport
