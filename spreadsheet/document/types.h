// What a caller tells a format when it opens a workbook, and what a format tells of its sheets.
#pragma once

#include <optional>
#include <string>

namespace spreadsheet {

enum class SheetKind { Worksheet, ChartSheet, DialogSheet, MacroSheet };

// Where the engine gets passwords for protected workbooks, so that each program asks in its own
// way (the window with a dialog, the command line from a file or the terminal). The engine asks
// only when a workbook needs a password, and keeps what it gets only while the workbook is open
// (it wipes its copies then); it never writes a password anywhere.
class PasswordSource {
  public:
    virtual ~PasswordSource() = default;
    // The password to try next on the workbook at path (attempt 0, 1, ... for that workbook), or
    // nothing to stop trying.
    virtual std::optional<std::string> password(const std::string& path, int attempt) = 0;
    // Whether the password given last opened the workbook.
    virtual void result(const std::string& path, bool opened) {
        (void)path;
        (void)opened;
    }
};

// How Workbooks::open opens a workbook.
struct OpenOptions {
    // Asked for passwords; without one a protected workbook fails as password-protected.
    PasswordSource* passwords = nullptr;
};

// What users are told about an encrypted workbook.
inline constexpr const char* kPasswordMessage =
    "the workbook is password-protected; remove the password and try again";
// The password Excel enciphers a workbook with when it has only a password to modify (documented
// in the file format's description): such a workbook opens without asking.
inline constexpr const char* kDefaultPassword = "VelvetSweatshop";
// ... and about one protected by a rights service, which no password opens.
inline constexpr const char* kRightsManagedMessage =
    "the workbook is protected with Information Rights Management (IRM): only its owner's rights "
    "service can open it, not a password";

}  // namespace spreadsheet
