/*
 * Reads, decodes, splits, parses and writes sets files. ReadFileText loads the raw bytes and hands
 * them to DecodeSetsFileBytes, which chooses UTF-16 by its byte-order mark, otherwise UTF-8 when
 * the bytes are valid, otherwise Windows-1252, and gives UTF-8 in every case. SplitSetsLines and
 * ParseSetsLine turn that text into find/replace pairs, and ParseSetsText combines them.
 * FormatSetsFile and WriteSetsFile produce lines of find, saved separator, replace and CR LF, and
 * SetReadsBack checks that a set survives that round trip. FindOrdinaryFile resolves a typed name,
 * possibly with a wildcard in its last part, to a regular file whose name has no leading dot.
 */
#include "sets/setsfile.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "spreadsheet/utf8.h"

namespace sets {
namespace {

using spreadsheet::detail::appendUtf8;

// UTF-16 from the byte at `from` on; an odd last byte and unpaired surrogates become U+FFFD.
std::string fromUtf16(const std::string& bytes, std::size_t from, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size());
    auto unit = [&](std::size_t at) {
        auto b0 = static_cast<unsigned char>(bytes[at]);
        auto b1 = static_cast<unsigned char>(bytes[at + 1]);
        // Combines two bytes into one 16-bit unit in the given byte order; bytes 41 00 give 0x0041
        // little-endian and 0x4100 big-endian.
        return static_cast<char32_t>(bigEndian ? (b0 << 8) | b1 : b0 | (b1 << 8));
    };
    std::size_t i = from;
    while (i + 1 < bytes.size()) {
        char32_t c = unit(i);
        i += 2;
        // A high surrogate followed by a low one forms one code point. D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < bytes.size() && unit(i) >= 0xDC00 && unit(i) <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i) - 0xDC00);
            i += 2;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        appendUtf8(out, c);
    }
    // A single trailing byte cannot form a unit and adds one U+FFFD.
    if (i < bytes.size()) appendUtf8(out, 0xFFFD);
    return out;
}

// Accepts only well-formed UTF-8. The lead byte gives the continuation count n, and each
// continuation byte must match 10xxxxxx. The decoded value must be at least the minimum for its
// length, at most 0x10FFFF, and not a surrogate, so the overlong C0 80 fails because 0 < 0x80.
bool isValidUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        char32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            // Continuation bytes used as leads, and bytes F8 to FF, are rejected.
            return false;
        }
        // The last continuation byte, at i + n, must lie inside the string.
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        static const char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

// Windows-1252: 0x80..0x9F differ from Latin-1; the five unassigned bytes keep their C1 code
// points, as Windows converts them.
std::string fromWindows1252(const std::string& bytes) {
    static const char32_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    out.reserve(bytes.size());
    // Only bytes 0x80 to 0x9F go through the table; every other byte keeps its value as the code
    // point, so 0xE9 becomes U+00E9.
    for (unsigned char c : bytes) appendUtf8(out, c >= 0x80 && c < 0xA0 ? high[c - 0x80] : c);
    return out;
}

// A regular file whose name does not start with a dot. Errors from is_regular_file go into ec and
// count as not regular, so no filesystem exception escapes.
bool isOrdinaryFile(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p(path);
    std::string name = p.filename().string();
    return !name.empty() && name[0] != '.' && std::filesystem::is_regular_file(p, ec);
}

}  // namespace

// Byte-order marks are checked first: FF FE means little-endian UTF-16 and FE FF big-endian, each
// with the two mark bytes skipped. rfind(x, 0) tests only for a prefix.
std::string DecodeSetsFileBytes(const std::string& bytes) {
    if (bytes.rfind("\xFF\xFE", 0) == 0) return fromUtf16(bytes, 2, false);
    if (bytes.rfind("\xFE\xFF", 0) == 0) return fromUtf16(bytes, 2, true);
    // The UTF-8 mark is dropped before validation, so the Windows-1252 fallback also decodes
    // without it.
    std::string body = bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? bytes.substr(3) : bytes;
    return isValidUtf8(body) ? body : fromWindows1252(body);
}

// A path that cannot be stat'ed, such as a missing file, gives empty text rather than an error.
std::string ReadFileText(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    if (S_ISDIR(st.st_mode)) throw std::runtime_error(path + ": cannot read the file: it is a folder");
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(path + ": cannot read the file: " + std::strerror(errno));
    std::string bytes;
    char buffer[65536];
    for (;;) {
        // Reads in 64 KiB chunks until read returns 0. EINTR retries; any other error closes the
        // descriptor and throws, with errno saved before close can change it.
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            ::close(fd);
            throw std::runtime_error(path + ": cannot read the file: " + std::strerror(error));
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return DecodeSetsFileBytes(bytes);
}

// Every CR is dropped and lines are cut at LF only, so a trailing LF gives a final empty line:
// "a\r\nb\r\n" gives "a", "b" and "". Empty text gives one empty line.
std::vector<std::string> SplitSetsLines(const std::string& text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        if (c != '\r') clean.push_back(c);
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = clean.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(clean.substr(start));
            break;
        }
        lines.push_back(clean.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Find is the text before the first separator; replace runs to a second separator or the end of
// the line, and anything after a second separator is dropped. With "::", "hi::hello" gives ("hi",
// "hello") and "::x" gives an empty find.
std::optional<FindReplaceSet> ParseSetsLine(const std::string& line, const std::string& separator) {
    if (line.empty() || separator.empty()) return std::nullopt;
    std::size_t first = line.find(separator);
    if (first == std::string::npos) return std::nullopt;
    std::size_t rest = first + separator.size();
    std::size_t second = line.find(separator, rest);
    return FindReplaceSet(line.substr(0, first),
                          line.substr(rest, second == std::string::npos ? std::string::npos : second - rest));
}

// Keeps every line ParseSetsLine accepts, including lines with an empty find.
std::vector<FindReplaceSet> ParseSetsText(const std::string& text, const std::string& separator) {
    std::vector<FindReplaceSet> sets;
    for (const std::string& line : SplitSetsLines(text)) {
        if (auto set = ParseSetsLine(line, separator)) sets.push_back(std::move(*set));
    }
    return sets;
}

// Nothing is escaped, so a find text holding the separator, or a text holding a line break, is
// written as is.
std::string FormatSetsFile(const std::vector<FindReplaceSet>& sets) {
    std::string out;
    for (const auto& [find, replacement] : sets) {
        out += find;
        out += kSavedSeparator;
        out += replacement;
        out += "\r\n";
    }
    return out;
}

// Formats the set alone and parses it back with the saved separator, returning true only when
// exactly one equal set comes back. A replace text "a::b" reads back as "a", and a find text
// "a\nb" reads back as "b", so both fail.
bool SetReadsBack(const FindReplaceSet& set) {
    const std::vector<FindReplaceSet> back = ParseSetsText(FormatSetsFile({set}), kSavedSeparator);
    return back.size() == 1 && back.front() == set;
}

void WriteSetsFile(const std::string& path, const std::vector<FindReplaceSet>& sets) {
    // Creates or truncates the file with mode 0666 before the umask. Each set is written as its
    // own line, and partial writes continue until the line is done.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error(path + ": cannot create the file: " + std::strerror(errno));
    for (const auto& set : sets) {
        std::string line = FormatSetsFile({set});
        std::size_t done = 0;
        while (done < line.size()) {
            ssize_t n = ::write(fd, line.data() + done, line.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                int error = errno;
                ::close(fd);
                throw std::runtime_error(path + ": cannot write the file: " + std::strerror(error));
            }
            done += static_cast<std::size_t>(n);
        }
    }
    // close is checked because a delayed write error can show up only there.
    if (::close(fd) != 0) throw std::runtime_error(path + ": cannot write the file: " + std::strerror(errno));
}

// An existing regular, non-hidden path is returned as it is. Otherwise only the part after the
// last slash may hold *, ? or [, and it is matched with fnmatch in its folder, or in the current
// folder when there is no slash. FNM_PERIOD stops a wildcard from matching a leading dot. The
// byte-wise smallest match wins, so "sets*.txt" matching sets2.txt and sets10.txt gives
// sets10.txt.
std::optional<std::string> FindOrdinaryFile(const std::string& path) {
    if (path.empty()) return std::nullopt;
    if (isOrdinaryFile(path)) return path;
    std::size_t slash = path.rfind('/');
    std::string prefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string pattern = path.substr(prefix.size());
    if (pattern.find_first_of("*?[") == std::string::npos) return std::nullopt;
    std::error_code ec;
    std::filesystem::directory_iterator it(
        prefix.empty() ? std::filesystem::path(".") : std::filesystem::path(prefix), ec);
    // A folder that cannot be opened gives no match instead of an exception.
    if (ec) return std::nullopt;
    std::vector<std::string> matches;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        // An error while iterating stops the search but keeps the matches found so far.
        if (ec) break;
        std::string name = it->path().filename().string();
        if (::fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) == 0 && isOrdinaryFile(prefix + name)) {
            matches.push_back(name);
        }
    }
    if (matches.empty()) return std::nullopt;
    std::sort(matches.begin(), matches.end());
    return prefix + matches.front();
}

}  // namespace sets
