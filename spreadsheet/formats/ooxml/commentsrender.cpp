/*
 * Writes a comments part back by copying its original text and splicing in only what changed. That
 * covers the new contents of changed runs, an xml:space="preserve" where needed, and whole new
 * text elements for notes that had no t. renderUtf8 makes one forward pass over the offsets
 * recorded while parsing. render then, when there are changes, reads the output back and compares
 * each note's text with the intended one, and only after that converts the output to the part's
 * encoding.
 */
#include "spreadsheet/formats/ooxml/comments.h"

#include <algorithm>

#include "spreadsheet/xml/codepage.h"
#include "spreadsheet/xml/readback.h"
#include "spreadsheet/xml/xstring.h"

namespace spreadsheet::ooxml {
// Builds a new t with the note's recorded prefix, wrapped in r when the note has rich runs. For a
// note with an open text element, that t alone goes in at insertAt. A self-closing text gets ">",
// the t and an end tag in place of its "/>". A note without text gets a whole text element, and a
// self-closing comment also gets ">" before that element and its own end tag after it.
std::string CommentsPart::renderInserted(const Note& n, const std::string& content) const {
    const std::string_view prefix = xml_.substr(n.prefixBegin, n.prefixLength);
    std::string t = "<" + std::string(prefix) + "t";
    // The test is made on the decoded text, since content is already escaped.
    if (xml::needsPreserve(xml::decodeContent(content))) t += " xml:space=\"preserve\"";
    t += ">" + content + "</" + std::string(prefix) + "t>";
    if (!n.plain) t = "<" + std::string(prefix) + "r>" + t + "</" + std::string(prefix) + "r>";
    if (!n.selfClosing) return t;
    if (n.fillsTextTag) return ">" + t + "</" + std::string(prefix) + "text>";
    std::string out;
    if (n.emptyComment) out += ">";
    out += "<" + std::string(prefix) + "text>" + t + "</" + std::string(prefix) + "text>";
    if (n.emptyComment) out += "</" + std::string(prefix) + "comment>";
    return out;
}

std::string CommentsPart::render() const {
    std::string out;
    render(out);
    return out;
}

void CommentsPart::render(std::string& out) const {
    renderUtf8(out);
    // The read-back check runs only when changed() reports a change.
    if (changed()) checkReadBack(out);
    // The check works on the UTF-8 output; conversion to encoding_, when it is set, comes last.
    if (!encoding_.empty()) out = xml::fromUtf8(out, encoding_);
}

void CommentsPart::renderUtf8(std::string& out) const {
    static constexpr std::string_view kPreserve = " xml:space=\"preserve\"";
    const std::string_view xml = xml_;
    // New elements for notes that had no <t> (rare), in the order of where they go.
    struct Insertion {
        std::uint32_t begin, end;
        std::string text;
    };
    std::vector<Insertion> insertions;
    // A size estimate for reserve: all change text, plus room for the preserve attribute and a few
    // tag characters for each changed run.
    std::size_t growth = changeText_.size() + changedRuns_ * (kPreserve.size() + 8);
    // A self-closing text or comment has its recorded [spliceBegin, spliceEnd) range replaced;
    // otherwise the new element is a pure insertion at insertAt.
    for (const auto& [index, content] : inserted_) {
        const Note& n = notes_[index];
        insertions.push_back({n.selfClosing ? n.spliceBegin : n.insertAt,
                              n.selfClosing ? n.spliceEnd : n.insertAt, renderInserted(n, content)});
        growth += insertions.back().text.size();
    }
    // Splicing goes forward through the part, so insertions are sorted by offset.
    std::stable_sort(insertions.begin(), insertions.end(),
                     [](const Insertion& a, const Insertion& b) { return a.begin < b.begin; });

    // The changed runs lie in the part in the order of runs_; the splices are made as they come.
    out.clear();
    out.reserve(xml.size() + growth);
    std::size_t pos = 0;
    auto nextInsertion = insertions.begin();
    // Copies the part from pos up to begin, appends the pieces and skips to end, writing first any
    // insertion that starts before begin. Splices have to come in increasing, non-overlapping
    // order: runs_ is in part order, and each run's attribute splice comes before its content
    // splice.
    auto splice = [&](std::size_t begin, std::size_t end, std::initializer_list<std::string_view> pieces) {
        for (; nextInsertion != insertions.end() && nextInsertion->begin < begin; ++nextInsertion) {
            out.append(xml.substr(pos, nextInsertion->begin - pos));
            out.append(nextInsertion->text);
            pos = nextInsertion->end;
        }
        out.append(xml.substr(pos, begin - pos));
        for (std::string_view piece : pieces) out.append(piece);
        pos = end;
    };
    for (std::uint32_t r = 0; r < changeOf_.size(); ++r) {
        if (changeOf_[r] == kUnchanged) continue;
        const RunChange& c = changes_[changeOf_[r]];
        const std::string_view content = std::string_view(changeText_).substr(c.begin, c.end - c.begin);
        const SourceRun& src = runs_[r];
        const std::uint32_t nameEnd = src.tOpen + 1 + src.tNameLength;
        // An existing xml:space with another value has only its value replaced; otherwise the
        // attribute goes right after the element name.
        if (c.addPreserve && src.otherSpace)
            splice(src.spaceValueBegin, src.spaceValueEnd, {"preserve"});
        else if (c.addPreserve)
            splice(nameEnd, nameEnd, {kPreserve});
        // A self-closing t has its "/>" replaced by ">", the content and an end tag with the same
        // qualified name.
        if (src.selfClosing)
            splice(src.tOpenEnd, src.contentBegin,
                   {">", content, "</", xml.substr(src.tOpen + 1, src.tNameLength), ">"});
        else
            splice(src.contentBegin, src.contentEnd, {content});
    }
    // This last call writes any remaining insertions and the rest of the part.
    splice(xml.size(), xml.size(), {});
}

namespace {

// A text as a message quotes it: at most 60 characters.
std::string quoted(std::string_view text) {
    // Characters are counted by skipping UTF-8 continuation bytes, so a 70-character text is cut
    // after 60 characters and ends in "...", whatever its byte length.
    std::size_t cut = 0, characters = 0;
    while (cut < text.size() && characters < 60) {
        ++cut;
        while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
        ++characters;
    }
    return "\"" + std::string(text.substr(0, cut)) + (cut < text.size() ? "...\"" : "\"");
}

}  // namespace

// Parses the rendered UTF-8 and refuses the save through detail::fail in three cases: a note would
// read differently, the output would not be well-formed, or the number of comments would change.
void CommentsPart::checkReadBack(std::string_view rendered) const {
    auto refuse = [&](const std::string& what) {
        detail::fail(path_, {.part = partName_}, what + "; the workbook is not saved");
    };
    // The notes are in part order unless the part lists them out of cell order.
    std::vector<std::uint32_t> byOrder;
    // byOrder maps a part position to a notes_ index and stays empty while every note sits at its
    // own order. For example, a part listing B2 then A1 sorts to [A1 (order 1), B2 (order 0)], so
    // byOrder becomes {1, 0}.
    for (std::size_t index = 0; index < notes_.size(); ++index) {
        if (notes_[index].order == index && byOrder.empty()) continue;
        if (byOrder.empty()) {
            byOrder.resize(notes_.size());
            for (std::size_t k = 0; k < index; ++k) byOrder[k] = static_cast<std::uint32_t>(k);
        }
        byOrder[notes_[index].order] = static_cast<std::uint32_t>(index);
    }
    std::string mismatch;
    const xml::ReadBackResult result = xml::readBack(rendered, false, [&](const xml::ReadBackItem& item) {
        if (item.index >= notes_.size()) return true;  // counted below
        // item.index is the comment's position in the rewritten part, turned into a notes_ index
        // through byOrder when sorting moved notes.
        const std::size_t index = byOrder.empty() ? item.index : byOrder[item.index];
        return withText(index, [&](std::string_view meant) {
            if (item.text == meant) return true;
            mismatch = "cell " + cellReference(notes_[index].pos) + ": the rewritten comment would read " +
                       quoted(item.text) + " instead of " + quoted(meant);
            return false;
        });
    });
    if (!mismatch.empty()) refuse(mismatch);
    if (!result.problem.empty()) {
        refuse((result.problemRef.empty() ? "" : "cell " + result.problemRef + ": ") +
               "the rewritten part would not be well-formed (" + result.problem + ")");
    }
    if (result.items != notes_.size()) {
        refuse("the rewritten part would hold " + std::to_string(result.items) + " comments instead of " +
               std::to_string(notes_.size()));
    }
}

}  // namespace spreadsheet::ooxml
