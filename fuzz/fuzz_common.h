// Helpers shared by the fuzz targets.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "spreadsheet/document/document.h"
#include "spreadsheet/engine/application.h"

namespace fuzzing {

// Stops the run with a message: libFuzzer keeps the input that got here.
[[noreturn]] inline void fault(const std::string& what) {
    std::fprintf(stderr, "FAULT: %s\n", what.c_str());
    std::abort();
}

// Runs body; the engine's own Error is an expected answer to a damaged file, any other
// exception means a path without a proper check.
template <typename Body>
bool guarded(Body&& body, std::string* error = nullptr) {
    try {
        body();
        return true;
    } catch (const spreadsheet::Error& e) {
        if (error) *error = e.what();
        return false;
    } catch (const std::exception& e) {
        fault(std::string("unexpected exception: ") + e.what());
    }
}

// The passwords of the protected test fixtures, so that inputs grown from them reach the
// decryption and, in the cycle, the encryption anew.
class FixturePasswords : public spreadsheet::PasswordSource {
  public:
    std::optional<std::string> password(const std::string&, int attempt) override {
        static const char* const kPasswords[] = {"Secret-1",
                                                 "Gr\xC3\xBC\xC3\x9F"
                                                 "e-2024"};
        if (attempt < 0 || attempt >= 2) return std::nullopt;
        return std::string(kPasswords[attempt]);
    }
    void result(const std::string&, bool) override {}
};

inline spreadsheet::OpenOptions fixturePasswords() {
    static FixturePasswords passwords;
    spreadsheet::OpenOptions options;
    options.passwords = &passwords;
    return options;
}

struct CommentText {
    int sheet;
    std::uint64_t row, column;
    std::string text;
};

// Every comment of every worksheet, as the run would read it.
inline std::vector<CommentText> readAll(spreadsheet::detail::Document& doc) {
    std::vector<CommentText> out;
    for (int s = 0; s < doc.sheetCount(); ++s) {
        if (doc.sheet(s).kind == spreadsheet::SheetKind::ChartSheet) continue;
        const auto positions = doc.comments(s);
        for (std::size_t i = 0; i < positions.size(); ++i) {
            out.push_back({s, positions[i].row, positions[i].column, doc.commentText(s, i)});
        }
    }
    return out;
}

}  // namespace fuzzing
