// The XML comments part of .xlsx as the package's notes part.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/document/document.h"
#include "spreadsheet/document/notespart.h"
#include "spreadsheet/formats/ooxml/comments.h"
#include "spreadsheet/text/textedit.h"

namespace spreadsheet::ooxml {

using detail::NotesPart;

// The XML comments part behind that interface.
class XmlNotes final : public NotesPart {
  public:
    // Takes sole ownership of the comments part. It must not be null, because every method below
    // calls through it without a check.
    explicit XmlNotes(std::unique_ptr<CommentsPart> part) : part_(std::move(part)) {}

    // Returns a reference into the owned part, so it stays valid only while this object and its
    // part live.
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
    // Forwards to the part. The package calls it after a second change, so edits that undo each
    // other leave the note as read.
    bool restoreIfOriginal(std::size_t index) override { return part_->restoreIfOriginal(index); }
    bool changed() const override { return part_->changed(); }
    // The package's parking compares rendered output with this XML and keeps a part only when the
    // two differ.
    std::string_view original() const override { return part_->originalXml(); }
    void render(std::string& out) const override { part_->render(out); }

  private:
    std::unique_ptr<CommentsPart> part_;
};

}  // namespace spreadsheet::ooxml
