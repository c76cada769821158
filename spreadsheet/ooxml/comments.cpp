#include "spreadsheet/ooxml/comments.h"

#include <unicode/utf8.h>

#include <algorithm>

#include "spreadsheet/ooxml/textdiff.h"
#include "spreadsheet/ooxml/xml.h"
#include "spreadsheet/ooxml/xstring.h"

namespace spreadsheet::ooxml {
namespace {

// What an element is to the reader, from its own and its parent's local name.
enum class Role { Other, Root, List, Comment, Text, PlainT, Run, RunT, RPr };

Role roleOf(Role parent, bool isRoot, std::string_view local) {
    if (isRoot) return Role::Root;
    switch (parent) {
        case Role::Root:
            return local == "commentList" ? Role::List : Role::Other;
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

// Valid UTF-8 with every invalid sequence replaced by U+FFFD.
std::string sanitized(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    bool valid = true;
    while (i < length && valid) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        valid = c >= 0;
    }
    if (valid) return std::string(text);
    std::string out;
    i = 0;
    while (i < length) {
        std::int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return out;
}

// Code points of valid UTF-8 text with the byte offset where each begins (plus one past the end).
void decodeWithOffsets(std::string_view text, std::u32string& cps, std::vector<std::uint32_t>& offsets) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    cps.clear();
    offsets.clear();
    std::int32_t i = 0;
    while (i < length) {
        offsets.push_back(static_cast<std::uint32_t>(i));
        UChar32 c;
        U8_NEXT(s, i, length, c);
        cps.push_back(static_cast<char32_t>(c < 0 ? 0xFFFD : c));
    }
    offsets.push_back(static_cast<std::uint32_t>(length));
}

}  // namespace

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

CommentsPart::CommentsPart(const std::string& path, std::string partName, std::string xml)
    : partName_(std::move(partName)), xml_(std::move(xml)) {
    {
        pugi::xml_document check;
        loadXml(check, xml_, path, partName_, pugi::parse_minimal);
    }
    parse(path);
}

// A single pass over the XML, now known to be well-formed, that records where each note's text
// and runs lie, so that writing can splice the original bytes.
void CommentsPart::parse(const std::string& path) {
    const std::string_view s = xml_;
    auto failAt = [&](std::size_t at, const std::string& what) {
        detail::fail(path, partName_ + ": " + lineOf(s, at) + ": " + what);
    };
    auto endOf = [&](std::size_t from, std::string_view token) {
        std::size_t e = s.find(token, from);
        if (e == std::string_view::npos) failAt(from, "unexpected end of data");
        return e + token.size();
    };

    std::vector<Role> stack;
    bool sawRoot = false;
    Note* note = nullptr;
    bool insertSet = false;
    std::uint32_t lastRunEnd = 0;
    bool hasLastRun = false;
    SourceRun* run = nullptr;
    bool inT = false;
    std::string tbuf;
    std::string_view commentPrefix;
    const auto off = [](std::size_t v) { return static_cast<std::uint32_t>(v); };

    auto finishT = [&] {
        std::string decoded = decodeXstring(tbuf);
        note->text += decoded;
        inT = false;
    };
    auto openText = [&](std::size_t begin, std::size_t end, std::string_view prefix, bool selfClosing) {
        note->prefixBegin = off(prefix.data() - s.data());
        note->prefixLength = static_cast<std::uint8_t>(std::min<std::size_t>(prefix.size(), 255));
        note->spliceBegin = off(selfClosing ? begin : end);
        note->spliceEnd = off(end);
        note->insertAt = off(end);
        note->tailBegin = off(end);
        note->selfClosing = selfClosing;
        note->firstRun = off(runs_.size());
        insertSet = false;
        hasLastRun = false;
    };

    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '<') {
            std::size_t lt = s.find('<', i);
            if (lt == std::string_view::npos) lt = s.size();
            if (inT) appendXmlText(tbuf, s.substr(i, lt - i));
            i = lt;
            continue;
        }
        std::string_view rest = s.substr(i);
        if (rest.starts_with("<!--")) {
            i = endOf(i + 4, "-->");
            continue;
        }
        if (rest.starts_with("<![CDATA[")) {
            std::size_t end = endOf(i + 9, "]]>");
            if (inT) {
                std::string_view body = s.substr(i + 9, end - 3 - i - 9);
                for (std::size_t k = 0; k < body.size(); ++k) {
                    if (body[k] != '\r')
                        tbuf.push_back(body[k]);
                    else if (k + 1 >= body.size() || body[k + 1] != '\n')
                        tbuf.push_back('\n');
                }
            }
            i = end;
            continue;
        }
        if (rest.starts_with("<?")) {
            i = endOf(i + 2, "?>");
            continue;
        }
        if (rest.starts_with("<!")) {
            int depth = 0;
            std::size_t k = i + 2;
            for (; k < s.size(); ++k) {
                if (s[k] == '[')
                    ++depth;
                else if (s[k] == ']')
                    --depth;
                else if (s[k] == '>' && depth <= 0)
                    break;
            }
            if (k >= s.size()) failAt(i, "unexpected end of data");
            i = k + 1;
            continue;
        }
        const bool closing = rest.starts_with("</");
        const std::size_t nameBegin = i + (closing ? 2 : 1);
        std::size_t nameEnd = nameBegin;
        while (nameEnd < s.size() && !isSpace(s[nameEnd]) && s[nameEnd] != '>' && s[nameEnd] != '/')
            ++nameEnd;
        const std::string_view qname = s.substr(nameBegin, nameEnd - nameBegin);
        const std::string_view local = localName(qname);
        const std::string_view prefix = qname.substr(0, qname.size() - local.size());

        if (closing) {
            const std::size_t end = endOf(nameEnd, ">");
            if (stack.empty()) failAt(i, "end tag without start tag");
            const Role role = stack.back();
            stack.pop_back();
            switch (role) {
                case Role::Text:
                    note->spliceEnd = off(i);
                    if (!insertSet) note->insertAt = off(i);
                    note->tailBegin = hasLastRun ? lastRunEnd : note->insertAt;
                    note->runCount = off(runs_.size()) - note->firstRun;
                    break;
                case Role::PlainT:
                case Role::Run:
                    if (inT) finishT();
                    run->outerEnd = off(end);
                    run->textEnd = off(note->text.size());
                    lastRunEnd = off(end);
                    hasLastRun = true;
                    run = nullptr;
                    break;
                case Role::RunT:
                    if (inT) finishT();
                    break;
                case Role::RPr:
                    run->rPrEnd = off(end);
                    break;
                case Role::Comment:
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
            i = end;
            continue;
        }

        // A start tag: find its end, honouring quoted attribute values.
        std::size_t k = nameEnd;
        std::string_view refValue;
        bool haveRef = false;
        bool preserve = false;
        while (k < s.size() && s[k] != '>') {
            if (s[k] == '"' || s[k] == '\'') {
                std::size_t close = s.find(s[k], k + 1);
                if (close == std::string_view::npos) failAt(k, "unexpected end of data");
                k = close + 1;
                continue;
            }
            if (!isSpace(s[k]) && s[k] != '/') {
                // name = "value"
                std::size_t an = k;
                while (k < s.size() && !isSpace(s[k]) && s[k] != '=' && s[k] != '>') ++k;
                std::string_view attr = s.substr(an, k - an);
                while (k < s.size() && (isSpace(s[k]) || s[k] == '=')) ++k;
                if (k >= s.size() || (s[k] != '"' && s[k] != '\'')) continue;
                std::size_t close = s.find(s[k], k + 1);
                if (close == std::string_view::npos) failAt(k, "unexpected end of data");
                std::string_view value = s.substr(k + 1, close - k - 1);
                if (attr == "ref") {
                    refValue = value;
                    haveRef = true;
                } else if (attr == "xml:space") {
                    preserve = value == "preserve";
                }
                k = close + 1;
                continue;
            }
            ++k;
        }
        if (k >= s.size()) failAt(i, "unexpected end of data");
        const std::size_t tagEnd = k + 1;
        const bool selfClosing = s[k - 1] == '/';
        const Role role = roleOf(stack.empty() ? Role::Other : stack.back(), stack.empty(), local);
        if (role == Role::Root) {
            if (sawRoot) failAt(i, "more than one root element");
            sawRoot = true;
            if (local != "comments")
                failAt(i, "not a comments part (root element <" + std::string(qname) + ">)");
        }
        Role effective = role;
        switch (role) {
            case Role::Comment: {
                notes_.emplace_back();
                note = &notes_.back();
                commentPrefix = prefix;
                std::string ref;
                appendXmlText(ref, refValue);
                if (!haveRef || !parseCellReference(ref, note->pos)) {
                    failAt(i, haveRef ? "bad cell reference \"" + ref + "\" in a comment"
                                      : "a comment without a cell");
                }
                break;
            }
            case Role::Text:
                if (note->spliceEnd != 0) {
                    effective = Role::Other;  // a second <text>: not part of the note
                    break;
                }
                openText(i, tagEnd, prefix, selfClosing);
                if (selfClosing) note->runCount = 0;
                break;
            case Role::PlainT:
            case Role::Run:
                if (!insertSet) {
                    note->insertAt = off(i);
                    insertSet = true;
                }
                if (role == Role::Run) note->plain = false;
                runs_.emplace_back();
                run = &runs_.back();
                run->outerBegin = off(i);
                run->textBegin = off(note->text.size());
                if (role == Role::PlainT) {
                    run->preserve = preserve;
                    inT = !selfClosing;
                    tbuf.clear();
                }
                break;
            case Role::RunT:
                run->preserve = run->preserve || preserve;
                inT = !selfClosing;
                tbuf.clear();
                break;
            case Role::RPr:
                run->rPrBegin = off(i);
                break;
            case Role::Other:
                if (!stack.empty() && stack.back() == Role::Text && !insertSet) {
                    note->insertAt = off(i);  // phonetic runs follow the text runs
                    insertSet = true;
                }
                break;
            default:
                break;
        }
        if (selfClosing) {
            switch (effective) {
                case Role::PlainT:
                case Role::Run:
                    run->outerEnd = off(tagEnd);
                    run->textEnd = off(note->text.size());
                    lastRunEnd = off(tagEnd);
                    hasLastRun = true;
                    run = nullptr;
                    break;
                case Role::RPr:
                    run->rPrEnd = off(tagEnd);
                    break;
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
        i = tagEnd;
    }
    if (!stack.empty()) failAt(s.size(), "unexpected end of data");
    if (!sawRoot) failAt(0, "no root element");

    auto before = [](const Note& a, const Note& b) {
        return a.pos.row != b.pos.row ? a.pos.row < b.pos.row : a.pos.column < b.pos.column;
    };
    if (!std::is_sorted(notes_.begin(), notes_.end(), before))
        std::stable_sort(notes_.begin(), notes_.end(), before);
    positions_.reserve(notes_.size());
    for (const Note& n : notes_) positions_.push_back(n.pos);
}

void CommentsPart::setText(std::size_t index, std::string_view newText) {
    Note& n = notes_.at(index);
    std::string text = sanitized(newText);
    if (text == n.text) return;
    if (!n.changed) {
        for (std::uint32_t r = n.firstRun; r < n.firstRun + n.runCount; ++r) {
            if (runs_[r].textEnd > runs_[r].textBegin) {
                n.pieces.push_back({static_cast<std::int32_t>(r), runs_[r].textBegin, runs_[r].textEnd});
            }
        }
        n.original = n.text;
        n.changed = true;
        changed_ = true;
    }
    const std::string_view oldText = n.text;
    const std::size_t oldSize = oldText.size(), newSize = text.size();
    const std::int32_t fallback = n.runCount > 0 ? static_cast<std::int32_t>(n.firstRun) : -1;
    const std::vector<Piece>& old = n.pieces;
    // The run of the old character at byte offset at (pieces are sorted and cover the text).
    auto runAt = [&](std::size_t at) {
        auto it = std::upper_bound(old.begin(), old.end(), at,
                                   [](std::size_t v, const Piece& p) { return v < p.begin; });
        return it == old.begin() ? fallback : std::prev(it)->run;
    };

    // Common prefix and suffix by bytes, on character boundaries.
    auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    std::size_t prefix = 0;
    while (prefix < oldSize && prefix < newSize && oldText[prefix] == text[prefix]) ++prefix;
    while (prefix > 0 && ((prefix < oldSize && continuation(oldText[prefix])) ||
                          (prefix < newSize && continuation(text[prefix])))) {
        --prefix;
    }
    std::size_t suffix = 0;
    while (suffix < oldSize - prefix && suffix < newSize - prefix &&
           oldText[oldSize - 1 - suffix] == text[newSize - 1 - suffix]) {
        ++suffix;
    }
    while (suffix > 0 && continuation(oldText[oldSize - suffix])) --suffix;

    std::vector<Piece> pieces;
    pieces.reserve(old.size() + 2);
    auto add = [&](std::int32_t run, std::size_t begin, std::size_t end) {
        if (begin >= end) return;
        if (!pieces.empty() && pieces.back().run == run && pieces.back().end == begin) {
            pieces.back().end = static_cast<std::uint32_t>(end);
        } else {
            pieces.push_back({run, static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end)});
        }
    };
    // Kept stretches of old text carry their pieces over, shifted to where they are now.
    auto keep = [&](std::size_t oldBegin, std::size_t oldEnd, std::size_t newBegin) {
        for (const Piece& p : old) {
            const std::size_t b = std::max<std::size_t>(p.begin, oldBegin),
                              e = std::min<std::size_t>(p.end, oldEnd);
            if (b < e) add(p.run, b - oldBegin + newBegin, e - oldBegin + newBegin);
        }
        if (old.empty()) add(fallback, newBegin, newBegin + (oldEnd - oldBegin));
    };
    keep(0, prefix, 0);

    // When the changed stretch of old text lies inside one run, every character of the new
    // middle takes that run whatever the alignment: no need to align (the common case).
    const std::size_t oldMiddleEnd = oldSize - suffix;
    if (prefix < oldMiddleEnd) {
        const std::int32_t first = runAt(prefix);
        auto it = std::upper_bound(old.begin(), old.end(), prefix,
                                   [](std::size_t v, const Piece& p) { return v < p.begin; });
        const bool oneRun = old.empty() || (it != old.begin() && std::prev(it)->end >= oldMiddleEnd);
        if (oneRun) {
            add(first, prefix, newSize - suffix);
            keep(oldMiddleEnd, oldSize, newSize - suffix);
            n.text = std::move(text);
            n.pieces = std::move(pieces);
            return;
        }
    }

    // The middle, aligned character by character. Kept characters keep their run; a stretch
    // of new ones takes the run of the first character it replaces, else of the character
    // before it, else of the one after it.
    std::u32string oldCps, newCps;
    std::vector<std::uint32_t> oldOffsets, newOffsets;
    decodeWithOffsets(oldText.substr(prefix, oldSize - prefix - suffix), oldCps, oldOffsets);
    decodeWithOffsets(std::string_view(text).substr(prefix, newSize - prefix - suffix), newCps, newOffsets);
    const std::vector<std::int32_t> align = alignTexts(oldCps, newCps);
    std::size_t prevKeptEnd = prefix;  // old byte offset just after the last kept character
    std::size_t c = 0;
    while (c < newCps.size()) {
        if (align[c] >= 0) {
            const auto o = static_cast<std::size_t>(align[c]);
            add(runAt(prefix + oldOffsets[o]), prefix + newOffsets[c], prefix + newOffsets[c + 1]);
            prevKeptEnd = prefix + oldOffsets[o + 1];
            ++c;
            continue;
        }
        std::size_t blockEnd = c;
        while (blockEnd < newCps.size() && align[blockEnd] < 0) ++blockEnd;
        const std::size_t nextKept = blockEnd < newCps.size()
                                         ? prefix + oldOffsets[static_cast<std::size_t>(align[blockEnd])]
                                         : oldSize - suffix;
        std::int32_t run = fallback;
        if (prevKeptEnd < nextKept)
            run = runAt(prevKeptEnd);
        else if (prevKeptEnd > 0)
            run = runAt(prevKeptEnd - 1);
        else if (nextKept < oldSize)
            run = runAt(nextKept);
        add(run, prefix + newOffsets[c], prefix + newOffsets[blockEnd]);
        c = blockEnd;
    }
    keep(oldSize - suffix, oldSize, newSize - suffix);

    n.text = std::move(text);
    n.pieces = std::move(pieces);
}

void CommentsPart::renderNote(std::string& out, const Note& n) const {
    const std::string_view xml = xml_;
    const std::string_view prefix = xml.substr(n.prefixBegin, n.prefixLength);
    auto openTag = [&](std::string_view name) {
        out.push_back('<');
        out.append(prefix);
        out.append(name);
    };
    auto closeTag = [&](std::string_view name) {
        out += "</";
        out.append(prefix);
        out.append(name);
        out.push_back('>');
    };
    auto writeT = [&](std::string_view text, bool preserve) {
        openTag("t");
        if (preserve || needsPreserve(text)) out += " xml:space=\"preserve\"";
        out.push_back('>');
        appendEscapedText(out, text);
        closeTag("t");
    };

    if (n.emptyComment) out.push_back('>');
    if (n.selfClosing) {
        openTag("text");
        out.push_back('>');
    } else {
        out.append(xml.substr(n.spliceBegin, n.insertAt - n.spliceBegin));
    }
    if (n.plain) {
        const SourceRun* src = n.runCount > 0 ? &runs_[n.firstRun] : nullptr;
        writeT(n.text, src && src->preserve);
    } else {
        auto writeRun = [&](std::int32_t runIndex, std::string_view text) {
            const SourceRun& src = runs_[static_cast<std::size_t>(runIndex)];
            if (std::string_view(n.original).substr(src.textBegin, src.textEnd - src.textBegin) == text) {
                out.append(xml.substr(src.outerBegin, src.outerEnd - src.outerBegin));
                return;
            }
            openTag("r");
            out.push_back('>');
            out.append(xml.substr(src.rPrBegin, src.rPrEnd - src.rPrBegin));
            writeT(text, src.preserve);
            closeTag("r");
        };
        if (n.pieces.empty()) {
            writeRun(static_cast<std::int32_t>(n.firstRun), "");
        }
        for (const Piece& p : n.pieces) {
            writeRun(p.run, std::string_view(n.text).substr(p.begin, p.end - p.begin));
        }
    }
    if (n.selfClosing) {
        closeTag("text");
        if (n.emptyComment) closeTag("comment");
    } else {
        out.append(xml.substr(n.tailBegin, n.spliceEnd - n.tailBegin));
    }
}

std::string CommentsPart::render() const {
    std::vector<const Note*> changed;
    std::size_t growth = 0;
    for (const Note& n : notes_) {
        if (!n.changed || n.text == n.original) continue;  // set back to what it was: keep the bytes
        changed.push_back(&n);
        growth += n.text.size() + 64 * (n.pieces.size() + 1);
    }
    std::sort(changed.begin(), changed.end(),
              [](const Note* a, const Note* b) { return a->spliceBegin < b->spliceBegin; });
    std::string out;
    out.reserve(xml_.size() + growth);
    std::size_t pos = 0;
    for (const Note* n : changed) {
        out.append(xml_, pos, n->spliceBegin - pos);
        renderNote(out, *n);
        pos = n->spliceEnd;
    }
    out.append(xml_, pos, std::string::npos);
    return out;
}

}  // namespace spreadsheet::ooxml
