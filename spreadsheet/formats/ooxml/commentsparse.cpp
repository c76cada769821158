/*
 * Scans a comments part once and records, as byte offsets into the part's own text, where each
 * note, its text element and its runs begin and end, and where a new text could go when a note has
 * none. The parse method drives an XmlTagReader callback that keeps a stack of element roles.
 * roleOf decides each role only from the parent's role, so an element in an unexpected place
 * becomes Other, and so does everything inside it. Notes are then put in (row, column) order while
 * each keeps its part-order index. Rendering uses the recorded offsets to splice changed contents
 * into the untouched text.
 */
#include "spreadsheet/formats/ooxml/comments.h"

#include <algorithm>

#include "spreadsheet/text/cellref.h"
#include "spreadsheet/xml/tagreader.h"
#include "spreadsheet/xml/xstring.h"

namespace spreadsheet::ooxml {
// Formats the note's row and column as a cell reference string, as the read-back check's messages
// use it.
std::string cellReference(const detail::CommentPos& pos) {
    return text::cellReference(pos.row, pos.column);
}

namespace {

// What an element is to the reader, from its own and its parent's local name.
enum class Role { Other, Root, List, Comment, Text, PlainT, Run, RunT, RPr, Authors, Author };

// The root role comes only from isRoot, whatever the element's name; parse rejects a root not
// named comments. Below the root, each role is recognised only under its expected parent: t is
// PlainT directly in text but RunT inside r. Anything under Other stays Other, so nested content
// of unknown elements is never read as note text.
Role roleOf(Role parent, bool isRoot, std::string_view local) {
    if (isRoot) return Role::Root;
    switch (parent) {
        case Role::Root:
            return local == "commentList" ? Role::List : local == "authors" ? Role::Authors : Role::Other;
        case Role::Authors:
            return local == "author" ? Role::Author : Role::Other;
        case Role::List:
            return local == "comment" ? Role::Comment : Role::Other;
        case Role::Comment:
            return local == "text" ? Role::Text : Role::Other;
        case Role::Text:
            return local == "t" ? Role::PlainT : local == "r" ? Role::Run : Role::Other;
        case Role::Run:
            return local == "t" ? Role::RunT : local == "rPr" ? Role::RPr : Role::Other;
        default:
            return Role::Other;
    }
}

}  // namespace

// A single pass over the XML that checks its structure (every end tag closes the element open,
// one root, nothing cut off) and records where each note's runs and their <t> contents lie, so
// that reading decodes them and writing splices new contents in. No DOM is built: a part with
// many thousands of notes would cost far more to build than to scan.
void CommentsPart::parse(const std::string& path) {
    const std::string_view s = xml_;
    xml::XmlTagReader scanner(s, path, partName_);

    // Counts known in advance keep the vectors from growing piecemeal.
    {
        // Counting occurrences of "comment " only estimates the note count and can miss or
        // overcount, for example with a tab after the name or the word inside text. That only
        // changes allocation, because note and run are taken again after each emplace_back.
        std::size_t count = 0;
        for (std::size_t at = s.find("comment "); at != std::string_view::npos;
             at = s.find("comment ", at + 8))
            ++count;
        notes_.reserve(count);
        // One run per note is assumed; notes with more runs grow the vector.
        runs_.reserve(count);
    }

    std::vector<Role> stack;  // the role of each open element
    // The note and run being filled. They are null outside a comment or run, and are reset at
    // their end tags or at a self-closing tag.
    Note* note = nullptr;
    // Whether insertAt has been fixed by the first run, plain t or other child of the current text
    // element; openText clears it.
    bool insertSet = false;
    SourceRun* run = nullptr;
    // The current comment's prefix including its colon, reused when a missing text element is
    // written so it carries the same prefix.
    std::string_view commentPrefix;
    // Offsets into the part are stored as 32-bit values.
    const auto off = [](std::size_t v) { return static_cast<std::uint32_t>(v); };

    // Starts the current note's text record from a tag's start and end offsets. For an open text
    // element the splice range starts empty at the end of the start tag; in the self-closing cases
    // it starts at begin, so the whole tag can be replaced. The note's runs are those appended to
    // runs_ from here on, and they are counted when the text element closes.
    auto openText = [&](std::size_t begin, std::size_t end, std::string_view prefix, bool selfClosing) {
        note->prefixBegin = off(prefix.data() - s.data());
        note->prefixLength = static_cast<std::uint8_t>(std::min<std::size_t>(prefix.size(), 255));
        note->spliceBegin = off(selfClosing ? begin : end);
        note->spliceEnd = off(end);
        note->insertAt = off(end);
        note->selfClosing = selfClosing;
        note->firstRun = off(runs_.size());
        insertSet = false;
    };

    scanner.read([&](const xml::XmlTag& tag) {
        const std::size_t i = tag.begin;
        const std::string_view qname = tag.qname;
        const std::string_view local = tag.local;
        // For "x:comment" with local "comment" the prefix is "x:"; an unprefixed name gives an
        // empty prefix.
        const std::string_view prefix = qname.substr(0, qname.size() - local.size());

        // An end tag pops the role its start tag pushed; self-closing tags were never pushed.
        if (tag.closing) {
            const Role role = stack.back();
            stack.pop_back();
            switch (role) {
                case Role::Text:
                    // The splice range now ends where the text's end tag starts, so a replacement
                    // covers all its children. If no run or other child was seen, a new t goes
                    // right before the end tag.
                    note->spliceEnd = off(i);
                    if (!insertSet) note->insertAt = off(i);
                    note->runCount = off(runs_.size()) - note->firstRun;
                    break;
                case Role::PlainT:
                    run->contentEnd = off(i);
                    run = nullptr;
                    break;
                case Role::RunT:
                    if (run->contentEnd == 0) run->contentEnd = off(i);
                    break;
                case Role::Run:
                    run = nullptr;
                    break;
                case Role::Author:
                    // The author's text spans from the end of its start tag to the start of this
                    // end tag.
                    authors_.back().second = off(i);
                    break;
                case Role::Comment:
                    // spliceEnd stays zero only when openText never ran for this note. The new
                    // element then goes in as an empty-range insertion at the start of the
                    // comment's end tag, with the comment's own prefix.
                    if (note->spliceEnd == 0) {
                        // A note without <text>: a new text goes in as a whole element.
                        openText(i, i, commentPrefix, true);
                        note->spliceBegin = off(i);
                    }
                    note = nullptr;
                    break;
                default:
                    break;
            }
            return;
        }

        // k is used as the offset of the tag's closing '>', so k - 1 is the '/' of a self-closing
        // "/>"; tagEnd lies just past the '>'.
        const std::size_t k = tag.close;
        const std::size_t tagEnd = tag.end;
        const bool selfClosing = tag.selfClosing;
        // An empty stack means a root element; the Other passed as its parent is only a
        // placeholder.
        const Role role = roleOf(stack.empty() ? Role::Other : stack.back(), stack.empty(), local);
        if (role == Role::Root && local != "comments")
            scanner.failAt(i, "not a comments part (root element <" + std::string(qname) + ">)");
        const xml::XmlAttribute* space = tag.attribute("xml:space");
        // Only the exact raw value preserve counts. Any other xml:space value is recorded by
        // recordT, so rendering can overwrite it.
        const bool preserve =
            space && s.substr(space->valueBegin, space->valueEnd - space->valueBegin) == "preserve";
        Role effective = role;
        // Records the <t> element starting here in the current run.
        auto recordT = [&] {
            run->hasT = true;
            // tOpen is the '<' of the start tag; rendering inserts an xml:space attribute at tOpen
            // + 1 + the name length, right after "<x:t" for example.
            run->tOpen = off(i);
            run->tNameLength = static_cast<std::uint16_t>(std::min<std::size_t>(qname.size(), 65535));
            // For a self-closing t, the start tag is taken to end at its '/' and the content is
            // empty at tagEnd, so rendering replaces "/>" with ">text" and an end tag. Otherwise
            // contentEnd stays 0 until the end tag sets it.
            run->tOpenEnd = off(selfClosing ? k - 1 : k);
            run->contentBegin = off(tagEnd);
            run->contentEnd = selfClosing ? off(tagEnd) : 0;
            run->selfClosing = selfClosing;
            run->preserve = preserve;
            if (space && !preserve) {
                run->otherSpace = true;
                run->spaceValueBegin = off(space->valueBegin);
                run->spaceValueEnd = off(space->valueEnd);
            }
        };
        switch (role) {
            case Role::Comment: {
                notes_.emplace_back();
                note = &notes_.back();
                // order keeps the note's position in the part. It survives the sort by cell below
                // and lets the read-back check match notes to the rewritten part.
                note->order = off(notes_.size() - 1);
                commentPrefix = prefix;
                const xml::XmlAttribute* refAttr = tag.attribute("ref");
                std::string ref;
                // The ref value is decoded with the part's entities before parsing, so an escaped
                // reference still reads.
                if (refAttr)
                    xml::appendXmlText(ref,
                                       s.substr(refAttr->valueBegin, refAttr->valueEnd - refAttr->valueBegin),
                                       nullptr, &scanner.entities());
                // A missing or unparsable ref is reported through failAt at this tag.
                if (!refAttr || !text::parseCellReference(ref, note->pos.row, note->pos.column)) {
                    scanner.failAt(i, refAttr ? "bad cell reference \"" + ref + "\" in a comment"
                                              : "a comment without a cell");
                }
                const xml::XmlAttribute* authorAttr = tag.attribute("authorId");
                const std::string_view authorValue =
                    authorAttr
                        ? s.substr(authorAttr->valueBegin, authorAttr->valueEnd - authorAttr->valueBegin)
                        : std::string_view();
                // authorId is taken only when it is all digits and at most 9 characters, so it
                // fits in 32 bits. "12" gives 12, while "1a" or "1234567890" leave the note's
                // authorId as it was; an empty or missing value is skipped.
                if (!authorValue.empty()) {
                    std::uint64_t id = 0;
                    bool digits = authorValue.size() < 10;
                    for (char c : authorValue) {
                        digits = digits && c >= '0' && c <= '9';
                        id = id * 10 + static_cast<std::uint64_t>(c - '0');
                    }
                    if (digits) note->authorId = static_cast<std::uint32_t>(id);
                }
                break;
            }
            case Role::Author:
                // Both ends start at the end of the start tag, so a self-closing author element
                // keeps this empty span because no end tag updates it.
                authors_.emplace_back(off(tagEnd), off(tagEnd));
                if (selfClosing) effective = Role::Other;
                break;
            case Role::Text:
                // spliceEnd is nonzero once openText has run for this note.
                if (note->spliceEnd != 0) {
                    effective = Role::Other;  // a second <text>: not part of the note
                    break;
                }
                openText(i, tagEnd, prefix, selfClosing);
                if (selfClosing) {
                    // Filled by opening the tag where it stands, which keeps its attributes
                    // (a namespace declared there among them).
                    note->runCount = 0;
                    // spliceBegin is the '/' of "/>" and spliceEnd is tagEnd, so exactly those two
                    // characters get replaced.
                    note->spliceBegin = off(k - 1);
                    note->fillsTextTag = true;
                }
                break;
            case Role::PlainT:
            case Role::Run:
                // The first run or plain t fixes where a new text would go: ahead of all existing
                // runs.
                if (!insertSet) {
                    note->insertAt = off(i);
                    insertSet = true;
                }
                // A single r makes the note rich, so renderInserted wraps a new t in an r as well.
                if (role == Role::Run) note->plain = false;
                // Each r and each plain t in a text gets one SourceRun, even an r without a t;
                // hasT is set only by recordT.
                runs_.emplace_back();
                run = &runs_.back();
                if (role == Role::PlainT) recordT();
                break;
            case Role::RunT:
                if (run->hasT) {
                    effective = Role::Other;  // a second <t> in one run is not read
                    break;
                }
                recordT();
                break;
            case Role::Other:
                // An unknown element directly inside text that comes before any run also fixes
                // insertAt.
                if (!stack.empty() && stack.back() == Role::Text && !insertSet) {
                    note->insertAt = off(i);  // phonetic runs follow the text runs
                    insertSet = true;
                }
                break;
            default:
                break;
        }
        // Self-closing elements are not pushed, because no end tag will pop them; whatever state
        // they opened is closed here instead.
        if (selfClosing) {
            switch (effective) {
                case Role::PlainT:
                case Role::Run:
                    // A run with no end tag is finished at once, so later tags cannot write into
                    // it.
                    run = nullptr;
                    break;
                case Role::Comment:
                    // <comment ref="A1"/>: a new text replaces the "/>".
                    openText(k - 1, tagEnd, commentPrefix, true);
                    note->spliceBegin = off(k - 1);
                    // emptyComment makes renderInserted add the '>' and the comment end tag that
                    // the "/>" stood for.
                    note->emptyComment = true;
                    note = nullptr;
                    break;
                default:
                    break;
            }
        } else {
            // effective is pushed rather than role, so a second text or t and all of its children
            // are read as Other.
            stack.push_back(effective);
        }
    });
    // The entities declared in the part are kept for decoding contents later.
    entities_ = scanner.entities();

    auto before = [](const Note& a, const Note& b) {
        return a.pos.row != b.pos.row ? a.pos.row < b.pos.row : a.pos.column < b.pos.column;
    };
    // The sort is skipped when the part already lists notes in cell order, and stable_sort keeps
    // part order for notes on the same cell. Runs are not moved; each note still finds its runs
    // through firstRun.
    if (!std::is_sorted(notes_.begin(), notes_.end(), before))
        std::stable_sort(notes_.begin(), notes_.end(), before);
    // positions_ lists the cell positions in the sorted order of notes_.
    positions_.reserve(notes_.size());
    for (const Note& n : notes_) positions_.push_back(n.pos);
}

}  // namespace spreadsheet::ooxml
