/*
 * Helpers the OOXML tests share. They locate fixtures, open documents, find a comment by position
 * or A1 reference, and read one part of a saved package through the engine's zip reader. They also
 * hand a result to the external Python check script through the shell, and run the
 * find-and-rewrite loop over a workbook's sheets. textAt and setTextAt both resolve their
 * reference through indexAt, which throws instead of returning an invalid index.
 */
#include "ooxml_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "spreadsheet/container/zip/zip.h"
#include "spreadsheet/engine/registry.h"
#include "spreadsheet/formats/ooxml/comments.h"
#include "spreadsheet/io/fileio.h"
#include "spreadsheet/text/cellref.h"

namespace ooxmltest {

// The root comes from the compile-time VELLUMARK_FIXTURES.
std::string fixture(const std::string& name) {
    return std::string(VELLUMARK_FIXTURES) + "/ooxml/" + name;
}

std::shared_ptr<spreadsheet::detail::Document> open(const std::string& path) {
    return spreadsheet::detail::openDocument(path);
}

// A linear scan that returns the first match. When two comments share a cell, the earlier one is
// found and the next index holds the other.
long findComment(spreadsheet::detail::Document& doc, int sheet, std::uint64_t row, std::uint64_t column) {
    const auto& list = doc.comments(sheet);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].row == row && list[i].column == column) return static_cast<long>(i);
    }
    return -1;
}

namespace {
// Throws std::runtime_error for a reference that does not parse or a cell with no comment. A bad
// lookup therefore fails the test as an exception.
std::size_t indexAt(spreadsheet::detail::Document& doc, int sheet, const std::string& ref) {
    spreadsheet::detail::CommentPos pos;
    if (!spreadsheet::text::parseCellReference(ref, pos.row, pos.column))
        throw std::runtime_error("bad reference " + ref);
    long i = findComment(doc, sheet, pos.row, pos.column);
    if (i < 0) throw std::runtime_error("no comment at " + ref);
    return static_cast<std::size_t>(i);
}
}  // namespace

std::string textAt(spreadsheet::detail::Document& doc, int sheet, const std::string& ref) {
    return doc.commentText(sheet, indexAt(doc, sheet, ref));
}

void setTextAt(spreadsheet::detail::Document& doc, int sheet, const std::string& ref,
               const std::string& text) {
    doc.setCommentText(sheet, indexAt(doc, sheet, ref), text);
}

// Reads the whole file into memory. A negative find result means the part is absent, which throws;
// callers catch this to skip workbooks without a threads part.
std::string partOf(const std::string& path, const std::string& part) {
    spreadsheet::zip::ZipArchive zip(path, spreadsheet::detail::readWholeFile(path));
    int entry = zip.find(part);
    if (entry < 0) throw std::runtime_error("no part " + part + " in " + path);
    return zip.read(entry);
}

namespace {
// Wraps the string in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen). For example, it's becomes 'it'\''s'.
std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    return out + "'";
}
}  // namespace

std::string checkWithOpenpyxl(const std::string& source, const std::string& result,
                              const std::vector<std::string>& changedParts,
                              const std::vector<std::pair<std::string, std::string>>& expected) {
    std::string command = std::string(VELLUMARK_PYTHON) + " " + shellQuote(OOXML_CHECK_SCRIPT) + " " +
                          shellQuote(source) + " " + shellQuote(result);
    for (const auto& part : changedParts) command += " --changed " + shellQuote(part);
    for (const auto& [cell, text] : expected) command += " --expect " + shellQuote(cell + "=" + text);
    // Standard output and standard error both go to a file next to the result. The file is read
    // and then removed.
    std::string outputFile = result + ".check.txt";
    command += " > " + shellQuote(outputFile) + " 2>&1";
    int rc = std::system(command.c_str());
    std::string output = readFile(outputFile);
    std::filesystem::remove(outputFile);
    // A failing script always yields a non-empty message, falling back to the status. A success
    // returns empty even when the script printed something.
    if (rc != 0 && output.empty()) output = "check script failed with status " + std::to_string(rc);
    return rc == 0 ? std::string() : output;
}

// Sheets are numbered from 1, and sheets without cells are skipped. Each search starts after the
// last cell found, and the search wraps around. The loop therefore ends at the first repeated
// (cell, comment index) pair; keying on the index as well lets two comments on one cell each be
// visited once. Only rewrites that report a change are counted.
int rewriteEverywhere(spreadsheet::Application& app, spreadsheet::Workbook& wb, const std::string& find,
                      const std::string& replacement, bool matchCase) {
    int changed = 0;
    for (int i = 1; i <= wb.sheets().count(); ++i) {
        auto sheet = wb.sheets().item(i);
        if (!sheet.hasCells()) continue;
        spreadsheet::FindArgs args;
        args.what = find;
        args.after = app.activeCell();
        args.matchCase = matchCase;
        std::vector<std::pair<spreadsheet::Cell, std::size_t>> seen;
        while (auto cell = sheet.cells().find(args)) {
            const std::pair<spreadsheet::Cell, std::size_t> key{*cell, cell->commentIndex()};
            if (std::find(seen.begin(), seen.end(), key) != seen.end()) break;
            seen.push_back(key);
            args.after = *cell;
            if (cell->comment().rewrite(
                    [&](std::string_view text) { return app.substituteEdits(text, find, replacement); }))
                ++changed;
        }
    }
    return changed;
}

}  // namespace ooxmltest
