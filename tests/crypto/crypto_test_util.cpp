/*
 * Helpers for the password-protection tests: fixture paths, a sorted listing of comment texts, a
 * replacement across every comment, and a check for node and the external tool. Both comment walks
 * search each sheet's cells again and again, each time resuming after the last hit, and stop once
 * a comment index repeats.
 */
#include "crypto_test_util.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace cryptotest {

std::string fixture(const std::string& name) {
    return std::string(VELLUMARK_FIXTURES) + "/crypto/" + name;
}

std::vector<std::string> commentTexts(spreadsheet::Workbook& wb) {
    std::vector<std::string> out;
    for (int i = 1; i <= wb.sheets().count(); ++i) {
        auto sheet = wb.sheets().item(i);
        if (!sheet.hasCells()) continue;
        spreadsheet::FindArgs args;
        // Any character: every comment with a text.
        args.what = ".";
        args.regex = true;
        std::vector<std::size_t> seen;
        while (auto cell = sheet.cells().find(args)) {
            // A comment index already seen ends the walk, so a search that comes back round to an
            // earlier cell cannot loop forever.
            if (std::find(seen.begin(), seen.end(), cell->commentIndex()) != seen.end()) break;
            seen.push_back(cell->commentIndex());
            args.after = *cell;
            out.push_back(sheet.name() + "!" + std::to_string(cell->row()) + "," +
                          std::to_string(cell->column()) + "=" + cell->comment().text());
        }
    }
    // Sorting makes the list independent of sheet order and search order.
    std::sort(out.begin(), out.end());
    return out;
}

int replaceEverywhere(spreadsheet::Application& app, spreadsheet::Workbook& wb, const std::string& find,
                      const std::string& replacement) {
    int changed = 0;
    for (int i = 1; i <= wb.sheets().count(); ++i) {
        auto sheet = wb.sheets().item(i);
        if (!sheet.hasCells()) continue;
        spreadsheet::FindArgs args;
        args.what = find;
        args.matchCase = true;
        std::vector<std::size_t> seen;
        while (auto cell = sheet.cells().find(args)) {
            if (std::find(seen.begin(), seen.end(), cell->commentIndex()) != seen.end()) break;
            seen.push_back(cell->commentIndex());
            args.after = *cell;
            // A comment counts only when rewrite returns true.
            if (cell->comment().rewrite(
                    [&](std::string_view text) { return app.substituteEdits(text, find, replacement); }))
                ++changed;
        }
    }
    return changed;
}

bool haveNodeTools() {
    // Exit status 0 means node ran; its output is discarded.
    return std::system("node --version > /dev/null 2>&1") == 0 &&
           std::filesystem::exists(std::string(VELLUMARK_TOOLS) + "/officecrypto-tool");
}

}  // namespace cryptotest
