#include "cli/passwords.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "spreadsheet/crypto/primitives.h"

namespace cli {

CliPasswords::CliPasswords(std::vector<std::string> listed, bool ask)
    : listed_(std::move(listed)), ask_(ask) {}

CliPasswords::~CliPasswords() {
    for (std::string& p : listed_) spreadsheet::crypto::wipe(p);
    if (typed_) spreadsheet::crypto::wipe(*typed_);
}

std::optional<std::string> CliPasswords::password(const std::string&, int attempt) {
    if (attempt < 0) return std::nullopt;
    const std::size_t i = static_cast<std::size_t>(attempt);
    if (i < listed_.size()) return listed_[i];
    if (!ask_ || i != listed_.size()) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!asked_) {
        asked_ = true;
        typed_ = askPasswordOnTerminal("vellumark-cli: password for protected workbooks: ");
    }
    return typed_;
}

std::vector<std::string> readPasswords(std::istream& in) {
    std::vector<std::string> out;
    std::string line;
    for (bool first = true; std::getline(in, line); first = false) {
        if (first && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) out.push_back(line);
        spreadsheet::crypto::wipe(line);
    }
    return out;
}

std::vector<std::string> readPasswordFile(const std::string& path, std::string& problem) {
    std::vector<std::string> out;
    // A folder opens as a stream here and would read as an empty file.
    const bool folder = std::filesystem::is_directory(path);
    std::ifstream in;
    if (!folder) in.open(path, std::ios::binary);
    if (folder || !in) {
        problem = std::string("cannot read the passwords: ") + std::strerror(folder ? EISDIR : errno);
        return out;
    }
    out = readPasswords(in);
    if (in.bad()) {
        problem = std::string("cannot read the passwords: ") + std::strerror(errno);
        for (std::string& p : out) spreadsheet::crypto::wipe(p);
        out.clear();
    } else if (out.empty()) {
        problem = "holds no password";
    }
    return out;
}

std::optional<std::string> askPasswordOnTerminal(const std::string& prompt) {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    termios saved{};
    const bool isTerminal = ::tcgetattr(fd, &saved) == 0;
    if (isTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    (void)!::write(fd, prompt.data(), prompt.size());
    std::string typed;
    bool ended = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0) {
            ended = typed.empty();
            break;
        }
        if (c == '\n') break;
        typed.push_back(c);
    }
    if (isTerminal) ::tcsetattr(fd, TCSAFLUSH, &saved);
    ::close(fd);
    if (!typed.empty() && typed.back() == '\r') typed.pop_back();
    if (ended) return std::nullopt;
    return typed;
}

}  // namespace cli
