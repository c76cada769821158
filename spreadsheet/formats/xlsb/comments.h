// The comments part of a binary workbook (xl/comments1.bin): authors (BrtCommentAuthor), then
// each note as BrtBeginComment (author and cell), BrtCommentText (the text as UTF-16 with
// optional formatting runs and phonetic data) and BrtEndComment. Read in place; a rewrite
// replaces only the BrtCommentText records of changed notes, every other byte stays.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/document/notespart.h"
#include "spreadsheet/io/largebuffer.h"
#include "spreadsheet/text/textruns.h"

namespace spreadsheet::xlsb {

class BinaryCommentsPart final : public detail::NotesPart {
  public:
    // Parses bytes, which it keeps; path and partName name the workbook and the part in errors,
    // which give the position of the record at fault.
    BinaryCommentsPart(const std::string& path, std::string partName, detail::OwnedBytes bytes);
    BinaryCommentsPart(const BinaryCommentsPart&) = delete;
    BinaryCommentsPart& operator=(const BinaryCommentsPart&) = delete;

    const std::vector<detail::CommentPos>& positions() const override { return positions_; }
    std::string text(std::size_t index) const override;
    bool withText(std::size_t index, const std::function<bool(std::string_view)>& test) const override;
    std::string author(std::size_t index) const override;
    bool rewrite(std::size_t index, const TextEdits& edits) override;
    bool rewrite(std::size_t index, const TextRewrite& rewrite) override;
    void setText(std::size_t index, std::string_view text) override;

    bool changed() const override { return changedCount_ > 0; }
    std::string_view original() const override { return part_; }
    void render(std::string& out) const override;

  private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    struct Note {
        detail::CommentPos pos;
        std::int32_t author = -1;
        std::uint32_t beginEnd = 0;    // end of its BrtBeginComment: where a missing text goes
        std::uint32_t record = kNone;  // its BrtCommentText record, if any
        std::uint32_t typeLength = 0;  // bytes of that record's type
        std::uint32_t recordEnd = 0;
        std::uint8_t flags = 0;              // of the rich string: 1 runs, 2 phonetic data
        std::uint32_t chars = 0, units = 0;  // the text: its first byte and its UTF-16 units
        std::uint32_t runsAt = 0, runCount = 0;
        std::uint32_t tail = 0;      // after the runs: phonetic data, kept as stored
        std::uint32_t edit = kNone;  // into edits_
    };
    struct Edit {
        std::u16string text;
        std::vector<text::FontRun> runs;
    };

    void parse(const std::string& path);
    const Note& noteAt(std::size_t index) const;
    std::u16string storedText(const Note& n) const;
    std::vector<text::FontRun> storedRuns(const Note& n) const;
    void current(const Note& n, std::u16string& text, std::vector<text::FontRun>& runs) const;
    // Keeps text and runs as the note's new content (or forgets the change when they are as stored).
    void store(Note& n, std::u16string text, std::vector<text::FontRun> runs);
    void appendTextRecord(const Note& n, std::string& out) const;

    std::string path_;
    std::string partName_;
    detail::OwnedBytes bytes_;
    std::string_view part_;             // bytes_
    std::vector<Note> notes_;           // in part order
    std::vector<std::uint32_t> order_;  // notes_ index of each position
    std::vector<detail::CommentPos> positions_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> authors_;  // first byte, UTF-16 units
    std::vector<Edit> edits_;
    std::size_t changedCount_ = 0;
    mutable std::string scratch_;  // of withText
};

}  // namespace spreadsheet::xlsb
