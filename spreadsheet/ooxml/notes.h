// What a package needs of a sheet's notes part, whichever way the part stores them: the XML
// comments part of .xlsx, or the record stream of .xlsb.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/document.h"
#include "spreadsheet/ooxml/comments.h"
#include "spreadsheet/textedit.h"

namespace spreadsheet::ooxml {

class NotesPart {
  public:
    virtual ~NotesPart() = default;

    // Ordered by row, then column; a duplicated cell stays as two entries.
    virtual const std::vector<detail::CommentPos>& positions() const = 0;
    virtual std::string text(std::size_t index) const = 0;
    // test(text(index)), without a copy where the part allows it.
    virtual bool withText(std::size_t index, const std::function<bool(std::string_view)>& test) const = 0;
    // The note's author, empty when it names none.
    virtual std::string author(std::size_t index) const = 0;
    // Makes the edits on text(index), formatting carried over; true when the text changed.
    virtual bool rewrite(std::size_t index, const TextEdits& edits) = 0;
    virtual bool rewrite(std::size_t index, const TextRewrite& rewrite) = 0;
    virtual void setText(std::size_t index, std::string_view text) = 0;

    // When the note's text is again the one read, drops every change to it (its bytes are the
    // ones read once more) and says true; a part that cannot tell says false.
    virtual bool restoreIfOriginal(std::size_t) { return false; }

    virtual bool changed() const = 0;
    // The part as it was read.
    virtual std::string_view original() const = 0;
    // The part with the changed notes rewritten, into out (its capacity reused).
    virtual void render(std::string& out) const = 0;
};

// The XML comments part behind that interface.
class XmlNotes final : public NotesPart {
  public:
    explicit XmlNotes(std::unique_ptr<CommentsPart> part) : part_(std::move(part)) {}

    const std::vector<detail::CommentPos>& positions() const override { return part_->positions(); }
    std::string text(std::size_t index) const override { return part_->text(index); }
    bool withText(std::size_t index, const std::function<bool(std::string_view)>& test) const override {
        return part_->withText(index, test);
    }
    std::string author(std::size_t index) const override { return part_->author(index); }
    bool rewrite(std::size_t index, const TextEdits& edits) override { return part_->rewrite(index, edits); }
    bool rewrite(std::size_t index, const TextRewrite& rewrite) override {
        return part_->rewrite(index, rewrite);
    }
    void setText(std::size_t index, std::string_view text) override { part_->setText(index, text); }
    bool restoreIfOriginal(std::size_t index) override { return part_->restoreIfOriginal(index); }
    bool changed() const override { return part_->changed(); }
    std::string_view original() const override { return part_->originalXml(); }
    void render(std::string& out) const override { part_->render(out); }

  private:
    std::unique_ptr<CommentsPart> part_;
};

}  // namespace spreadsheet::ooxml
