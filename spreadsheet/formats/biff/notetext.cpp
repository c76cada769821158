// The text of a note: decoded from its text object's records (one comment at hand at a time),
// changed texts kept in blocks of their own, and the TxO and Continue records made for them.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "spreadsheet/formats/biff/records.h"
#include "spreadsheet/formats/biff/workbook.h"
#include "spreadsheet/text/encoding.h"

namespace spreadsheet::biff {

using namespace records;

namespace {

// All units of a text or-ed together: below 0x80 means ASCII, up to 0xFF one byte a character.
char16_t unitsOr(std::u16string_view text) {
    // An empty text gives 0 here, so it counts as ASCII and as one byte a character.
    char16_t all = 0;
    for (char16_t c : text) all |= c;
    return all;
}

}  // namespace

// Reads the note as it stands: the cached decoding of its stored TxO when unchanged, otherwise the
// units of its edited block and that block's slice runsAt to runsAt + runCount of editedRuns_.
void BiffWorkbook::current(const TextObject& t, std::u16string& text,
                           std::vector<text::FontRun>& runs) const {
    if (t.edit == TextObject::kUnchanged) {
        const Decoded& d = stored(t);
        text = d.text;
        runs = d.runs;
        return;
    }
    const EditedText& e = edited_[t.edit];
    text = editedText(e);
    runs.assign(editedRuns_.begin() + e.runsAt, editedRuns_.begin() + e.runsAt + e.runCount);
}

const BiffWorkbook::Decoded& BiffWorkbook::stored(const TextObject& t) const {
    // Only one text object is decoded at a time, keyed by its stream position; asking for another
    // replaces decoded_, so a reference returned earlier then shows the other note.
    if (decoded_.start != t.start) {
        decoded_.start = TextObject::kUnchanged;  // until the decoding is complete
        readTextObject(t.start, &decoded_.text, &decoded_.runs);
        decoded_.ascii = unitsOr(decoded_.text) < 0x80;
        // Any UTF-8 form held belongs to the previous text; commentTextView rebuilds it when
        // asked.
        decoded_.hasUtf8 = false;
        decoded_.start = t.start;
    }
    return decoded_;
}

// The u16 at data offset 14 of the stored TxO, just after the text length (10) and run bytes (12)
// that appendRecords rewrites; 0 when the record's data is shorter than 16 bytes.
std::uint16_t BiffWorkbook::emptyFont(const TextObject& t) const {
    const std::uint16_t size = u16(stream_, t.start + 2);
    return size >= 16 ? u16(stream_, t.start + 4 + 14) : 0;
}

// Only an edited note whose new text equals its stored text reverts; its stored runs come back
// with it, while its edited_ entry and text bytes stay where they are, no longer pointed to.
bool BiffWorkbook::revertsToStored(TextObject& t, std::u16string_view text) {
    if (t.edit == TextObject::kUnchanged || text != stored(t).text) return false;
    t.edit = TextObject::kUnchanged;
    --changedCount_;
    return true;
}

char* BiffWorkbook::textRoom(std::size_t bytes) {
    // Texts go into blocks that never move, so memory grows with the text changed, without copies.
    // The first holds as many characters as the notes have (every note changed, its length kept,
    // fills it exactly); then each block is twice the one before, up to 2 MiB (see LargeBuffer).
    if (blockLeft_ < bytes) {
        // The block size doubles with each block: 2^16 bytes for the first, 2^17 for the second,
        // and 2^21 from the sixth on.
        const std::size_t doubled = std::size_t(1) << std::min<std::size_t>(16 + textBlocks_.size(), 21);
        // The first block also takes storedUnits_ if larger, and any block takes bytes if larger,
        // so one long text gets a block of its own; what was left in the previous block is not
        // used again.
        const std::size_t size = std::max({textBlocks_.empty() ? storedUnits_ : 0, doubled, bytes});
        textBlocks_.emplace_back(size);
        blockNext_ = textBlocks_.back().data();
        blockLeft_ = size;
    }
    char* at = blockNext_;
    blockNext_ += bytes;
    blockLeft_ -= bytes;
    return at;
}

void BiffWorkbook::keep(TextObject& t, EditedText e, const std::vector<text::FontRun>& runs) {
    // The stored TxO's data size, from its record header, so that recordsSize can size the copy of
    // that record.
    e.txoSize = u16(stream_, t.start + 2);
    e.runsAt = static_cast<std::uint32_t>(editedRuns_.size());
    e.runCount = static_cast<std::uint32_t>(runs.size());
    // Runs are appended on every keep, so the earlier runs of a note edited again stay in
    // editedRuns_ unused.
    editedRuns_.insert(editedRuns_.end(), runs.begin(), runs.end());
    if (t.edit == TextObject::kUnchanged) {
        // Room for every comment at once: only the part used takes memory, and nothing is copied.
        if (edited_.empty()) edited_.reserve(textObjects_.size());
        // The note now points at its entry in edited_; a later edit of it overwrites that entry in
        // place.
        t.edit = static_cast<std::uint32_t>(edited_.size());
        edited_.push_back(e);
        ++changedCount_;
    } else {
        edited_[t.edit] = e;
    }
}

void BiffWorkbook::store(TextObject& t, std::u16string_view text, const std::vector<text::FontRun>& runs) {
    EditedText e;
    e.size = static_cast<std::uint32_t>(text.size());
    // A text with any unit above 0xFF is kept at two bytes a unit, low byte first, e.g. U+20AC as
    // 0xAC 0x20; otherwise each unit is one byte.
    e.wide = unitsOr(text) > 0xFF;
    char* at = textRoom(text.size() * (e.wide ? 2 : 1));
    e.bytes = at;
    if (e.wide) {
        for (std::size_t k = 0; k < text.size(); ++k) {
            at[2 * k] = static_cast<char>(text[k] & 0xFF);
            at[2 * k + 1] = static_cast<char>(text[k] >> 8);
        }
    } else {
        for (std::size_t k = 0; k < text.size(); ++k) at[k] = static_cast<char>(text[k]);
    }
    keep(t, e, runs);
}

bool BiffWorkbook::rewriteAscii(TextObject& t, const TextEdits& edits, bool& changed) {
    const Decoded& d = stored(t);
    // Most notes: ASCII text in one formatting run (or none), ASCII replacements. The new text is
    // then written straight from the old one, and the run stays as it is.
    if (!d.ascii || d.runs.size() > 1 || (d.runs.size() == 1 && d.runs[0].ich != 0)) return false;
    // Tracks the new length: each edit adds its replacement's length and takes away the length it
    // covers, e.g. "abc" with "x" for one unit at offset 1 stays 3.
    std::int64_t size = static_cast<std::int64_t>(d.text.size());
    bool same = true;
    std::size_t end = 0;
    for (const TextEdit& e : edits) {
        // Edits must come in order, not overlapping, within the text and with only ASCII bytes;
        // anything else returns false and leaves changed as it was, so the caller takes the
        // general path.
        if (e.offset < end || e.offset + e.length > d.text.size()) return false;
        for (char c : e.text) {
            if (static_cast<unsigned char>(c) >= 0x80) return false;
        }
        // same stays true while every edit puts back exactly the bytes it covers; then nothing is
        // written and changed is false.
        if (same) {
            same = e.text.size() == e.length;
            for (std::size_t k = 0; same && k < e.length; ++k)
                same = d.text[e.offset + k] == static_cast<unsigned char>(e.text[k]);
        }
        size += static_cast<std::int64_t>(e.text.size()) - static_cast<std::int64_t>(e.length);
        end = e.offset + e.length;
    }
    changed = false;
    if (same) return true;
    if (size > 0xFFFF) {
        detail::fail(path_, "a comment text of " + std::to_string(size) +
                                " characters is too long for this format (at most 65535)");
    }
    EditedText edited;
    edited.size = static_cast<std::uint32_t>(size);
    // The new text is built straight into the block by copying the old text between edits and each
    // replacement in turn.
    char* out = textRoom(static_cast<std::size_t>(size));
    edited.bytes = out;
    std::size_t pos = 0;
    auto copyOld = [&](std::size_t to) {
        for (; pos < to; ++pos) *out++ = static_cast<char>(d.text[pos]);
    };
    for (const TextEdit& e : edits) {
        copyOld(e.offset);
        std::memcpy(out, e.text.data(), e.text.size());
        out += e.text.size();
        pos = e.offset + e.length;
    }
    copyOld(d.text.size());
    static const std::vector<text::FontRun> kNone;
    // An empty text keeps no run; otherwise the single stored run, starting at 0, still fits the
    // new text.
    keep(t, edited, size == 0 ? kNone : d.runs);
    changed = true;
    return true;
}

std::string BiffWorkbook::commentText(int sheet, std::size_t index) const {
    return std::string(commentTextView(sheet, index));
}

// The view points into changedUtf8_ or decoded_.utf8, so it holds only until another call here or
// another note's decoding overwrites that buffer.
std::string_view BiffWorkbook::commentTextView(int sheet, std::size_t index) const {
    const TextObject& t = textObject(sheet, index);
    if (t.edit != TextObject::kUnchanged) {
        changedUtf8_ = text::toUtf8(editedText(edited_[t.edit]));
        return changedUtf8_;
    }
    stored(t);
    if (!decoded_.hasUtf8) {
        // An ASCII text is converted by copying each unit into one byte.
        if (decoded_.ascii) {
            // Unit for byte.
            decoded_.utf8.resize(decoded_.text.size());
            for (std::size_t k = 0; k < decoded_.text.size(); ++k)
                decoded_.utf8[k] = static_cast<char>(decoded_.text[k]);
        } else {
            decoded_.utf8 = text::toUtf8(decoded_.text);
        }
        decoded_.hasUtf8 = true;
    }
    return decoded_.utf8;
}

void BiffWorkbook::setCommentText(int sheet, std::size_t index, const std::string& text) {
    TextObject& t = textObject(sheet, index);
    std::u16string next = text::toUtf16(text);
    std::u16string now;
    std::vector<text::FontRun> runs;
    current(t, now, runs);
    // Nothing to do when the text is the same; a text equal to the stored one just drops the edit.
    if (next == now || revertsToStored(t, next)) return;
    if (next.size() > 0xFFFF) {
        detail::fail(path_, "a comment text of " + std::to_string(next.size()) +
                                " characters is too long for this format (at most 65535)");
    }
    const std::uint16_t fallback = emptyFont(t);
    // The runs are remapped from the current text onto the new one through fontsPerUnit,
    // remapFonts and runsFromFonts, with emptyFont as the fallback font.
    std::vector<text::FontRun> nextRuns = text::runsFromFonts(
        text::remapFonts(now, text::fontsPerUnit(runs, now.size(), fallback), next, fallback));
    // The run bytes, with the closing run appendRecords adds, must fit a 16-bit size: 8190 runs
    // take 65528 bytes and pass, 8191 take 65536 and fail.
    if ((nextRuns.size() + 1) * 8 > 0xFFFF)
        detail::fail(path_, "a comment has too many formatting runs for this format");
    store(t, next, nextRuns);
}

bool BiffWorkbook::rewriteComment(int sheet, std::size_t index, const TextEdits& edits) {
    if (edits.empty()) return false;
    TextObject& t = textObject(sheet, index);
    // The ASCII fast path is tried only while the note still holds its stored text; changed then
    // tells whether anything was written.
    if (bool changed = false; t.edit == TextObject::kUnchanged && rewriteAscii(t, edits, changed))
        return changed;
    std::u16string changedText;
    std::vector<text::FontRun> changedRuns;
    // The text to edit: the cached decoding for an unchanged note, else a UTF-16 copy of its
    // edited block.
    const std::u16string* current = &changedText;
    const std::vector<text::FontRun>* currentRuns = &changedRuns;
    bool ascii = false;
    if (t.edit == TextObject::kUnchanged) {
        const Decoded& d = stored(t);
        current = &d.text;
        currentRuns = &d.runs;
        ascii = d.ascii;
    } else {
        const EditedText& e = edited_[t.edit];
        changedText = editedText(e);
        changedRuns.assign(editedRuns_.begin() + e.runsAt, editedRuns_.begin() + e.runsAt + e.runCount);
    }
    const std::u16string& text = *current;
    // A member buffer, reused across calls.
    std::vector<text::UnitEdit>& unitEdits = unitEdits_;
    // In ASCII text the byte offsets are the units themselves.
    if (ascii) {
        unitEdits.clear();
        for (const TextEdit& e : edits) {
            if (e.offset + e.length > text.size())
                detail::fail(path_, "an edit beyond the end of a comment text");
            unitEdits.push_back({e.offset, e.length, text::toUtf16(e.text)});
        }
    } else if (!text::toUnitEdits(text, edits, unitEdits)) {
        detail::fail(path_, "an edit beyond the end of a comment text");
    }
    std::u16string next = text::applyUnitEdits(text, unitEdits);
    // An edit that leaves the text as it was reports no change.
    if (next == text) return false;
    if (revertsToStored(t, next)) return true;
    if (next.size() > 0xFFFF) {
        detail::fail(path_, "a comment text of " + std::to_string(next.size()) +
                                " characters is too long for this format (at most 65535)");
    }
    // The current runs are carried over the unit edits onto the new length.
    store(t, next, text::runsAfterEdits(*currentRuns, unitEdits, next.size()));
    return true;
}

namespace {

// How a text is cut into Continue records: the units of each record in turn. A surrogate pair
// is never split. unit(i) is the text's unit i.
// Unit i of a changed text as stored.
template <class Edited>
auto unitOf(const Edited& e) {
    // The lambda keeps a reference to e, so e must outlive it.
    return [&e](std::size_t i) -> char16_t {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(e.bytes);
        return e.wide ? static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8)) : b[i];
    };
}

template <class Unit, class Each>
void forEachTextRecord(std::size_t size, bool wide, Unit unit, Each each) {
    // Each Continue record gives one byte to the wide flag, leaving 8223 bytes: 4111 units of a
    // wide text or 8223 of a narrow one.
    const std::size_t perRecord = wide ? (kMaxRecordData - 1) / 2 : kMaxRecordData - 1;
    for (std::size_t i = 0; i < size;) {
        std::size_t n = std::min(perRecord, size - i);
        // A record that would end on a high surrogate with more text after it takes one unit
        // fewer, e.g. a wide text of 5000 units with a high surrogate at 4110 goes out as 4110 and
        // 890 units; an empty text gives no record.
        if (i + n < size && text::isHighSurrogate(unit(i + n - 1))) --n;
        each(i, n);
        i += n;
    }
}

}  // namespace

// Decodes the block as store wrote it: one byte a unit, or two with the low byte first.
std::u16string BiffWorkbook::editedText(const EditedText& e) {
    std::u16string text(e.size, u'\0');
    const unsigned char* b = reinterpret_cast<const unsigned char*>(e.bytes);
    for (std::size_t k = 0; k < e.size; ++k)
        text[k] = e.wide ? static_cast<char16_t>(b[2 * k] | (b[2 * k + 1] << 8)) : b[k];
    return text;
}

std::uint32_t BiffWorkbook::recordsSize(const TextObject& t) const {
    const EditedText& e = edited_[t.edit];
    // Header and data of the copied TxO, then for each text record its 4-byte header, flag byte
    // and bytes, then the runs.
    std::uint32_t size = 4u + e.txoSize;
    if (e.size == 0) return size;
    forEachTextRecord(e.size, e.wide, unitOf(e), [&](std::size_t, std::size_t n) {
        size += static_cast<std::uint32_t>(4 + 1 + n * (e.wide ? 2 : 1));
    });
    // Each run takes 8 bytes plus 8 for the closing run, in as many records of at most
    // kMaxRecordData as needed, each with a 4-byte header: 2 runs give 24 bytes in one record, 28
    // in all.
    const std::uint32_t runBytes = (e.runCount + 1) * 8;
    size += runBytes + 4 * static_cast<std::uint32_t>((runBytes + kMaxRecordData - 1) / kMaxRecordData);
    return size;
}

void BiffWorkbook::appendRecords(const TextObject& t, std::string& out) const {
    const EditedText& e = edited_[t.edit];
    const std::size_t cch = e.size;
    // An empty text gets no run bytes and no Continue records, as recordsSize counts it.
    const std::size_t cbRuns = cch == 0 ? 0 : (e.runCount + 1) * 8;
    const std::size_t start = out.size();
    out.resize(start + recordsSize(t));
    char* p = out.data() + start;
    auto put = [&p](std::uint16_t v) {
        *p++ = static_cast<char>(v & 0xFF);
        *p++ = static_cast<char>(v >> 8);
    };
    const std::size_t txoSize = 4u + u16(stream_, t.start + 2);
    // The stored TxO is copied whole; only the text length at data offset 10 and the run bytes at
    // 12 are overwritten.
    std::memcpy(p, stream_.data() + t.start, txoSize);
    p += 4 + 10;
    put(static_cast<std::uint16_t>(cch));
    put(static_cast<std::uint16_t>(cbRuns));
    // Skips the rest of the copied TxO data after offset 14.
    p += txoSize - (4 + 14);
    if (cch == 0) return;

    forEachTextRecord(cch, e.wide, unitOf(e), [&](std::size_t i, std::size_t n) {
        const std::size_t bytes = n * (e.wide ? 2 : 1);
        put(kContinue);
        put(static_cast<std::uint16_t>(1 + bytes));
        *p++ = e.wide ? '\1' : '\0';
        std::memcpy(p, e.bytes + i * (e.wide ? 2 : 1), bytes);
        p += bytes;
    });
    // The runs, the last marking the end of the text, cut into records of at most kMaxRecordData.
    std::size_t left = cbRuns;
    std::size_t room = 0;
    auto runByte = [&](char b) {
        // A new Continue record opens whenever the current one is full, sized for what is left, so
        // a run may straddle two records.
        if (room == 0) {
            room = std::min(left, kMaxRecordData);
            put(kContinue);
            put(static_cast<std::uint16_t>(room));
        }
        *p++ = b;
        --room;
        --left;
    };
    auto run = [&](std::uint16_t ich, std::uint16_t font) {
        // Each run: its first unit and its font, low byte first, then four zero bytes.
        const char bytes[8] = {static_cast<char>(ich & 0xFF),
                               static_cast<char>(ich >> 8),
                               static_cast<char>(font & 0xFF),
                               static_cast<char>(font >> 8),
                               0,
                               0,
                               0,
                               0};
        for (char b : bytes) runByte(b);
    };
    for (std::uint32_t k = 0; k < e.runCount; ++k) {
        const text::FontRun& r = editedRuns_[e.runsAt + k];
        run(r.ich, r.font);
    }
    // The closing run sits at the text's length with font 0.
    run(static_cast<std::uint16_t>(cch), 0);
    // Checks that what was written fills exactly the size recordsSize gave.
    if (p != out.data() + out.size()) throw std::logic_error("text object records of an unexpected size");
}

}  // namespace spreadsheet::biff
