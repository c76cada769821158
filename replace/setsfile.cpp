/*
 * Reads, decodes, splits, parses, writes and locates sets files with POSIX and standard calls.
 * ReadFileText gathers raw bytes for DecodeSetsFileBytes, and ParseSetsText runs ParseSetsLine
 * over each line from SplitSetsLines. FormatSetsFile builds the saved form, which WriteSetsFile
 * writes one set at a time and SetReadsBack parses again to test a set. FindOrdinaryFile turns a
 * typed path, perhaps with a wildcard last component, into one file.
 */
#include "replace/setsfile.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "spreadsheet/text/encoding.h"

namespace sets {
namespace {

bool isOrdinaryFile(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p(path);
    std::string name = p.filename().string();
    // The filename of a path ending in a slash is empty, so that spelling fails at once; the
    // error_code overload makes an unreadable entry count as no file instead of throwing.
    return !name.empty() && name[0] != '.' && std::filesystem::is_regular_file(p, ec);
}

}  // namespace

std::string DecodeSetsFileBytes(const std::string& bytes) {
    using namespace spreadsheet::text;
    if (bytes.rfind("\xFF\xFE", 0) == 0) return utf16BytesToUtf8(bytes, 2, false);
    if (bytes.rfind("\xFE\xFF", 0) == 0) return utf16BytesToUtf8(bytes, 2, true);
    // rfind at position 0 only tests the start. The UTF-8 mark is dropped before validation, so a
    // marked file with invalid bytes is converted from Windows-1252 without the mark.
    std::string body = bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? bytes.substr(3) : bytes;
    return isValidUtf8(body) ? body : singleByteToUtf8(body, CodePage::Windows1252);
}

std::string ReadFileText(const std::string& path) {
    struct stat st {};
    // Any stat failure, not only a missing file, gives empty text.
    if (::stat(path.c_str(), &st) != 0) return {};
    if (S_ISDIR(st.st_mode)) throw std::runtime_error(path + ": cannot read the file: it is a folder");
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(path + ": cannot read the file: " + std::strerror(errno));
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is saved first because close may overwrite it.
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

std::vector<std::string> SplitSetsLines(const std::string& text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        // Example: "a::b\r\nc\n" becomes "a::b", "c" and a last empty line.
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

std::optional<FindReplaceSet> ParseSetsLine(const std::string& line, const std::string& separator) {
    if (line.empty() || separator.empty()) return std::nullopt;
    std::size_t first = line.find(separator);
    if (first == std::string::npos) return std::nullopt;
    std::size_t rest = first + separator.size();
    std::size_t second = line.find(separator, rest);
    // Example with "::": "a::b::c" gives ("a","b"), "::" gives two empty texts, and "a::" gives
    // ("a","").
    return FindReplaceSet(line.substr(0, first),
                          line.substr(rest, second == std::string::npos ? std::string::npos : second - rest));
}

std::vector<FindReplaceSet> ParseSetsText(const std::string& text, const std::string& separator) {
    std::vector<FindReplaceSet> sets;
    for (const std::string& line : SplitSetsLines(text)) {
        // Lines that give no set, such as the empty line after a final line feed, are skipped.
        if (auto set = ParseSetsLine(line, separator)) sets.push_back(std::move(*set));
    }
    return sets;
}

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

bool SetReadsBack(const FindReplaceSet& set) {
    // Example: find "a:" with replace "b" formats as "a:::b", which splits at the first "::" into
    // ("a", ":b"), so this is false.
    const std::vector<FindReplaceSet> back = ParseSetsText(FormatSetsFile({set}), kSavedSeparator);
    return back.size() == 1 && back.front() == set;
}

void WriteSetsFile(const std::string& path, const std::vector<FindReplaceSet>& sets) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error(path + ": cannot create the file: " + std::strerror(errno));
    for (const auto& set : sets) {
        // Each set is formatted and written alone; the inner loop resumes after short writes and
        // retries on EINTR.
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
    // close is checked because a write error may only show up there.
    if (::close(fd) != 0) throw std::runtime_error(path + ": cannot write the file: " + std::strerror(errno));
}

std::optional<std::string> FindOrdinaryFile(const std::string& path) {
    if (path.empty()) return std::nullopt;
    if (isOrdinaryFile(path)) return path;
    std::size_t slash = path.rfind('/');
    std::string prefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string pattern = path.substr(prefix.size());
    // Only the last component may hold wildcards. The prefix keeps its slash, so a relative input
    // gives a relative result.
    if (pattern.find_first_of("*?[") == std::string::npos) return std::nullopt;
    std::error_code ec;
    std::filesystem::directory_iterator it(
        prefix.empty() ? std::filesystem::path(".") : std::filesystem::path(prefix), ec);
    if (ec) return std::nullopt;
    std::vector<std::string> matches;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        // FNM_PERIOD makes a leading dot match only a literal dot.
        if (::fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) == 0 && isOrdinaryFile(prefix + name)) {
            matches.push_back(name);
        }
    }
    if (matches.empty()) return std::nullopt;
    // Sorting is by byte value, so "B.txt" comes before "a.txt".
    std::sort(matches.begin(), matches.end());
    return prefix + matches.front();
}

}  // namespace sets
