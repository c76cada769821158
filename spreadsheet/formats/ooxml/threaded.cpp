/*
 * Reads a threaded comments XML part in place, keeping byte offsets of each comment's id, parent
 * id, text content and mentions rather than a tree, and groups the comments into threads of a
 * first comment and its replies. rewrite applies text edits to one comment, stores the new raw
 * content in changes_, and shifts or drops that comment's mentions. restoreIfOriginal undoes a
 * thread's changes when they come to nothing. render splices all changes into the untouched XML
 * and, when something changed, reads the result back to confirm that every comment and every kept
 * mention reads as intended. Mention positions are counted in UTF-16 code units, and two helpers
 * convert them to and from UTF-8 byte offsets.
 */
#include "spreadsheet/formats/ooxml/threaded.h"

#include <unicode/utf8.h>

#include <algorithm>

#include "spreadsheet/formats/ooxml/comments.h"
#include "spreadsheet/text/ascii.h"
#include "spreadsheet/text/cellref.h"
#include "spreadsheet/xml/readback.h"
#include "spreadsheet/xml/tagreader.h"
#include "spreadsheet/xml/xml.h"
#include "spreadsheet/xml/xstring.h"

namespace spreadsheet::ooxml {
namespace {

// The byte offset in text of UTF-16 code unit `unit`; npos when it lies beyond the text or
// inside a character.
std::size_t byteOfUnit(std::string_view text, std::uint64_t unit) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    std::uint64_t units = 0;
    // Each character adds 1 unit, or 2 above U+FFFF. In "a", a four-byte character, "b", unit 3 is
    // byte 5, while unit 2 overshoots to 3 and gives npos.
    while (units < unit && i < length) {
        UChar32 c;
        // U8_NEXT moves i past one character; an ill-formed sequence yields a negative c, which
        // counts as one unit.
        U8_NEXT(s, i, length, c);
        units += c >= 0x10000 ? 2 : 1;
    }
    return units == unit ? static_cast<std::size_t>(i) : std::string_view::npos;
}

std::uint32_t unitsBefore(std::string_view text, std::size_t byte) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    // A byte past the text is clamped to its size. rewrite uses this as the inverse of byteOfUnit,
    // turning a shifted byte offset into a new startIndex.
    const auto length = static_cast<std::int32_t>(std::min(byte, text.size()));
    std::int32_t i = 0;
    std::uint32_t units = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        units += c >= 0x10000 ? 2 : 1;
    }
    return units;
}

bool parseUnsigned(std::string_view v, std::uint32_t& out) {
    // At most nine digits keeps the value below 10^9, so n cannot overflow 32 bits. Empty values,
    // signs and blanks are refused.
    if (v.empty() || v.size() > 9) return false;
    std::uint32_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    out = n;
    return true;
}

}  // namespace

ThreadedCommentsPart::ThreadedCommentsPart(const std::string& path, std::string partName, std::string xml)
    : path_(path), partName_(std::move(partName)), xml_(std::move(xml)) {
    // Every offset that parse stores indexes xml_, which render later copies from.
    parse(path);
}

void ThreadedCommentsPart::parse(const std::string& path) {
    const std::string_view s = xml_;
    xml::XmlTagReader scanner(s, path, partName_);
    const auto off = [](std::size_t v) { return static_cast<std::uint32_t>(v); };
    {
        std::size_t count = 0;
        // A count of "threadedComment " occurrences, used only to reserve room in items_.
        for (std::size_t at = s.find("threadedComment "); at != std::string_view::npos;
             at = s.find("threadedComment ", at + 16))
            ++count;
        items_.reserve(count);
    }

    // Local names of the open elements; what matters is the depth and the parent's name.
    std::vector<std::string_view> stack;
    Item* item = nullptr;
    Mention* mention = nullptr;
    scanner.read([&](const xml::XmlTag& tag) {
        const std::size_t i = tag.begin;
        const std::string_view qname = tag.qname;
        const std::string_view local = tag.local;
        if (tag.closing) {
            // depth is taken before the pop, so it equals the depth the element had when it
            // opened.
            const std::size_t depth = stack.size();
            const std::string_view name = stack.back();
            stack.pop_back();
            // Once the comment closes, any later text or mentions belong to no item.
            if (depth == 2 && name == "threadedComment") {
                item = nullptr;
            } else if (depth == 3 && item && name == "text" && item->contentEnd == 0 && item->hasText) {
                // i is where the closing tag begins, so the content excludes the closing tag.
                item->contentEnd = off(i);
            } else if (depth == 4 && mention) {
                mention->end = off(tag.end);
                mention = nullptr;
            }
            return;
        }
        const std::size_t k = tag.close;
        const std::size_t tagEnd = tag.end;
        const bool selfClosing = tag.selfClosing;
        auto attr = [&](std::string_view name, std::size_t& b, std::size_t& e) {
            const xml::XmlAttribute* a = tag.attribute(name);
            if (!a) return false;
            b = a->valueBegin;
            e = a->valueEnd;
            return true;
        };
        // Depth of the element being opened: 1 for the root, 2 for a comment, 3 for its text or
        // mentions list, 4 for a mention.
        const std::size_t depth = stack.size() + 1;
        const std::string_view parent = stack.empty() ? std::string_view() : stack.back();
        if (depth == 1 && local != "ThreadedComments") {
            scanner.failAt(i, "not a threaded comments part (root element <" + std::string(qname) + ">)");
        }
        // Every comment needs a ref that decodes to a valid cell reference. id and parentId are
        // optional and kept as raw, still-escaped value ranges.
        if (depth == 2 && local == "threadedComment") {
            items_.emplace_back();
            item = &items_.back();
            std::size_t b = 0, e = 0;
            std::string ref;
            // The comma operator first entity-decodes the ref value into ref, then parses it.
            if (!attr("ref", b, e) ||
                (xml::appendXmlText(ref, s.substr(b, e - b), nullptr, &scanner.entities()),
                 !text::parseCellReference(ref, item->pos.row, item->pos.column))) {
                scanner.failAt(i, "a threaded comment without a valid cell reference");
            }
            if (attr("id", b, e)) {
                item->idBegin = off(b);
                item->idEnd = off(e);
            }
            if (attr("parentId", b, e)) {
                item->parentBegin = off(b);
                item->parentEnd = off(e);
            }
            // A comment's mentions are the next mentionCount entries of mentions_ from here, since
            // comments do not nest and mentions are appended in document order.
            item->firstMention = off(mentions_.size());
            // A self-closing comment has no children, so nothing more is attributed to it.
            if (selfClosing) item = nullptr;
        } else if (depth == 3 && item && parent == "threadedComment" && local == "text" && !item->hasText) {
            item->hasText = true;
            item->textOpen = off(i);
            // The qualified name starts right after '<' at textOpen; its length lets render
            // rebuild a closing tag, and it is clamped to fit 16 bits.
            item->textNameLength = static_cast<std::uint16_t>(std::min<std::size_t>(qname.size(), 65535));
            // A self-closing text records an end one byte before tag.close. render replaces the
            // bytes from there to contentBegin with '>', the content and a closing tag.
            item->textOpenEnd = off(selfClosing ? k - 1 : k);
            item->contentBegin = off(tagEnd);
            // A self-closing text has empty content at tagEnd; an open one waits for its close.
            item->contentEnd = selfClosing ? off(tagEnd) : 0;
            item->selfClosingText = selfClosing;
        } else if (depth == 4 && item && parent == "mentions" && local == "mention") {
            mentions_.emplace_back();
            Mention& m = mentions_.back();
            ++item->mentionCount;
            m.begin = off(i);
            m.end = off(tagEnd);
            std::size_t b = 0, e = 0, lb = 0, le = 0;
            // A mention is valid only when startIndex and length are both present and both parse.
            // Invalid ones are still kept, so read-back can pair mentions by position, but they
            // are never moved.
            if (attr("startIndex", b, e) && attr("length", lb, le)) {
                m.startValueBegin = off(b);
                m.startValueEnd = off(e);
                m.valid = parseUnsigned(s.substr(b, e - b), m.start) &&
                          parseUnsigned(s.substr(lb, le - lb), m.length);
                // originalStart keeps the parsed value for checkReadBack after start has moved.
                m.originalStart = m.start;
            }
            if (!selfClosing) mention = &m;
        }
        // Only elements that stay open are pushed, so the stack's size tracks nesting.
        if (!selfClosing) stack.push_back(local);
    });
    // The entities the reader saw are kept for decoding content later.
    entities_ = scanner.entities();

    // Threads: each comment without a parent begins one; replies join their parent's thread.
    std::map<std::string, std::size_t> byId;
    for (std::uint32_t n = 0; n < items_.size(); ++n) {
        const Item& it = items_[n];
        // First comments are all indexed before any reply is placed, so a reply that comes before
        // its parent in the document still joins it.
        if (it.parentEnd > it.parentBegin) continue;
        byId.emplace(text::asciiLowered(slice(it.idBegin, it.idEnd)), threads_.size());
        threads_.push_back({it.pos, std::string(slice(it.idBegin, it.idEnd)), {n}});
    }
    for (std::uint32_t n = 0; n < items_.size(); ++n) {
        const Item& it = items_[n];
        if (it.parentEnd <= it.parentBegin) continue;
        // Only first comments are in byId, so a reply whose parentId names another reply also
        // stands as a thread of its own.
        auto found = byId.find(text::asciiLowered(slice(it.parentBegin, it.parentEnd)));
        if (found != byId.end()) {
            threads_[found->second].items.push_back(n);
        } else {
            // A reply whose first comment is missing stands as a thread of its own.
            threads_.push_back({it.pos, std::string(slice(it.idBegin, it.idEnd)), {n}});
        }
    }
}

// Gives the raw, still-escaped content: a pending rewrite when there is one, otherwise the
// original bytes.
std::string_view ThreadedCommentsPart::rawContent(std::uint32_t item) const {
    auto it = changes_.find(item);
    if (it != changes_.end()) return it->second;
    const Item& i = items_[item];
    return slice(i.contentBegin, i.contentEnd);
}

std::vector<std::string> ThreadedCommentsPart::texts(std::size_t thread) const {
    std::vector<std::string> out;
    const Thread& t = threads_.at(thread);
    out.reserve(t.items.size());
    // Texts come in thread order, the first comment then its replies in document order, decoded
    // with the part's entities.
    for (std::uint32_t n : t.items) out.push_back(xml::decodeContent(rawContent(n), nullptr, entities()));
    return out;
}

// Edits index bytes of the decoded text and must be sorted and non-overlapping; one out of order
// or past the end throws. Returns false, storing nothing, when nothing would change.
bool ThreadedCommentsPart::rewrite(std::size_t thread, std::size_t k, const TextEdits& edits) {
    if (edits.empty()) return false;
    const std::uint32_t n = threads_.at(thread).items.at(k);
    const Item& item = items_[n];
    if (!item.hasText) return false;
    std::vector<std::uint32_t> rawAt;
    const std::string_view raw = rawContent(n);
    // rawAt maps decoded bytes back to raw positions, so spliceContent can reuse the unchanged
    // ranges of raw.
    const std::string old = xml::decodeContent(raw, &rawAt, entities());
    std::vector<xml::ContentPiece> pieces;
    std::size_t pos = 0;
    for (const TextEdit& e : edits) {
        if (e.offset < pos || e.offset + e.length > old.size())
            throw Error("an edit beyond the end of a comment text");
        // pieces alternate kept ranges of old (flag true) with inserted texts (flag false). For
        // example, old "Hello Ann" with edit {6, 3, "Bo"} gives kept [0,6) followed by "Bo".
        if (e.offset > pos)
            pieces.push_back(
                {static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(e.offset), {}, true});
        if (!e.text.empty()) pieces.push_back({0, 0, e.text, false});
        pos = e.offset + e.length;
    }
    if (pos < old.size())
        pieces.push_back({static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(old.size()), {}, true});
    const std::string now = applyEdits(old, edits);
    // Edits that reproduce the old text leave the comment and its mentions untouched.
    if (now == old) return false;

    // Mentions: shifted by the edits before them, dropped when an edit touches their words.
    for (std::uint32_t m = item.firstMention; m < item.firstMention + item.mentionCount; ++m) {
        Mention& mention = mentions_[m];
        if (!mention.valid || mention.dropped) continue;
        // start is relative to the current content, which is what old decodes, so repeated
        // rewrites stay consistent.
        const std::size_t begin = byteOfUnit(old, mention.start);
        const std::size_t end = begin == std::string_view::npos
                                    ? begin
                                    : byteOfUnit(old, std::uint64_t(mention.start) + mention.length);
        if (end == std::string_view::npos) continue;  // points outside its text: left as it is
        std::int64_t shift = 0;
        bool drop = false;
        for (const TextEdit& e : edits) {
            const std::size_t eEnd = e.offset + e.length;
            // A deletion or replacement that overlaps [begin, end) drops the mention, and so does
            // an insertion strictly inside it. An insertion at begin shifts the mention; one at
            // end leaves it. Example: for a mention at bytes [6,10), inserting "Dear " at 0 shifts
            // it by 5 to start at byte 11.
            if ((e.length > 0 && e.offset < end && eEnd > begin) ||
                (e.length == 0 && e.offset > begin && e.offset < end)) {
                drop = true;
                break;
            }
            if (eEnd <= begin)
                shift += static_cast<std::int64_t>(e.text.size()) - static_cast<std::int64_t>(e.length);
        }
        // Set once a valid mention is checked, before it is known whether it moves or drops.
        changedMentions_ = true;
        if (drop) {
            mention.dropped = true;
            continue;
        }
        const std::uint32_t start =
            unitsBefore(now, static_cast<std::size_t>(static_cast<std::int64_t>(begin) + shift));
        if (start != mention.start) {
            mention.start = start;
            mention.moved = true;
        }
    }
    // The new raw content replaces any earlier rewrite of this comment.
    changes_[n] = xml::spliceContent(raw, rawAt, pieces, now, entities());
    return true;
}

// Undoes a thread's changes only when every changed comment decodes to its original text;
// otherwise it changes nothing and returns false.
bool ThreadedCommentsPart::restoreIfOriginal(std::size_t thread) {
    const Thread& t = threads_.at(thread);
    for (std::uint32_t n : t.items) {
        if (changes_.count(n) == 0) continue;
        const Item& item = items_[n];
        if (xml::decodeContent(changes_[n]) != xml::decodeContent(slice(item.contentBegin, item.contentEnd)))
            return false;
    }
    for (std::uint32_t n : t.items) {
        changes_.erase(n);
        const Item& item = items_[n];
        for (std::uint32_t m = item.firstMention; m < item.firstMention + item.mentionCount; ++m) {
            Mention& mention = mentions_[m];
            if (!mention.valid) continue;
            mention.dropped = false;
            mention.moved = false;
            // Re-reading startIndex from the unchanged XML resets start; valid mentions parsed
            // there before.
            parseUnsigned(slice(mention.startValueBegin, mention.startValueEnd), mention.start);
        }
    }
    // Recomputed over all mentions, since other threads may still hold dropped or moved ones.
    changedMentions_ = std::any_of(mentions_.begin(), mentions_.end(),
                                   [](const Mention& m) { return m.dropped || m.moved; });
    return true;
}

std::string ThreadedCommentsPart::render() const {
    // Replaces the bytes [begin, end) of xml_ with text.
    struct Splice {
        std::uint32_t begin, end;
        std::string text;
    };
    std::vector<Splice> splices;
    for (const auto& [n, content] : changes_) {
        const Item& it = items_[n];
        // A self-closing text gets the '>' of an opening tag, the content and a new closing tag
        // with the recorded qualified name.
        if (it.selfClosingText) {
            const std::string_view qname = slice(it.textOpen + 1, it.textOpen + 1 + it.textNameLength);
            splices.push_back(
                {it.textOpenEnd, it.contentBegin, ">" + content + "</" + std::string(qname) + ">"});
        } else {
            splices.push_back({it.contentBegin, it.contentEnd, content});
        }
    }
    for (const Mention& m : mentions_) {
        // A dropped mention loses its whole element; a moved one only has its startIndex value
        // rewritten.
        if (m.dropped)
            splices.push_back({m.begin, m.end, {}});
        else if (m.moved)
            splices.push_back({m.startValueBegin, m.startValueEnd, std::to_string(m.start)});
    }
    // Splices are applied left to right, each copying the untouched bytes of xml_ between the
    // previous end and its own begin, so they are sorted by start.
    std::sort(splices.begin(), splices.end(),
              [](const Splice& a, const Splice& b) { return a.begin < b.begin; });
    std::string out;
    out.reserve(xml_.size() + 64 * splices.size());
    std::size_t pos = 0;
    for (const Splice& sp : splices) {
        out.append(xml_, pos, sp.begin - pos);
        out += sp.text;
        pos = sp.end;
    }
    out.append(xml_, pos, std::string::npos);
    // Read-back is checked only when changed() holds.
    if (changed()) checkReadBack(out);
    return out;
}

void ThreadedCommentsPart::checkReadBack(std::string_view rendered) const {
    std::string mismatch;
    // readBack calls this for each comment it reads, identified by index. On the first difference
    // it sets mismatch and returns false.
    auto check = [&](const xml::ReadBackItem& read) {
        if (read.index >= items_.size()) return true;  // counted below
        const Item& item = items_[read.index];
        const std::string where = "cell " + cellReference(item.pos) + ": ";
        // The intended text is the pending rewrite if any, otherwise the original; a comment
        // without text must read as empty.
        const std::string meant =
            item.hasText
                ? xml::decodeContent(rawContent(static_cast<std::uint32_t>(read.index)), nullptr, entities())
                : std::string();
        if (read.text != meant) {
            mismatch = where + "the rewritten threaded comment would not read as its new text";
            return false;
        }
        if (item.mentionCount == 0) return true;
        // Each mention kept must still cover the words it covered.
        const std::string old =
            xml::decodeContent(slice(item.contentBegin, item.contentEnd), nullptr, entities());
        // k walks read.mentions in order, pairing them with kept mentions. Dropped ones were
        // removed by render and are skipped; invalid ones still take a slot but are not checked.
        std::size_t k = 0;
        for (std::uint32_t m = item.firstMention; m < item.firstMention + item.mentionCount; ++m) {
            const Mention& mention = mentions_[m];
            if (mention.dropped) continue;
            if (k >= read.mentions->size()) {
                mismatch = where + "a mention would be lost";
                return false;
            }
            const auto [start, length] = (*read.mentions)[k++];
            if (!mention.valid) continue;
            // The words come from the original content at the original start. The read mention
            // must cover the same bytes in the new text, and negative read values count as
            // covering nothing.
            const std::size_t wordsBegin = byteOfUnit(old, mention.originalStart);
            const std::size_t wordsEnd =
                wordsBegin == std::string_view::npos
                    ? wordsBegin
                    : byteOfUnit(old, std::uint64_t(mention.originalStart) + mention.length);
            if (wordsEnd == std::string_view::npos) continue;  // never covered words of its text
            const std::size_t nowBegin = start < 0 ? std::string_view::npos : byteOfUnit(read.text, start);
            const std::size_t nowEnd = nowBegin == std::string_view::npos || length < 0
                                           ? std::string_view::npos
                                           : byteOfUnit(read.text, std::uint64_t(start) + length);
            if (nowEnd == std::string_view::npos || read.text.substr(nowBegin, nowEnd - nowBegin) !=
                                                        old.substr(wordsBegin, wordsEnd - wordsBegin)) {
                mismatch = where + "a mention would no longer cover its words";
                return false;
            }
        }
        return true;
    };
    const xml::ReadBackResult result = xml::readBack(rendered, true, check);
    auto refuse = [&](const std::string& what) {
        // Reports through detail::fail with the part's name, adding that the workbook is not
        // saved.
        detail::fail(path_, {.part = partName_}, what + "; the workbook is not saved");
    };
    // Checked in turn: a content mismatch, then malformed XML, then a changed comment count.
    if (!mismatch.empty()) refuse(mismatch);
    if (!result.problem.empty()) {
        refuse((result.problemRef.empty() ? "" : "cell " + result.problemRef + ": ") +
               "the rewritten part would not be well-formed (" + result.problem + ")");
    }
    // Comments read with an index beyond items_ are caught here as a count that differs from the
    // parsed one.
    if (result.items != items_.size()) {
        refuse("the rewritten part would hold " + std::to_string(result.items) +
               " threaded comments instead of " + std::to_string(items_.size()));
    }
}

}  // namespace spreadsheet::ooxml
