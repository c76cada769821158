// What each workbook format implements for the engine. The public classes in application.h
// are format-independent wrappers over this interface; searching lives there too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/document/types.h"
#include "spreadsheet/error/error.h"
#include "spreadsheet/io/fileio.h"
#include "spreadsheet/text/matchercache.h"
#include "spreadsheet/text/textedit.h"

namespace spreadsheet::notebox {
class NoteLayout;
}

namespace spreadsheet::detail {

class TextMatch;
struct MatchRules;

struct SheetInfo {
    std::string name;
    SheetKind kind = SheetKind::Worksheet;
};

// Position of one comment on its sheet, 1-based. In 64 bits: an OpenDocument sheet's repeated
// rows and columns may place a cell beyond 2^32.
struct CommentPos {
    std::uint64_t row = 1;
    std::uint64_t column = 1;
};

// A note box a format grew (see Workbook::fitNoteBoxes); sheet is 0-based.
struct GrownBox {
    int sheet = 0;
    CommentPos pos;
    double widthBeforePt = 0, heightBeforePt = 0;
    double widthAfterPt = 0, heightAfterPt = 0;
};

class Document {
  public:
    explicit Document(std::string path) : path_(std::move(path)) {}
    virtual ~Document() = default;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // The path the workbook was opened from, as given.
    const std::string& path() const { return path_; }
    // Permission bits of the file it was read from, which saveAs gives the result; -1 when it
    // was not read from a file.
    int sourceMode() const { return sourceMode_; }
    void setSourceMode(int mode) { sourceMode_ = mode; }

    // Sheets in workbook (tab) order; index is 0-based.
    virtual int sheetCount() const = 0;
    virtual SheetInfo sheet(int index) const = 0;

    // Comments of a sheet, ordered by row, then column; may be loaded on first use (and throw
    // Error then). The index into this vector names a comment in the calls below.
    virtual const std::vector<CommentPos>& comments(int sheet) = 0;
    // Visible text of a comment, UTF-8 (see Comment::text).
    virtual std::string commentText(int sheet, std::size_t index) = 0;
    // Replaces the visible text (see Comment::setText). The file is changed only by saveAs.
    virtual void setCommentText(int sheet, std::size_t index, const std::string& text) = 0;
    // Every text of a comment (see Comment::texts). A note has just its text.
    virtual std::vector<std::string> commentTexts(int sheet, std::size_t index) {
        return {commentText(sheet, index)};
    }
    // Whether test holds for one of the texts of a comment, tried in the order of commentTexts.
    // Formats may hand their texts over without copying them.
    virtual bool anyCommentText(int sheet, std::size_t index,
                                const std::function<bool(std::string_view)>& test) {
        for (const std::string& text : commentTexts(sheet, index)) {
            if (test(text)) return true;
        }
        return false;
    }
    // Applies rewrite to every text of a comment (see Comment::rewrite); true when one changed.
    virtual bool rewriteComment(int sheet, std::size_t index, const TextRewrite& rewrite);

    // What the workbook could not keep consistent while its comments were rewritten, one
    // sentence each (e.g. a thread changed whose placeholder note could not follow it).
    virtual std::vector<std::string> warnings() const { return {}; }
    // The same in parts, as reports are made from them; a format that keeps only sentences
    // gives them as problems that name no file. Those marked notice() fail nothing.
    virtual std::vector<Error> warningErrors() const {
        std::vector<Error> errors;
        for (const std::string& w : warnings()) errors.emplace_back(w);
        return errors;
    }

    // Whether a comment was changed since the workbook was opened (false: saveAs writes it as
    // it was read). Formats that cannot tell say true.
    virtual bool changed() const { return true; }

    // Whether the workbook was protected by a password to open.
    virtual bool passwordProtected() const { return false; }
    // Grows the boxes of the notes changed since opening (see Workbook::fitNoteBoxes).
    virtual std::vector<GrownBox> fitNoteBoxes(notebox::NoteLayout&) { return {}; }

    // Writes the workbook in its own format to path, atomically. A workbook without changes
    // is written byte for byte as it was read.
    virtual void saveAs(const std::string& path) = 0;
    // The bytes saveAs writes, to sink. Formats that can be stored inside another (a zip
    // package inside an encrypted container) implement it.
    virtual void write(const ByteSink& sink);

    // The matcher for a search of what under rules: the one of the search before when they are
    // the same, so a pass over many comments compiles a regular expression once, not once a find.
    const TextMatch& searchMatcher(std::string_view what, const MatchRules& rules);

  private:
    std::string path_;
    int sourceMode_ = -1;
    MatcherCache search_;
};

}  // namespace spreadsheet::detail
