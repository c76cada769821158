// The passwords vellumark-cli tries on protected workbooks: those of --password-file in order,
// then the one typed at the terminal with --ask-password. Never from an argument (the process
// list would show it).
#pragma once

#include <istream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "spreadsheet/engine/application.h"

namespace cli {

class CliPasswords : public spreadsheet::PasswordSource {
  public:
    // ask: prompt on the terminal (without echo) when a protected workbook needs it, that is when
    // no listed or earlier typed password opens it: up to kTries times for each workbook, saying
    // on the second and third that the last one typed did not open it. A prompt left with Ctrl-D
    // or an interrupt ends the asking for the whole run. wakeFd: a descriptor that becomes
    // readable on an interrupt (see interruptWakeFd), which ends a prompt at once.
    CliPasswords(std::vector<std::string> listed, bool ask, int wakeFd = -1);
    ~CliPasswords() override;
    CliPasswords(const CliPasswords&) = delete;
    CliPasswords& operator=(const CliPasswords&) = delete;

    static constexpr int kTries = 3;

    // Safe to call from several threads.
    std::optional<std::string> password(const std::string& path, int attempt) override;

    bool empty() const { return listed_.empty() && !ask_; }

  private:
    std::vector<std::string> listed_;
    bool ask_;
    int wakeFd_;
    std::mutex mutex_;
    bool stopped_ = false;                // Ctrl-D or an interrupt at a prompt: no more asking
    std::vector<std::string> typed_;      // in the order typed, tried on every later workbook
    std::map<std::string, int> prompts_;  // prompts made for each workbook
};

// One password a line (a UTF-8 byte-order mark before the first is dropped, so is a CR before
// the line feed; empty lines are passed over).
std::vector<std::string> readPasswords(std::istream& in);

// The passwords of the file at path, as readPasswords reads them. Sets problem to what is wrong
// ("cannot read the passwords: Is a directory", "holds no password") and returns none then.
std::vector<std::string> readPasswordFile(const std::string& path, std::string& problem);

// What a prompt got.
struct TypedPassword {
    std::optional<std::string> text;  // nothing: no terminal, the input ended or an interrupt came
    bool interrupted = false;
};

// Asks for a password on the controlling terminal with echo off. A byte readable on wakeFd (when
// given) ends the wait at once, as an interrupt; the terminal's settings are put back and the
// line is ended in every case.
TypedPassword askPasswordOnTerminal(const std::string& prompt, int wakeFd = -1);

}  // namespace cli
