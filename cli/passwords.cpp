/*
 * Supplies passwords for protected workbooks by attempt number. Attempts first index the listed
 * passwords, then those typed so far, and only then prompt on the terminal, one prompt at a time
 * under mutex_. Typed passwords are kept and offered to every later workbook, while prompts_
 * limits prompts per path to kTries, and a prompt that ends without text stops all further asking.
 * readPasswords and readPasswordFile load the listed passwords, and askPasswordOnTerminal reads
 * one line with echo off, ending early when wakeFd becomes readable.
 */
#include "cli/passwords.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "cli/interrupts.h"
#include "cli/messages.h"
#include "replace/paths.h"
#include "spreadsheet/crypto/primitives.h"

namespace cli {

CliPasswords::CliPasswords(std::vector<std::string> listed, bool ask, int wakeFd)
    : listed_(std::move(listed)), ask_(ask), wakeFd_(wakeFd) {}

CliPasswords::~CliPasswords() {
    // Every password held, listed or typed, is passed to wipe before the vectors free it.
    for (std::string& p : listed_) spreadsheet::crypto::wipe(p);
    for (std::string& p : typed_) spreadsheet::crypto::wipe(p);
}

std::optional<std::string> CliPasswords::password(const std::string& path, int attempt) {
    if (attempt < 0) return std::nullopt;
    const std::size_t i = static_cast<std::size_t>(attempt);
    // Attempts map onto one sequence: with two listed passwords, attempts 0 and 1 return them and
    // attempt 2 becomes index 0 of typed_.
    if (i < listed_.size()) return listed_[i];
    if (!ask_) return std::nullopt;
    const std::size_t j = i - listed_.size();
    // One prompt at a time; a workbook that waited here may find its password typed meanwhile.
    std::lock_guard<std::mutex> lock(mutex_);
    // A password another thread typed while this one waited for the lock is tried before a new
    // prompt is made.
    if (j < typed_.size()) return typed_[j];
    if (stopped_) return std::nullopt;
    int& prompts = prompts_[path];
    // Once a path has had kTries prompts, no further prompt is made for it.
    if (prompts == kTries) return std::nullopt;
    const std::string name = displayText(replace::FileNameFromPath(path));
    std::string prompt = "vellumark-cli: password for protected workbooks: ";
    // The first prompt of the run is generic. A repeat for the same workbook says the last typed
    // one failed, e.g. the second reads "(2 of 3)". A first prompt for a later workbook says all
    // typed so far failed.
    if (prompts > 0) {
        prompt = "vellumark-cli: " + name + ": the password does not open it; try again (" +
                 std::to_string(prompts + 1) + " of " + std::to_string(kTries) + "): ";
    } else if (!typed_.empty()) {
        prompt = "vellumark-cli: " + name + ": the passwords typed so far do not open it; password (1 of " +
                 std::to_string(kTries) + "): ";
    }
    // Counted before asking, so a prompt that gets no password still uses up one of the tries.
    ++prompts;
    TypedPassword typed = askPasswordOnTerminal(prompt, wakeFd_);
    if (!typed.text) {
        // No text means no terminal, end of input or an interrupt; stopped_ then refuses every
        // later prompt for every workbook.
        stopped_ = true;
        return std::nullopt;
    }
    typed_.push_back(std::move(*typed.text));
    return typed_.back();
}

std::vector<std::string> readPasswords(std::istream& in) {
    std::vector<std::string> out;
    std::string line;
    for (bool first = true; std::getline(in, line); first = false) {
        // Only the first line may carry a byte-order mark; on later lines those bytes stay part of
        // the password.
        if (first && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
        // Strips the CR of a CR LF line end, so files with either line ending give the same
        // passwords.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) out.push_back(line);
        // line is passed to wipe each round so the last password read does not linger in it.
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
        // For a folder no open was tried and errno was not set by one, so the message uses EISDIR.
        problem = std::string("cannot read the passwords: ") + std::strerror(folder ? EISDIR : errno);
        return out;
    }
    out = readPasswords(in);
    // bad() reports a failed read, not end of file; the passwords read before it are wiped and
    // none of the partial list is returned.
    if (in.bad()) {
        problem = std::string("cannot read the passwords: ") + std::strerror(errno);
        for (std::string& p : out) spreadsheet::crypto::wipe(p);
        out.clear();
    } else if (out.empty()) {
        // A file that is empty or holds only blank lines reads fine but is still a problem,
        // returning an empty list with problem set.
        problem = "holds no password";
    }
    return out;
}

TypedPassword askPasswordOnTerminal(const std::string& prompt, int wakeFd) {
    TypedPassword result;
    // Opens the controlling terminal directly, so the prompt works with standard input and output
    // redirected; without one, text stays empty.
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return result;
    termios saved{};
    const bool isTerminal = ::tcgetattr(fd, &saved) == 0;
    if (isTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        // Echo off hides the typed characters, while ECHONL still echoes the final line feed so
        // the cursor moves to a new line.
        quiet.c_lflag |= ECHONL;
        terminalToRestore(fd, &saved);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    (void)!::write(fd, prompt.data(), prompt.size());
    std::string typed;
    bool ended = false, lineEnded = false;
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        // Waits without a timeout for the terminal or the wake-up descriptor; only the terminal is
        // polled when wakeFd is negative.
        if (::poll(fds, wakeFd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;  // the wake-up descriptor tells whether it was ours
            ended = true;
            break;
        }
        // A wake-up takes precedence over pending input: the prompt ends as interrupted, with no
        // text.
        if (wakeFd >= 0 && fds[1].revents != 0) {
            result.interrupted = ended = true;
            break;
        }
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            // End of input or a failed read with nothing typed counts as ended; characters typed
            // before it are still taken as the password.
            ended = typed.empty();
            break;
        }
        if (c == '\n') {
            lineEnded = true;  // ECHONL showed it
            break;
        }
        typed.push_back(c);
    }
    if (isTerminal) {
        ::tcsetattr(fd, TCSAFLUSH, &saved);
        terminalToRestore(fd, nullptr);
    }
    // The next message starts on a line of its own, however the prompt was left.
    if (!lineEnded) (void)!::write(fd, "\n", 1);
    ::close(fd);
    // A trailing CR is dropped, as readPasswords drops it.
    if (!typed.empty() && typed.back() == '\r') typed.pop_back();
    if (!ended) result.text = std::move(typed);
    // wipe runs whether or not typed was moved out, covering the ended case where it still holds
    // what was typed.
    spreadsheet::crypto::wipe(typed);
    return result;
}

}  // namespace cli
