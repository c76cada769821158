/*
 * Helpers for the legacy workbook tests: fixture paths, little-endian 32-bit reads and writes on a
 * byte string, a search for a compound-file directory entry by its name, and an external check.
 * independentCheck writes the expected texts and runs as JSON next to the output. It then runs the
 * Python check script on source, output and that JSON, and returns the script's output as the
 * failure message.
 */
#include "biff_test_util.h"

#include <array>
#include <cstdio>
#include <random>

namespace biff_test {

std::string fixture(const std::string& name) {
    return std::string(VELLUMARK_FIXTURES) + "/biff/" + name;
}

std::uint32_t get32(const std::string& d, std::size_t at) {
    // The top byte is cast to uint32 before the shift by 24, so the shifted value is never a
    // negative int.
    return static_cast<unsigned char>(d[at]) | static_cast<unsigned char>(d[at + 1]) << 8 |
           static_cast<unsigned char>(d[at + 2]) << 16 |
           std::uint32_t(static_cast<unsigned char>(d[at + 3])) << 24;
}

void set32(std::string& d, std::size_t at, std::uint32_t v) {
    // Writes the low byte first and never grows the string, so at + 4 must not exceed d.size().
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::size_t directoryEntry(const std::string& file, const std::string& name) {
    std::string wide;
    for (char c : name) {
        wide.push_back(c);
        wide.push_back('\0');
    }
    // The trailing UTF-16 NUL stops a name from matching a longer name that starts with it.
    wide.append(2, '\0');
    // From the first directory sector on (the fixtures' directories fit in one sector).
    const std::size_t shift = static_cast<unsigned char>(file[30]);
    // Byte 30 holds the sector shift and offset 48 the first directory sector; the header takes
    // one sector-sized slot, so with shift 9 sector 1 starts at (1 + 1) << 9 = 1024.
    const std::size_t first = (std::size_t(get32(file, 48)) + 1) << shift;
    for (std::size_t at = file.find(wide, first); at != std::string::npos; at = file.find(wide, at + 1)) {
        if (at % 128 == 0) return at;  // entries are 128-byte aligned within their sector
    }
    return std::string::npos;
}

namespace {

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out + "\"";
}

}  // namespace

std::string independentCheck(const std::string& source, const std::string& output, const Expected& expected,
                             bool withLibreOffice) {
    std::string json = "{\"texts\": {";
    bool first = true;
    for (const auto& [k, v] : expected.texts) {
        json += (first ? "" : ", ") + jsonString(k) + ": " + jsonString(v);
        first = false;
    }
    json += "}, \"runs\": {";
    first = true;
    for (const auto& [k, v] : expected.runs) {
        json += (first ? "" : ", ") + jsonString(k) + ": [";
        for (std::size_t i = 0; i < v.size(); ++i) {
            json += (i ? ", [" : "[") + std::to_string(v[i].first) + ", " + std::to_string(v[i].second) + "]";
        }
        json += "]";
        first = false;
    }
    json += "}}";
    const std::string jsonPath = output + ".expected.json";
    writeFile(jsonPath, json);
    // Each path is wrapped in single quotes for the shell, and stderr is merged so that the
    // script's errors come back as the message.
    std::string cmd = std::string(VELLUMARK_PYTHON) + " " + BIFF_CHECK_SCRIPT + " '" + source + "' '" +
                      output + "' '" + jsonPath + "'" + (withLibreOffice ? " --soffice" : "") + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "cannot run the check script";
    std::string text;
    std::array<char, 4096> buf{};
    while (std::fgets(buf.data(), static_cast<int>(buf.size()), p)) text += buf.data();
    const int rc = pclose(p);
    // A pass needs both a zero exit status and output that starts with "ok"; rfind at position 0
    // is a prefix test.
    if (rc == 0 && text.rfind("ok", 0) == 0) return "";
    return text.empty() ? "check failed" : text;
}

}  // namespace biff_test
