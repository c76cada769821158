/*
 * Reads and edits the comments part of a SpreadsheetML workbook without building a tree. Loading
 * first turns a single-byte part into UTF-8; parse then walks the tags once with XmlTagScanner.
 * For each note (Note) it records where new text can be spliced, for each text run (SourceRun)
 * where its <t> tag and content lie, and for each author where its text lies. Edits never touch
 * xml_: setRunContent keeps each changed run's new raw content in changeText_, reached through
 * changeOf_ and changes_, while inserted_ holds text for notes that had no <t>. render copies the
 * original with those changes and insertions spliced in by offset, then re-encodes a single-byte
 * part.
 */
#include "spreadsheet/ooxml/comments.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <numeric>

#include "spreadsheet/ooxml/tagscan.h"
#include "spreadsheet/ooxml/textdiff.h"
#include "spreadsheet/ooxml/xml.h"
#include "spreadsheet/ooxml/xstring.h"
#include "spreadsheet/prefault.h"
#include "spreadsheet/utf8.h"

namespace spreadsheet::ooxml {
namespace {

// What an element is to the reader, from its own and its parent's local name.
enum class Role { Other, Root, List, Comment, Text, PlainT, Run, RunT, RPr, Authors, Author };

// The first element is the root; every other role follows from the parent's role and the local
// name alone, so "t" is PlainT directly under text and RunT under r, and anything below an Other
// is Other too.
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

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string sanitized(std::string_view text) {
    return detail::sanitizedUtf8(text);
}

}  // namespace

// Letters count in base 26 with A as 1 and digits give the row, both kept 1-based: "AB12" gives
// column 1*26+2 = 28 and row 12, and "$A$1" gives 1 and 1. Lower case is accepted; more than four
// letters or nine digits, row 0, or anything after the digits fails.
bool parseCellReference(std::string_view ref, detail::CommentPos& pos) {
    std::size_t i = 0;
    if (i < ref.size() && ref[i] == '$') ++i;
    std::uint64_t column = 0;
    std::size_t letters = 0;
    while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) {
        column = column * 26 +
                 static_cast<std::uint64_t>(std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
        ++i;
        if (++letters > 4) return false;
    }
    if (letters == 0) return false;
    if (i < ref.size() && ref[i] == '$') ++i;
    std::uint64_t row = 0;
    std::size_t digits = 0;
    while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9') {
        row = row * 10 + static_cast<std::uint64_t>(ref[i] - '0');
        ++i;
        if (++digits > 9) return false;
    }
    if (digits == 0 || i != ref.size() || row == 0) return false;
    pos.row = static_cast<std::uint32_t>(row);
    pos.column = static_cast<std::uint32_t>(column);
    return true;
}

namespace {

// Bytes 0x80 to 0x9F of windows-1252; the five it leaves undefined map to the C1 controls.
const char16_t kWindows1252[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                   0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The encoding named by the XML declaration, lower case; empty when none is declared.
std::string declaredEncoding(std::string_view xml) {
    // With a byte order mark the part is UTF-8, and a part without a leading declaration declares
    // nothing.
    if (xml.starts_with("\xEF\xBB\xBF") || !xml.starts_with("<?xml")) return {};
    const std::size_t end = xml.find("?>");
    if (end == std::string_view::npos) return {};
    const std::string_view decl = xml.substr(0, end);
    std::size_t at = decl.find("encoding");
    if (at == std::string_view::npos) return {};
    at += 8;
    while (at < decl.size() && (isSpace(decl[at]) || decl[at] == '=')) ++at;
    if (at >= decl.size() || (decl[at] != '"' && decl[at] != '\'')) return {};
    const std::size_t close = decl.find(decl[at], at + 1);
    if (close == std::string_view::npos) return {};
    return lowerAscii(decl.substr(at + 1, close - at - 1));
}

// The single-byte encoding a declared name stands for ("" for UTF-8); "?" when unsupported.
std::string singleByteEncoding(const std::string& name) {
    // "" stands for UTF-8 and "?" for an encoding that cannot be read.
    if (name.empty() || name == "utf-8" || name == "utf8") return {};
    if (name == "iso-8859-1" || name == "iso8859-1" || name == "iso_8859-1" || name == "latin1" ||
        name == "latin-1" || name == "l1" || name == "cp819" || name == "ibm819")
        return "iso-8859-1";
    if (name == "windows-1252" || name == "cp1252" || name == "x-cp1252") return "windows-1252";
    if (name == "us-ascii" || name == "ascii" || name == "iso646-us") return "us-ascii";
    return "?";
}

// Bytes 0x80 to 0x9F go through the table for windows-1252; every other high byte becomes the code
// point of the same number.
std::string toUtf8(std::string_view bytes, const std::string& encoding) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80)
            out.push_back(ch);
        else if (b < 0xA0 && encoding == "windows-1252")
            detail::appendUtf8(out, kWindows1252[b - 0x80]);
        else
            detail::appendUtf8(out, b);
    }
    return out;
}

// UTF-8 text back in a single-byte encoding; a character it cannot hold becomes a character
// reference (only new comment text can hold such characters, and references are valid there).
std::string fromUtf8(std::string_view text, const std::string& encoding) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // Malformed UTF-8 becomes U+FFFD, which then needs a reference.
        if (c < 0) c = 0xFFFD;
        int byte = -1;
        if (c < 0x80) {
            byte = c;
        } else if (encoding == "iso-8859-1") {
            if (c < 0x100) byte = c;
        } else if (encoding == "windows-1252") {
            if (c >= 0xA0 && c < 0x100) byte = c;
            for (int k = 0; k < 32 && byte < 0; ++k) {
                if (kWindows1252[k] == c) byte = 0x80 + k;
            }
        }
        if (byte >= 0)
            out.push_back(static_cast<char>(byte));
        else
            out += "&#" + std::to_string(c) + ";";
    }
    return out;
}

}  // namespace

// text_ owns the XML and xml_ views it; every offset parse records is into xml_.
CommentsPart::CommentsPart(const std::string& path, std::string partName, std::string xml)
    : partName_(std::move(partName)), text_(std::move(xml)) {
    xml_ = text_;
    load(path);
}

CommentsPart::CommentsPart(const std::string& path, std::string partName, detail::LargeBuffer bytes,
                           std::size_t size)
    : partName_(std::move(partName)), bytes_(std::move(bytes)) {
    // The view stops at the smaller of the given size and the buffer's size.
    xml_ = std::string_view(bytes_.data(), std::min(size, bytes_.size()));
    load(path);
}

void CommentsPart::load(const std::string& path) {
    // A UTF-16 byte order mark stops the load.
    if (xml_.starts_with("\xFF\xFE") || xml_.starts_with("\xFE\xFF"))
        detail::fail(path, partName_ + ": UTF-16 encoded XML is not supported");
    const std::string declared = declaredEncoding(xml_);
    const std::string encoding = singleByteEncoding(declared);
    if (encoding == "?") {
        detail::fail(path, partName_ + ": the text encoding \"" + declared + "\" is not supported");
    }
    // A single-byte part keeps its bytes in source_ and is parsed as UTF-8 from text_; xml_ must
    // point there before parse, whose offsets are all into it, and render converts back at the
    // end.
    if (!encoding.empty()) {
        encoding_ = encoding;
        source_ = std::string(xml_);
        text_ = toUtf8(source_, encoding_);
        xml_ = text_;
        bytes_ = {};
    }
    parse(path);
}

// A single pass over the XML that checks its structure (every end tag closes the element open,
// one root, nothing cut off) and records where each note's runs and their <t> contents lie, so
// that reading decodes them and writing splices new contents in. No DOM is built: a part with
// many thousands of notes would cost far more to build than to scan.
void CommentsPart::parse(const std::string& path) {
    const std::string_view s = xml_;
    XmlTagScanner scanner(s, path, partName_);

    // Counts known in advance keep the vectors from growing piecemeal.
    {
        // Counts "comment " (an element name followed by a space) as an estimate of notes, and of
        // runs at one per note.
        std::size_t count = 0;
        for (std::size_t at = s.find("comment "); at != std::string_view::npos;
             at = s.find("comment ", at + 8))
            ++count;
        notes_.reserve(count);
        runs_.reserve(count);
        // Makes the reserved memory resident before the scan writes it.
        detail::prefault(notes_.data(), count * sizeof(Note));
        detail::prefault(runs_.data(), count * sizeof(SourceRun));
    }

    std::vector<Role> stack;  // the role of each open element
    Note* note = nullptr;
    bool insertSet = false;
    SourceRun* run = nullptr;
    std::string_view commentPrefix;
    // Offsets are kept in 32 bits.
    const auto off = [](std::size_t v) { return static_cast<std::uint32_t>(v); };

    // For <text>…</text> the splice covers the content after the start tag; for <text/> it covers
    // the whole tag. New text goes at the end of the start tag until a run or other child moves
    // it. The prefix is kept so new elements use the part's own namespace prefix, and firstRun is
    // where this note's runs will begin in runs_.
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

    XmlTag tag;
    while (scanner.next(tag)) {
        const std::size_t i = tag.begin;
        const std::string_view qname = tag.qname;
        const std::string_view local = tag.local;
        const std::string_view prefix = qname.substr(0, qname.size() - local.size());

        if (tag.closing) {
            // The scanner checks that each end tag closes the open element, so the stack's top is
            // that element's role.
            const Role role = stack.back();
            stack.pop_back();
            switch (role) {
                case Role::Text:
                    // The splice ends where </text> begins, and runCount covers the runs recorded
                    // since openText.
                    note->spliceEnd = off(i);
                    if (!insertSet) note->insertAt = off(i);
                    note->runCount = off(runs_.size()) - note->firstRun;
                    break;
                case Role::PlainT:
                    run->contentEnd = off(i);
                    run = nullptr;
                    break;
                case Role::RunT:
                    // contentEnd is 0 while the <t> is open; a self-closing <t/> set it already.
                    if (run->contentEnd == 0) run->contentEnd = off(i);
                    break;
                case Role::Run:
                    run = nullptr;
                    break;
                case Role::Author:
                    authors_.back().second = off(i);
                    break;
                case Role::Comment:
                    // spliceEnd is still 0 only when no <text> was seen; new text then goes in as
                    // a whole <text> element just before </comment>.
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
            continue;
        }

        const std::size_t k = tag.close;
        const std::size_t tagEnd = tag.end;
        const bool selfClosing = tag.selfClosing;
        const Role role = roleOf(stack.empty() ? Role::Other : stack.back(), stack.empty(), local);
        // Any other root element stops the load.
        if (role == Role::Root && local != "comments")
            scanner.failAt(i, "not a comments part (root element <" + std::string(qname) + ">)");
        const XmlAttribute* space = tag.attribute("xml:space");
        const bool preserve =
            space && s.substr(space->valueBegin, space->valueEnd - space->valueBegin) == "preserve";
        Role effective = role;
        // Records the <t> element starting here in the current run.
        auto recordT = [&] {
            run->hasT = true;
            run->tOpen = off(i);
            run->tNameLength = static_cast<std::uint16_t>(std::min<std::size_t>(qname.size(), 65535));
            run->tOpenEnd = off(selfClosing ? k - 1 : k);
            run->contentBegin = off(tagEnd);
            run->contentEnd = selfClosing ? off(tagEnd) : 0;
            run->selfClosing = selfClosing;
            run->preserve = preserve;
        };
        switch (role) {
            case Role::Comment: {
                notes_.emplace_back();
                note = &notes_.back();
                commentPrefix = prefix;
                // The ref value is unescaped before it is read; a missing or unreadable ref stops
                // the load.
                const XmlAttribute* refAttr = tag.attribute("ref");
                std::string ref;
                if (refAttr)
                    appendXmlText(ref,
                                  s.substr(refAttr->valueBegin, refAttr->valueEnd - refAttr->valueBegin));
                if (!refAttr || !parseCellReference(ref, note->pos)) {
                    scanner.failAt(i, refAttr ? "bad cell reference \"" + ref + "\" in a comment"
                                              : "a comment without a cell");
                }
                const XmlAttribute* authorAttr = tag.attribute("authorId");
                const std::string_view authorValue =
                    authorAttr
                        ? s.substr(authorAttr->valueBegin, authorAttr->valueEnd - authorAttr->valueBegin)
                        : std::string_view();
                // Fewer than ten digits fit 32 bits; anything else leaves authorId as it was.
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
                // An author's span starts and ends at its content; </author> sets the end.
                authors_.emplace_back(off(tagEnd), off(tagEnd));
                if (selfClosing) effective = Role::Other;
                break;
            case Role::Text:
                // openText made spliceEnd non-zero, so only the note's first <text> is read.
                if (note->spliceEnd != 0) {
                    effective = Role::Other;  // a second <text>: not part of the note
                    break;
                }
                openText(i, tagEnd, prefix, selfClosing);
                // <text/> holds no runs.
                if (selfClosing) note->runCount = 0;
                break;
            case Role::PlainT:
            case Role::Run:
                // The first run or plain <t> marks where a new <t> would go: before it.
                if (!insertSet) {
                    note->insertAt = off(i);
                    insertSet = true;
                }
                // One <r> marks the note as rich, so text inserted later is wrapped in an <r> of
                // its own.
                if (role == Role::Run) note->plain = false;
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
                // An element inside <text> before any run, such as a phonetic run, also moves the
                // insertion point before it.
                if (!stack.empty() && stack.back() == Role::Text && !insertSet) {
                    note->insertAt = off(i);  // phonetic runs follow the text runs
                    insertSet = true;
                }
                break;
            default:
                break;
        }
        // Self-closing elements are never pushed, as no end tag will pop them.
        if (selfClosing) {
            switch (effective) {
                case Role::PlainT:
                case Role::Run:
                    run = nullptr;
                    break;
                // renderInserted sees emptyComment and writes ">" before the new <text> and
                // "</comment>" after it.
                case Role::Comment:
                    // <comment ref="A1"/>: a new text replaces the "/>".
                    openText(k - 1, tagEnd, commentPrefix, true);
                    note->spliceBegin = off(k - 1);
                    note->emptyComment = true;
                    note = nullptr;
                    break;
                default:
                    break;
            }
        } else {
            stack.push_back(effective);
        }
    }

    auto before = [](const Note& a, const Note& b) {
        return a.pos.row != b.pos.row ? a.pos.row < b.pos.row : a.pos.column < b.pos.column;
    };
    // Sorted by row, then column; the sort is stable, so notes of one cell keep their order. Runs
    // are not moved, so firstRun still points at each note's own runs, and indices from here on,
    // as in inserted_, are sorted indices.
    if (!std::is_sorted(notes_.begin(), notes_.end(), before))
        std::stable_sort(notes_.begin(), notes_.end(), before);
    positions_.reserve(notes_.size());
    for (const Note& n : notes_) positions_.push_back(n.pos);
}

// The raw, still escaped bytes between the run's <t> tags.
std::string_view CommentsPart::originalContent(std::uint32_t run) const {
    const SourceRun& r = runs_[run];
    return xml_.substr(r.contentBegin, r.contentEnd - r.contentBegin);
}

// The latest change to the run if there is one, else its original bytes.
std::string_view CommentsPart::rawContent(std::uint32_t run) const {
    if (run < changeOf_.size() && changeOf_[run] != kUnchanged) {
        const RunChange& c = changes_[changeOf_[run]];
        return std::string_view(changeText_).substr(c.begin, c.end - c.begin);
    }
    return originalContent(run);
}

// A run changed again gets a new stretch of changeText_; the old one is simply left behind (only
// sets change a run more than once).
void CommentsPart::setRunContent(std::uint32_t run, std::string_view content, bool addPreserve) {
    // changeOf_ is allocated on the first change; reserving a little over the total text length
    // means most edits never reallocate changeText_.
    if (changeOf_.empty()) {
        changeOf_.assign(runs_.size(), kUnchanged);
        // Room for every text of the part to change once with its length kept, made resident now.
        std::size_t texts = 0;
        for (const SourceRun& r : runs_) {
            if (r.hasT && r.contentEnd > r.contentBegin) texts += r.contentEnd - r.contentBegin;
        }
        changeText_.reserve(texts + texts / 8);
        detail::prefault(changeText_.data(), changeText_.capacity());
    }
    std::uint32_t& slot = changeOf_[run];
    // Setting a run back to its original content, with no preserve to add, undoes its change and
    // counts it down.
    if (content == originalContent(run) && !addPreserve) {
        if (slot != kUnchanged) {
            --changedRuns_;
            slot = kUnchanged;
        }
        return;
    }
    if (slot == kUnchanged) {
        slot = static_cast<std::uint32_t>(changes_.size());
        changes_.emplace_back();
        ++changedRuns_;
    }
    RunChange& c = changes_[slot];
    // Each call appends; the change points at the newest copy.
    c.begin = static_cast<std::uint32_t>(changeText_.size());
    changeText_.append(content);
    c.end = static_cast<std::uint32_t>(changeText_.size());
    c.addPreserve = addPreserve;
}

std::string_view CommentsPart::plainText(std::size_t index) const {
    const Note& n = notes_.at(index);
    // Returns a view only when exactly one run has a <t> and its raw content reads as itself with
    // nothing to decode; none, several, or escaped content give a null view.
    std::uint32_t only = UINT32_MAX;
    for (std::uint32_t r = n.firstRun; r < n.firstRun + n.runCount; ++r) {
        if (!runs_[r].hasT) continue;
        if (only != UINT32_MAX) return {};
        only = r;
    }
    if (only == UINT32_MAX) return {};
    const std::string_view raw = rawContent(only);
    // A view with a null pointer means "no"; an empty text must still read as a text.
    if (raw.empty()) return std::string_view("", 0);
    return readsAsItself(raw) ? raw : std::string_view();
}

std::string CommentsPart::text(std::size_t index) const {
    // The decoded contents of the runs joined; text inserted for the note counts only when it has
    // no <t> at all.
    const Note& n = notes_.at(index);
    std::string out;
    bool any = false;
    for (std::uint32_t r = n.firstRun; r < n.firstRun + n.runCount; ++r) {
        if (!runs_[r].hasT) continue;
        out += decodeContent(rawContent(r));
        any = true;
    }
    if (!any) {
        auto it = inserted_.find(index);
        if (it != inserted_.end()) out = decodeContent(it->second);
    }
    return out;
}

bool CommentsPart::restoreIfOriginal(std::size_t index) {
    // Compares decoded text, so content that decodes to the original counts as original; all
    // changes and insertions for the note are then dropped and it renders byte for byte as it was,
    // while the old stretches of changeText_ stay.
    const Note& n = notes_.at(index);
    std::string original;
    for (std::uint32_t r = n.firstRun; r < n.firstRun + n.runCount; ++r) {
        if (runs_[r].hasT) original += decodeContent(originalContent(r));
    }
    if (text(index) != original) return false;
    for (std::uint32_t r = n.firstRun; r < n.firstRun + n.runCount; ++r) {
        if (r < changeOf_.size() && changeOf_[r] != kUnchanged) {
            changeOf_[r] = kUnchanged;
            --changedRuns_;
        }
    }
    inserted_.erase(index);
    return true;
}

std::string CommentsPart::author(std::size_t index) const {
    const Note& n = notes_.at(index);
    // An id beyond the author list gives an empty author.
    if (n.authorId >= authors_.size()) return {};
    const auto& [begin, end] = authors_[n.authorId];
    return decodeContent(xml_.substr(begin, end - begin));
}

namespace {

// The edits with every text valid UTF-8; a copy only when one is not.
const TextEdits& validEdits(const TextEdits& given, TextEdits& copy) {
    // readsAsItself is checked first; only a text that needs sanitizing causes a copy, and then
    // every text in it is sanitized.
    for (const TextEdit& e : given) {
        if (!readsAsItself(e.text) && detail::sanitizedUtf8(e.text) != e.text) {
            copy = given;
            for (TextEdit& c : copy) c.text = sanitized(c.text);
            return copy;
        }
    }
    return given;
}

}  // namespace

std::size_t CommentsPart::loadLiveRuns(const Note& n) {
    // scratch_.live is reused and grows only; just the first liveCount entries hold this note's
    // runs. begin and end are each run's range in the joined decoded text.
    std::vector<LiveRun>& live = scratch_.live;
    std::size_t liveCount = 0;
    std::uint32_t total = 0;
    for (std::uint32_t r = n.firstRun; r < n.firstRun + n.runCount; ++r) {
        if (!runs_[r].hasT) continue;
        if (liveCount == live.size()) live.emplace_back();
        LiveRun& l = live[liveCount++];
        l.run = r;
        const std::string_view raw = rawContent(r);
        l.asIs = readsAsItself(raw);
        if (l.asIs)
            l.text.assign(raw);
        else
            l.text = decodeContent(raw, &l.rawAt);
        l.begin = total;
        total += static_cast<std::uint32_t>(l.text.size());
        l.end = total;
    }
    return liveCount;
}

bool CommentsPart::rewrite(std::size_t index, const TextRewrite& rewrite) {
    const Note& n = notes_.at(index);
    const std::size_t liveCount = loadLiveRuns(n);
    // With no <t> the rewrite sees the decoded text; with one run, that run's text; otherwise all
    // runs joined, and rewriteLive maps the edits back to runs.
    if (liveCount == 0) return this->rewrite(index, rewrite(text(index)));
    if (liveCount == 1) return rewriteLive(index, liveCount, rewrite(scratch_.live[0].text));
    std::string whole;
    for (std::size_t k = 0; k < liveCount; ++k) whole += scratch_.live[k].text;
    return rewriteLive(index, liveCount, rewrite(whole));
}

bool CommentsPart::rewrite(std::size_t index, const TextEdits& given) {
    // No edits, no change.
    if (given.empty()) return false;
    return rewriteLive(index, loadLiveRuns(notes_.at(index)), given);
}

bool CommentsPart::rewriteLive(std::size_t index, std::size_t liveCount, const TextEdits& given) {
    if (given.empty()) return false;
    TextEdits copy;
    const TextEdits& edits = validEdits(given, copy);
    std::vector<LiveRun>& live = scratch_.live;
    // The joined text's length is where the last run ends.
    const std::uint32_t total = liveCount == 0 ? 0 : live[liveCount - 1].end;
    if (liveCount == 0) {
        // No <t> at all: the note's text lives in a new <t> of its own.
        auto it = inserted_.find(index);
        // A note with no <t> is edited as its inserted text, decoded.
        const std::string old = it == inserted_.end() ? std::string() : decodeContent(it->second);
        for (const TextEdit& e : edits) {
            // Offsets are checked against the text's length; an edit past the end throws.
            if (e.offset + e.length > old.size()) throw Error("an edit beyond the end of a comment text");
        }
        const std::string now = applyEdits(old, edits);
        if (now == old) return false;
        // Emptying the inserted text removes it, so the note renders as it was.
        if (now.empty()) {
            inserted_.erase(index);
        } else {
            std::string content;
            // inserted_ holds raw content, so the new text is escaped first.
            appendEscapedText(content, now);
            inserted_[index] = std::move(content);
        }
        return true;
    }
    for (const TextEdit& e : edits) {
        if (e.offset + e.length > total) throw Error("an edit beyond the end of a comment text");
    }
    std::string& now = scratch_.now;
    // Edits are applied in the order given, copying the text between them, so they must rise in
    // offset and not overlap.
    if (liveCount == 1 && live[0].asIs &&
        std::all_of(edits.begin(), edits.end(), [](const TextEdit& e) { return escapesAsItself(e.text); })) {
        // The common case, a note of one run with nothing escaped in it or in what comes in: the
        // new raw content is the new text.
        const LiveRun& l = live[0];
        now.clear();
        std::size_t at = 0;
        for (const TextEdit& e : edits) {
            now.append(l.text, at, e.offset - at);
            now.append(e.text);
            at = e.offset + e.length;
        }
        now.append(l.text, at);
        if (now == l.text) return false;
        // Edits can form a new escape from plain text; that result takes the general path below.
        if (readsAsItself(now)) {  // not when the edits happen to form an escape
            // xml:space="preserve" is added only when the <t> lacks it and the new text needs it.
            setRunContent(l.run, now, !runs_[l.run].preserve && needsPreserve(now));
            return true;
        }
    }
    for (std::size_t k = 0; k < liveCount; ++k) {
        LiveRun& l = live[k];
        if (!l.asIs) continue;
        // A run read as is has raw offsets equal to text offsets: entries 0 to size, one past the
        // end included.
        l.rawAt.resize(l.text.size() + 1);
        std::iota(l.rawAt.begin(), l.rawAt.end(), std::uint32_t(0));
    }

    // Each edit goes to the run of the first character it replaces (an insertion: of the
    // character before it); the characters it removes leave whichever runs hold them.
    const auto liveEnd = live.begin() + static_cast<std::ptrdiff_t>(liveCount);
    std::vector<std::vector<ContentPiece>>& pieces = scratch_.pieces;
    if (pieces.size() < liveCount) pieces.resize(liveCount);
    std::vector<std::uint32_t>& cursor = scratch_.cursor;
    std::vector<char>& touched = scratch_.touched;
    cursor.resize(liveCount);
    touched.assign(liveCount, 0);
    for (std::size_t k = 0; k < liveCount; ++k) {
        pieces[k].clear();
        cursor[k] = live[k].begin;
    }
    // An edit goes to the run holding its first character, an insertion to the run holding the
    // character before it. With runs "ab" [0,2) and "cd" [2,4), an insertion at 2 goes to the
    // first run, and replacing [1,3) with "X" keeps "a" and adds "X" in the first run and keeps
    // "d" in the second, giving "aXd".
    for (const TextEdit& e : edits) {
        const std::size_t o = e.offset, end = e.offset + e.length;
        const std::size_t key = e.length > 0 ? o : (o > 0 ? o - 1 : 0);
        auto it = std::upper_bound(live.begin(), liveEnd, key,
                                   [](std::size_t v, const LiveRun& l) { return v < l.end; });
        // Only when every run is empty does no run end beyond the key; the edit then goes to the
        // first run.
        std::size_t target = it == liveEnd ? 0 : static_cast<std::size_t>(it - live.begin());
        for (std::size_t k = target; k < liveCount && (k == target || live[k].begin < end); ++k) {
            const std::size_t lo = live[k].begin, hi = live[k].end;
            auto clamp = [&](std::size_t v) { return std::min(std::max(v, lo), hi); };
            const std::size_t cut = clamp(o);
            // Keeps the run's untouched text between the previous edit and this one.
            if (cut > cursor[k]) {
                pieces[k].push_back({static_cast<std::uint32_t>(cursor[k] - lo),
                                     static_cast<std::uint32_t>(cut - lo),
                                     {},
                                     true});
            }
            if (k == target && !e.text.empty()) pieces[k].push_back({0, 0, e.text, false});
            // The cursor never moves back, so text an edit removed is not kept again.
            cursor[k] = static_cast<std::uint32_t>(std::max<std::size_t>(cursor[k], clamp(end)));
            touched[k] = 1;
        }
    }
    bool changed = false;
    std::string& content = scratch_.content;
    for (std::size_t k = 0; k < liveCount; ++k) {
        if (!touched[k]) continue;
        LiveRun& l = live[k];
        // Keeps the run's text after its last edit.
        if (cursor[k] < l.end) pieces[k].push_back({cursor[k] - l.begin, l.end - l.begin, {}, true});
        now.clear();
        for (const ContentPiece& p : pieces[k]) {
            if (p.kept)
                now.append(l.text, p.begin, p.end - p.begin);
            else
                now.append(p.inserted);
        }
        // A run touched but left with the same text is not changed.
        if (now == l.text) continue;
        changed = true;
        content.clear();
        // The new raw content is built from the run's raw content, its offset map, the pieces and
        // the new text.
        appendSplicedContent(content, rawContent(l.run), l.rawAt, pieces[k], now);
        setRunContent(l.run, content, !runs_[l.run].preserve && needsPreserve(now));
    }
    return changed;
}

void CommentsPart::setText(std::size_t index, std::string_view newText) {
    const std::string text = sanitized(newText);
    // The sanitized new text is turned into edits against the current text and applied like any
    // other.
    rewrite(index, editsBetween(this->text(index), text));
}

std::string CommentsPart::renderInserted(const Note& n, const std::string& content) const {
    // Builds <t> with the note's prefix, adding preserve when needed, wraps it in <r> for a rich
    // note, and when the note had no <text> wraps that in <text>. For a self-closing <comment/>
    // the result replaces its "/>", so it opens with ">" and ends with "</comment>".
    const std::string_view prefix = xml_.substr(n.prefixBegin, n.prefixLength);
    std::string t = "<" + std::string(prefix) + "t";
    if (needsPreserve(decodeContent(content))) t += " xml:space=\"preserve\"";
    t += ">" + content + "</" + std::string(prefix) + "t>";
    if (!n.plain) t = "<" + std::string(prefix) + "r>" + t + "</" + std::string(prefix) + "r>";
    if (!n.selfClosing) return t;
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
    static constexpr std::string_view kPreserve = " xml:space=\"preserve\"";
    const std::string_view xml = xml_;
    // New elements for notes that had no <t> (rare), in the order of where they go.
    struct Insertion {
        std::uint32_t begin, end;
        std::string text;
    };
    std::vector<Insertion> insertions;
    // Room for the changed text plus, per changed run, a preserve attribute and a few bytes of
    // closing tag.
    std::size_t growth = changeText_.size() + changedRuns_ * (kPreserve.size() + 8);
    for (const auto& [index, content] : inserted_) {
        const Note& n = notes_[index];
        // A note without <text> replaces its splice range; otherwise a zero-length insertion goes
        // at insertAt.
        insertions.push_back({n.selfClosing ? n.spliceBegin : n.insertAt,
                              n.selfClosing ? n.spliceEnd : n.insertAt, renderInserted(n, content)});
        growth += insertions.back().text.size();
    }
    std::stable_sort(insertions.begin(), insertions.end(),
                     [](const Insertion& a, const Insertion& b) { return a.begin < b.begin; });

    // The changed runs lie in the part in the order of runs_; the splices are made as they come.
    out.clear();
    out.reserve(xml.size() + growth);
    detail::prefault(out.data(), xml.size() + growth);
    std::size_t pos = 0;
    auto nextInsertion = insertions.begin();
    // Writes every insertion that starts before begin first, then the original up to begin, then
    // the pieces, and skips to end; calls must come in rising begin order.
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
        // The preserve attribute goes right after the <t> name, a splice before the content's, so
        // positions keep rising.
        if (c.addPreserve) splice(nameEnd, nameEnd, {kPreserve});
        // A <t/> has its "/>" replaced by ">", the content and a matching end tag.
        if (src.selfClosing)
            splice(src.tOpenEnd, src.contentBegin,
                   {">", content, "</", xml.substr(src.tOpen + 1, src.tNameLength), ">"});
        else
            splice(src.contentBegin, src.contentEnd, {content});
    }
    // A last empty splice at the end writes any remaining insertions and copies the rest of the
    // part.
    splice(xml.size(), xml.size(), {});
    // A single-byte part goes back to its encoding; characters it cannot hold become references.
    if (!encoding_.empty()) out = fromUtf8(out, encoding_);
}

}  // namespace spreadsheet::ooxml
