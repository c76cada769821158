// An in-memory workbook for testing the replacement core without any file format.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "spreadsheet/document/document.h"

namespace testing_support {

// Holds a workbook's comments in memory behind the Document interface, so the replacement core can
// be tested without a file format. Each sheet keeps row, column and text records. The constructor
// copies every sheet's positions once for comments(). The text getter and setter count their
// calls, and saveAs writes nothing.
struct FakeComment {
    std::uint32_t row;
    std::uint32_t column;
    std::string text;
};

struct FakeSheet {
    std::string name;
    spreadsheet::SheetKind kind = spreadsheet::SheetKind::Worksheet;
    std::vector<FakeComment> comments;  // ordered by row, then column
};

class FakeDocument : public spreadsheet::detail::Document {
  public:
    // Positions are captured only here, so sheets_ and positions_ share one sheet index, and later
    // text changes never alter them.
    explicit FakeDocument(std::vector<FakeSheet> sheets) : Document("fake.xlsx"), sheets_(std::move(sheets)) {
        for (const auto& s : sheets_) {
            std::vector<spreadsheet::detail::CommentPos> pos;
            for (const auto& c : s.comments) pos.push_back({c.row, c.column});
            positions_.push_back(pos);
        }
    }
    int sheetCount() const override { return static_cast<int>(sheets_.size()); }
    spreadsheet::detail::SheetInfo sheet(int i) const override { return {sheets_[i].name, sheets_[i].kind}; }
    const std::vector<spreadsheet::detail::CommentPos>& comments(int sheet) override {
        return positions_[sheet];
    }
    std::string commentText(int sheet, std::size_t index) override {
        ++reads;
        return sheets_[sheet].comments[index].text;
    }
    void setCommentText(int sheet, std::size_t index, const std::string& text) override {
        ++writes;
        sheets_[sheet].comments[index].text = text;
    }
    void saveAs(const std::string&) override {}

    // Reads without bumping reads, so checks made by a test don't skew the call count.
    std::string text(int sheet, std::size_t index) const { return sheets_[sheet].comments[index].text; }

    // Counters a test can inspect: commentText adds one to reads, and setCommentText adds one to
    // writes.
    int reads = 0;
    int writes = 0;

  private:
    std::vector<FakeSheet> sheets_;
    std::vector<std::vector<spreadsheet::detail::CommentPos>> positions_;
};

}  // namespace testing_support
