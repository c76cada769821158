// Shared helpers of the password-protection tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "spreadsheet/engine/application.h"
#include "tests/support/files.h"
#include "tests/support/tempfolder.h"

namespace cryptotest {

// The passwords the fixture script used.
inline const std::string kAgilePassword = "Grüße-2024";
inline const std::string kPassword = "Secret-1";

using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::writeFile;

std::string fixture(const std::string& name);

// Gives a list of passwords in turn and records what it was told.
class ListedPasswords : public spreadsheet::PasswordSource {
  public:
    explicit ListedPasswords(std::vector<std::string> list) : list_(std::move(list)) {}
    std::optional<std::string> password(const std::string&, int attempt) override {
        if (attempt < 0 || static_cast<std::size_t>(attempt) >= list_.size()) return std::nullopt;
        ++asked;
        return list_[static_cast<std::size_t>(attempt)];
    }
    void result(const std::string&, bool opened) override { results.push_back(opened); }

    int asked = 0;
    std::vector<bool> results;

  private:
    std::vector<std::string> list_;
};

// Every comment text of the workbook, "Sheet!R,C=text", sorted.
std::vector<std::string> commentTexts(spreadsheet::Workbook& wb);

// Replaces find by replacement in every comment; returns how many changed.
int replaceEverywhere(spreadsheet::Application& app, spreadsheet::Workbook& wb, const std::string& find,
                      const std::string& replacement);

// Whether node and the npm tools are there for the independent checks.
bool haveNodeTools();

}  // namespace cryptotest
