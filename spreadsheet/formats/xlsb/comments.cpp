/*
 * Reads a binary comments part once into offsets and serves each note's text, author and
 * formatting runs straight from the kept bytes until that note is edited. parse walks the records,
 * fills authors_ and notes_ in part order, then sorts an index by cell, so a note's public index
 * is its place in row-then-column order, with notes on one cell left in part order. Edits go
 * through current, which prefers a note's pending Edit over its stored bytes, and through store,
 * which keeps or forgets that Edit. render copies the part and swaps in a rebuilt BrtCommentText
 * record for each note that has an Edit.
 */
#include "spreadsheet/formats/xlsb/comments.h"

#include <algorithm>

#include "spreadsheet/formats/xlsb/records.h"
#include "spreadsheet/io/bytes.h"
#include "spreadsheet/text/encoding.h"
#include "spreadsheet/text/textdiff.h"

namespace spreadsheet::xlsb {
namespace {

constexpr std::uint8_t kRich = 0x01;  // fRichStr: formatting runs follow the text
// The last zero-based row and column of a sheet; stored cells are zero-based, so row 0, column 0
// becomes pos {1, 1}.
constexpr std::uint32_t kMaxRow = 1048575, kMaxColumn = 16383;

// Equal only when both hold the same number of runs and each pair has the same start unit and
// font.
bool sameRuns(const std::vector<text::FontRun>& a, const std::vector<text::FontRun>& b) {
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(),
        [](const text::FontRun& x, const text::FontRun& y) { return x.ich == y.ich && x.font == y.font; });
}

// Reads count little-endian UTF-16 units from byte at of the whole part; callers have already
// checked with wideStringAt that 2 * count bytes lie there.
std::u16string unitsAt(std::string_view part, std::uint32_t at, std::uint32_t count) {
    std::u16string text(count, u'\0');
    for (std::uint32_t k = 0; k < count; ++k) text[k] = static_cast<char16_t>(detail::u16(part, at + 2 * k));
    return text;
}

}  // namespace

// part_ views bytes_ after the bytes are moved in, which holds because bytes_ is declared before
// part_; every offset kept in notes_ and authors_ is into part_.
BinaryCommentsPart::BinaryCommentsPart(const std::string& path, std::string partName,
                                       detail::OwnedBytes bytes)
    : path_(path), partName_(std::move(partName)), bytes_(std::move(bytes)), part_(bytes_.view()) {
    parse(path);
}

void BinaryCommentsPart::parse(const std::string& path) {
    RecordReader reader(path, partName_, part_);
    Record rec;
    std::uint32_t open = kNone;  // the note whose BrtBeginComment came last, until its end
    while (reader.next(rec)) {
        const std::string_view data = rec.in(part_);
        switch (rec.type) {
            case kCommentAuthor: {
                std::uint32_t count = 0;
                if (!wideStringAt(data, 0, count))
                    reader.failAt(rec.pos, "an author's name runs beyond the record");
                // Only the absolute offset of the name's units, past the 4-byte count, and their
                // count are kept; author decodes them on demand.
                authors_.emplace_back(rec.data + 4, count);
                break;
            }
            case kBeginComment: {
                // The check covers the author at byte 0, the row at byte 4 and the column at byte
                // 12.
                if (data.size() < 20) reader.failAt(rec.pos, "a comment record too short for its cell");
                Note n;
                n.author = static_cast<std::int32_t>(detail::u32(data, 0));
                const std::uint32_t row = detail::u32(data, 4), column = detail::u32(data, 12);
                if (row > kMaxRow || column > kMaxColumn)
                    reader.failAt(rec.pos, "a comment on a cell beyond the sheet");
                n.pos = {row + 1, column + 1};
                n.beginEnd = rec.end();
                // Later BrtCommentText records attach to this note until BrtEndComment clears
                // open.
                open = static_cast<std::uint32_t>(notes_.size());
                notes_.push_back(n);
                break;
            }
            case kCommentText: {
                if (open == kNone) reader.failAt(rec.pos, "a comment text outside a comment");
                Note& n = notes_[open];
                if (n.record != kNone) reader.failAt(rec.pos, "a second text for one comment");
                std::uint32_t count = 0;
                // Layout: a flags byte, the unit count at byte 1, the UTF-16 units from byte 5, so
                // for 3 units the runs or tail start at byte 11.
                if (data.empty() || !wideStringAt(data, 1, count))
                    reader.failAt(rec.pos, "the comment text runs beyond the record");
                n.record = rec.pos;
                n.typeLength = rec.typeLength;
                n.recordEnd = rec.end();
                n.flags = static_cast<std::uint8_t>(data[0]);
                n.chars = rec.data + 5;
                n.units = count;
                std::uint32_t at = 5 + 2 * count;
                if (n.flags & kRich) {
                    // at is at most data.size() here because wideStringAt checked the units, so
                    // this subtraction cannot wrap; it checks room for the 4-byte run count.
                    if (data.size() - at < 4)
                        reader.failAt(rec.pos, "the formatting runs run beyond the record");
                    const std::uint32_t runs = detail::u32(data, at);
                    at += 4;
                    // Each run is 4 bytes (start unit, font); dividing the bytes left rather than
                    // multiplying runs keeps a huge stored count from overflowing.
                    if (runs > (data.size() - at) / 4)
                        reader.failAt(rec.pos, "the formatting runs run beyond the record");
                    n.runsAt = rec.data + at;
                    n.runCount = runs;
                    at += 4 * runs;
                }
                // Whatever follows the runs up to the record's end becomes the tail, copied back
                // unchanged when the record is rebuilt.
                n.tail = rec.data + at;
                break;
            }
            case kEndComment:
                // A BrtCommentText after this and before the next BrtBeginComment fails as outside
                // a comment.
                open = kNone;
                break;
            default:
                break;
        }
    }
    order_.resize(notes_.size());
    for (std::uint32_t k = 0; k < order_.size(); ++k) order_[k] = k;
    // Stable, so notes on one cell keep part order; afterwards order_[k] is the notes_ index of
    // public index k.
    std::stable_sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
        const detail::CommentPos pa = notes_[a].pos, pb = notes_[b].pos;
        return pa.row != pb.row ? pa.row < pb.row : pa.column < pb.column;
    });
    positions_.reserve(order_.size());
    for (std::uint32_t k : order_) positions_.push_back(notes_[k].pos);
}

const BinaryCommentsPart::Note& BinaryCommentsPart::noteAt(std::size_t index) const {
    // Indexes count in sorted order; one out of range throws and is named one-based, so index 0 is
    // comment number 1.
    if (index >= order_.size())
        detail::fail(path_, {.part = partName_}, "there is no comment number " + std::to_string(index + 1));
    return notes_[order_[index]];
}

std::u16string BinaryCommentsPart::storedText(const Note& n) const {
    // A note with no BrtCommentText reads as empty.
    return n.record == kNone ? std::u16string() : unitsAt(part_, n.chars, n.units);
}

std::vector<text::FontRun> BinaryCommentsPart::storedRuns(const Note& n) const {
    std::vector<text::FontRun> runs(n.runCount);
    for (std::uint32_t k = 0; k < n.runCount; ++k)
        runs[k] = {detail::u16(part_, n.runsAt + 4 * k), detail::u16(part_, n.runsAt + 4 * k + 2)};
    return runs;
}

void BinaryCommentsPart::current(const Note& n, std::u16string& text,
                                 std::vector<text::FontRun>& runs) const {
    // A pending Edit wins over the stored bytes, so successive rewrites build on each other.
    if (n.edit != kNone) {
        text = edits_[n.edit].text;
        runs = edits_[n.edit].runs;
    } else {
        text = storedText(n);
        runs = storedRuns(n);
    }
}

std::string BinaryCommentsPart::text(std::size_t index) const {
    const Note& n = noteAt(index);
    if (n.edit != kNone) return text::toUtf8(edits_[n.edit].text);
    if (n.record == kNone) return {};
    // ASCII, the common case, without the detour through a UTF-16 string.
    std::string out(n.units, '\0');
    for (std::uint32_t k = 0; k < n.units; ++k) {
        const std::uint16_t c = detail::u16(part_, n.chars + 2 * k);
        // At the first unit of 0x80 or above the whole text is converted again from its start,
        // dropping the bytes built so far in out.
        if (c >= 0x80) return text::toUtf8(storedText(n));
        out[k] = static_cast<char>(c);
    }
    return out;
}

bool BinaryCommentsPart::withText(std::size_t index,
                                  const std::function<bool(std::string_view)>& test) const {
    // scratch_ holds the text so the view handed to test stays valid during the call; the next
    // withText on this part overwrites it.
    scratch_ = text(index);
    return test(scratch_);
}

std::string BinaryCommentsPart::author(std::size_t index) const {
    const Note& n = noteAt(index);
    // A negative author index, such as the default -1, or one beyond the authors read gives an
    // empty name.
    if (n.author < 0 || static_cast<std::size_t>(n.author) >= authors_.size()) return {};
    const auto [at, count] = authors_[static_cast<std::size_t>(n.author)];
    return text::toUtf8(unitsAt(part_, at, count));
}

void BinaryCommentsPart::store(Note& n, std::u16string text, std::vector<text::FontRun> runs) {
    // Content equal to the stored bytes releases the note's Edit, so changed() becomes false again
    // once every note is back as read.
    if (text == storedText(n) && sameRuns(runs, storedRuns(n))) {
        if (n.edit != kNone) {
            n.edit = kNone;
            --changedCount_;
        }
        return;
    }
    // A note takes a slot in edits_ on its first change and reuses it afterwards; changedCount_
    // counts notes holding a slot.
    if (n.edit == kNone) {
        n.edit = static_cast<std::uint32_t>(edits_.size());
        edits_.emplace_back();
        ++changedCount_;
    }
    edits_[n.edit] = {std::move(text), std::move(runs)};
}

bool BinaryCommentsPart::rewrite(std::size_t index, const TextEdits& edits) {
    if (edits.empty()) return false;
    // Called for its range check, which throws; the note is then taken mutable.
    noteAt(index);
    Note& n = notes_[order_[index]];
    std::u16string text;
    std::vector<text::FontRun> runs;
    current(n, text, runs);
    std::vector<text::UnitEdit> unitEdits;
    // toUnitEdits turns the edits into edits on UTF-16 units of the current text and fails when
    // one lies beyond its end.
    if (!text::toUnitEdits(text, edits, unitEdits))
        detail::fail(path_, {.part = partName_}, "an edit beyond the end of a comment text");
    std::u16string next = text::applyUnitEdits(text, unitEdits);
    // True means the text differs from its current content, even when store then finds it equal to
    // the stored bytes and drops the Edit.
    if (next == text) return false;
    // The runs are recomputed from the unit edits for the edited text's new length in units.
    std::vector<text::FontRun> nextRuns = text::runsAfterEdits(runs, unitEdits, next.size());
    store(n, std::move(next), std::move(nextRuns));
    return true;
}

bool BinaryCommentsPart::rewrite(std::size_t index, const TextRewrite& rewrite) {
    // The rewrite function sees the current text, pending Edit included, and its edits go through
    // the other overload.
    return this->rewrite(index, rewrite(text(index)));
}

void BinaryCommentsPart::setText(std::size_t index, std::string_view text) {
    noteAt(index);
    Note& n = notes_[order_[index]];
    std::u16string now;
    std::vector<text::FontRun> runs;
    current(n, now, runs);
    std::u16string next = text::toUtf16(text);
    if (next == now) return;
    // A note without runs stays plain; otherwise the old runs become one font per unit, remapFonts
    // carries them to the new text, and they are turned back into runs, with the first run's font
    // as fallback.
    const std::uint16_t fallback = runs.empty() ? 0 : runs.front().font;
    std::vector<text::FontRun> nextRuns;
    if (!runs.empty())
        nextRuns = text::runsFromFonts(
            text::remapFonts(now, text::fontsPerUnit(runs, now.size(), fallback), next, fallback));
    store(n, std::move(next), std::move(nextRuns));
}

void BinaryCommentsPart::appendTextRecord(const Note& n, std::string& out) const {
    const Edit& e = edits_[n.edit];
    // A note without a stored record starts from zero flags; the rich bit is then set exactly when
    // the Edit has runs, and every other bit is kept.
    std::uint8_t flags = n.record == kNone ? 0 : n.flags;
    flags =
        e.runs.empty() ? static_cast<std::uint8_t>(flags & ~kRich) : static_cast<std::uint8_t>(flags | kRich);
    const std::string_view tail =
        n.record == kNone ? std::string_view() : part_.substr(n.tail, n.recordEnd - n.tail);
    // For example the text "Hi" with one run and no tail gives 1 + 4 + 4 + (4 + 4) = 17 bytes.
    const std::size_t size =
        1 + 4 + 2 * e.text.size() + (e.runs.empty() ? 0 : 4 + 4 * e.runs.size()) + tail.size();
    if (n.record == kNone) {
        out += "\xFD\x04";  // BrtCommentText
    } else {
        // The stored type bytes are reused as read, so the record keeps its type encoding.
        out.append(part_.substr(n.record, n.typeLength));
    }
    appendRecordSize(out, static_cast<std::uint32_t>(size));
    out.push_back(static_cast<char>(flags));
    detail::append32(out, e.text.size());
    for (char16_t c : e.text) detail::append16(out, c);
    if (!e.runs.empty()) {
        detail::append32(out, e.runs.size());
        for (const text::FontRun& r : e.runs) {
            detail::append16(out, r.ich);
            detail::append16(out, r.font);
        }
    }
    out.append(tail);
}

void BinaryCommentsPart::render(std::string& out) const {
    out.clear();
    out.reserve(part_.size() + 64);
    std::size_t copied = 0;
    // notes_ is walked in part order, not sorted order, so each splice lies after the previous one
    // and copied only grows.
    for (const Note& n : notes_) {
        if (n.edit == kNone) continue;
        const std::size_t from = n.record == kNone ? n.beginEnd : n.record;
        out.append(part_.substr(copied, from - copied));
        appendTextRecord(n, out);
        // A note with a record has bytes record to recordEnd replaced; one without gets the new
        // record inserted after its BrtBeginComment, skipping nothing.
        copied = n.record == kNone ? n.beginEnd : n.recordEnd;
    }
    out.append(part_.substr(copied));
}

}  // namespace spreadsheet::xlsb
