// The passwords vellumark-cli tries on protected workbooks: those of --password-file in order,
// then the one typed at the terminal with --ask-password. Never from an argument (the process
// list would show it).
#pragma once

#include <istream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "spreadsheet/engine/application.h"

namespace cli {

class CliPasswords : public spreadsheet::PasswordSource {
  public:
    // ask: prompt on the terminal (without echo) once, when the first protected workbook needs it.
    CliPasswords(std::vector<std::string> listed, bool ask);
    ~CliPasswords() override;
    CliPasswords(const CliPasswords&) = delete;
    CliPasswords& operator=(const CliPasswords&) = delete;

    // Safe to call from several threads.
    std::optional<std::string> password(const std::string& path, int attempt) override;

    bool empty() const { return listed_.empty() && !ask_; }

  private:
    std::vector<std::string> listed_;
    bool ask_;
    std::mutex mutex_;
    bool asked_ = false;
    std::optional<std::string> typed_;
};

// One password a line (a UTF-8 byte-order mark before the first is dropped, so is a CR before
// the line feed; empty lines are passed over).
std::vector<std::string> readPasswords(std::istream& in);

// The passwords of the file at path, as readPasswords reads them. Sets problem to what is wrong
// ("cannot read the passwords: Is a directory", "holds no password") and returns none then.
std::vector<std::string> readPasswordFile(const std::string& path, std::string& problem);

// Asks for a password on the controlling terminal with echo off; nothing when there is no
// terminal or the input ends.
std::optional<std::string> askPasswordOnTerminal(const std::string& prompt);

}  // namespace cli
