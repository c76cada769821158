// What a zip package needs of a sheet's notes part, whichever way the part stores them: the XML
// comments part of .xlsx, or the record stream of .xlsb. The package format keeps relationships,
// content types, threads and note boxes; the binary format only reads and writes its records, so
// the engine joins the two and neither format knows the other.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/document/document.h"
#include "spreadsheet/io/largebuffer.h"
#include "spreadsheet/text/textedit.h"

namespace spreadsheet::detail {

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

// A sheet a workbook part lists, in tab order: its name and the id of its relationship (empty
// when it names none).
struct ListedSheet {
    std::string name;
    std::string relationship;
};

// How a zip package reads a workbook part and notes parts stored as binary records (.xlsb).
struct BinaryPartReaders {
    // The sheets of the workbook part; throws Error naming path and partName when it is damaged.
    std::function<std::vector<ListedSheet>(const std::string& path, const std::string& partName,
                                           std::string_view part)>
        sheets;
    // A notes part, which keeps bytes.
    std::function<std::unique_ptr<NotesPart>(const std::string& path, const std::string& partName,
                                             OwnedBytes bytes)>
        notes;
};

}  // namespace spreadsheet::detail
