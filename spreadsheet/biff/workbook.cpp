/*
 * Reads a BIFF8 Workbook stream and edits the text of cell comments in it. The constructor parses
 * the globals, whose BoundSheet records give each sheet's BOF. Each worksheet is then scanned,
 * pairing Note records with the TxO record, and its Continue records, that follows a comment Obj.
 * Stored texts are decoded on demand into a one-entry cache; changed texts live in edited_, with
 * their bytes in blocks that never move. rewritten() turns the changes into a RewrittenStream,
 * which builds any byte range of the new stream on demand and fixes the stream positions held in
 * BoundSheet and Index records; it points back to this workbook, which must outlive it.
 */
#include "spreadsheet/biff/workbook.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "spreadsheet/biff/legacy.h"
#include "spreadsheet/bytes.h"

namespace spreadsheet::biff {
namespace {

using detail::u16;
using detail::u32;

// BIFF8 record type numbers.
constexpr std::uint16_t kBof = 0x0809;
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kFilePass = 0x002F;
constexpr std::uint16_t kBoundSheet = 0x0085;
constexpr std::uint16_t kDsf = 0x0161;
constexpr std::uint16_t kWsBool = 0x0081;
constexpr std::uint16_t kIndex = 0x020B;
constexpr std::uint16_t kObj = 0x005D;
constexpr std::uint16_t kTxO = 0x01B6;
constexpr std::uint16_t kNote = 0x001C;
constexpr std::uint16_t kContinue = 0x003C;
// The most data one record may carry; longer text and run lists are split over several Continue
// records.
constexpr std::size_t kMaxRecordData = 8224;

// Upper-case hex with at least four digits: 0x1B6 gives "0x01B6".
std::string hex(std::uint32_t v) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    do {
        s.insert(s.begin(), digits[v & 15]);
        v >>= 4;
    } while (v);
    while (s.size() < 4) s.insert(s.begin(), '0');
    return "0x" + s;
}

bool isHigh(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

bool isLow(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// All units of a text or-ed together: below 0x80 means ASCII, up to 0xFF one byte a character.
char16_t unitsOr(std::u16string_view text) {
    char16_t all = 0;
    for (char16_t c : text) all |= c;
    return all;
}

}  // namespace

// stream may point into owned, which keeps those bytes alive. A FilePass record is accepted only
// at filePassAt; any other one is refused. Parsing runs here, so a damaged stream fails when the
// workbook is opened.
BiffWorkbook::BiffWorkbook(const std::string& path, std::string_view stream, detail::LargeBuffer owned,
                           std::uint32_t filePassAt)
    : path_(path), owned_(std::move(owned)), stream_(stream), filePassAt_(filePassAt) {
    parseGlobals();
}

void BiffWorkbook::failAt(std::uint32_t pos, const std::string& what) const {
    detail::fail(path_, "Workbook stream, record at " + hex(pos) + ": " + what);
}

// Reads one record: a little-endian type and size, then size bytes of data. It returns false only
// when pos is exactly at the end; a cut-off header or body fails, and pos moves past the record.
bool BiffWorkbook::read(std::uint32_t& pos, Record& rec) const {
    if (pos >= stream_.size()) return false;
    if (std::size_t(pos) + 4 > stream_.size()) failAt(pos, "record header beyond the stream");
    rec.pos = pos;
    rec.type = u16(stream_, pos);
    rec.size = u16(stream_, pos + 2);
    if (std::size_t(pos) + 4 + rec.size > stream_.size()) failAt(pos, "size beyond the stream");
    rec.data = std::string_view(stream_).substr(pos + 4, rec.size);
    pos += 4 + rec.size;
    return true;
}

void BiffWorkbook::parseGlobals() {
    std::uint32_t pos = 0;
    Record r;
    if (!read(pos, r)) detail::fail(path_, "Workbook stream: the stream is empty");
    // An older BIFF version is reported with its own message before the BIFF8 checks below.
    if (const std::string older = olderFormatMessageFor(stream_); !older.empty()) detail::fail(path_, older);
    // Version 0x0600 is BIFF8, and substream type 0x0005 is the workbook globals.
    if (r.type != kBof || r.size < 4) failAt(0, "the stream does not start with a BOF record");
    if (u16(r.data, 0) != 0x0600) failAt(0, "BOF record of an unknown version " + hex(u16(r.data, 0)));
    if (u16(r.data, 2) != 0x0005) failAt(0, "the first substream is not the workbook globals");

    struct Bound {
        std::uint32_t pos;
        std::uint8_t type;
        std::string name;
    };
    std::vector<Bound> bound;
    for (;;) {
        const std::uint32_t at = pos;
        if (!read(pos, r)) failAt(at, "the workbook globals end without an EOF record");
        if (r.type == kEof) break;
        if (r.type == kFilePass && r.pos != filePassAt_) detail::fail(path_, kPasswordMessage);
        // Only the low bit of the DSF record counts; saveAs refuses a changed dual-format file.
        if (r.type == kDsf && r.size >= 2) dualFormat_ = (u16(r.data, 0) & 1) != 0;
        if (r.type != kBoundSheet) continue;
        if (r.size < 8) failAt(r.pos, "BoundSheet8 record too short");
        // BoundSheet8 data: the sheet's BOF position as a u32 at 0, the sheet type in byte 5, the
        // name length in byte 6, the flags in byte 7 (bit 0 means two bytes a character), and the
        // name from byte 8.
        const std::size_t cch = static_cast<unsigned char>(r.data[6]);
        const bool wide = (r.data[7] & 1) != 0;
        if (8 + cch * (wide ? 2 : 1) > r.size) failAt(r.pos, "sheet name beyond the record");
        std::u16string name;
        for (std::size_t i = 0; i < cch; ++i) {
            name.push_back(wide ? u16(r.data, 8 + 2 * i) : static_cast<unsigned char>(r.data[8 + i]));
        }
        // Position of that u32, so rewritten() can move it with the records.
        offsetFields_.push_back(r.pos + 4);
        bound.push_back({u32(r.data, 0), static_cast<std::uint8_t>(r.data[5]), toUtf8(name)});
    }
    // The globals span from 0 to just after their EOF; it joins the overlap check in rewritten().
    substreams_.emplace_back(0, pos);

    for (const Bound& b : bound) {
        // Types 0 (worksheet or dialog), 1 (macro) and 2 (chart) become sheets; any other
        // substream is only scanned for Index positions.
        if (b.type != 0 && b.type != 1 && b.type != 2) {  // VB modules (6) are not sheets
            collectOffsetFields(b.pos);
            continue;
        }
        BiffSheet sheet;
        sheet.info.name = b.name;
        sheet.bof = b.pos;
        parseSheet(sheet, b.type);
        sheets_.push_back(std::move(sheet));
    }
}

// Reads one sheet's substream. It records the Index positions and the sheet's span, decides
// between worksheet, macro, dialog and chart, and for worksheets and macro sheets pairs each Note
// with its comment's text object.
void BiffWorkbook::parseSheet(BiffSheet& sheet, std::uint8_t boundSheetType) {
    const std::string label = "sheet \"" + sheet.info.name + "\"";
    std::uint32_t pos = sheet.bof;
    Record r;
    if (pos >= stream_.size()) {
        detail::fail(path_,
                     "Workbook stream: " + label + " starts beyond the end of the stream (" + hex(pos) + ")");
    }
    read(pos, r);
    if (r.type != kBof || r.size < 4) failAt(r.pos, label + " does not start with a BOF record");
    const std::uint16_t substreamType = u16(r.data, 2);
    // Chart sheets get no comments here; their Index positions are still collected so they move on
    // rewrite.
    if (boundSheetType == 2) {
        sheet.info.kind = SheetKind::ChartSheet;
        collectOffsetFields(sheet.bof);
        return;
    }
    sheet.info.kind = boundSheetType == 1 ? SheetKind::MacroSheet : SheetKind::Worksheet;

    struct NoteRecord {
        std::uint16_t row, column, object;
    };
    std::vector<NoteRecord> notes;
    // Object id and text object of each comment's TxO, in stream order.
    std::vector<std::pair<std::uint16_t, std::uint32_t>> textById;
    bool dialog = false;
    bool commentObject = false;
    std::uint16_t objectId = 0;
    int depth = 1;  // embedded charts nest their own BOF ... EOF
    for (;;) {
        const std::uint32_t at = pos;
        if (!read(pos, r)) failAt(at, label + " ends without an EOF record");
        if (r.type == kBof) {
            ++depth;
            continue;
        }
        if (r.type == kEof) {
            if (--depth == 0) break;
            continue;
        }
        // Only records of the sheet itself; those inside an embedded chart are skipped.
        if (depth != 1) continue;
        switch (r.type) {
            case kWsBool:
                // The 0x10 bit of WsBool marks a dialog sheet.
                if (r.size >= 1 && (r.data[0] & 0x10)) dialog = true;
                break;
            case kIndex:
                // The u32 at data offset 12 and each u32 from 16 on are stream positions that must
                // follow the records when sizes change.
                if (r.size >= 16) {
                    offsetFields_.push_back(r.pos + 4 + 12);
                    for (std::uint32_t k = 16; k + 4 <= r.size; k += 4)
                        offsetFields_.push_back(r.pos + 4 + k);
                }
                break;
            case kObj:
                // The first subrecord is FtCmo: ft 0x15, cb, object type (0x19 comment), id.
                commentObject = r.size >= 8 && u16(r.data, 0) == 0x15 && u16(r.data, 4) == 0x19;
                objectId = commentObject ? u16(r.data, 6) : 0;
                break;
            case kTxO:
                // The whole TxO group is read now to find its end. Parsing resumes after it, and
                // its length counts toward storedUnits_, which sizes the first text block.
                if (commentObject) {
                    textById.emplace_back(objectId, static_cast<std::uint32_t>(textObjects_.size()));
                    std::size_t units = 0;
                    const std::uint32_t end = readTextObject(r.pos, nullptr, nullptr, &units);
                    storedUnits_ += units;
                    textObjects_.push_back({r.pos, end});
                    pos = end;
                }
                // A TxO counts only directly after a comment Obj; a second TxO, or one after
                // another object, is ignored.
                commentObject = false;
                break;
            case kNote:
                // Note data: row at 0, column at 2, object id at 6.
                if (r.size >= 8) notes.push_back({u16(r.data, 0), u16(r.data, 2), u16(r.data, 6)});
                break;
            default:
                break;
        }
    }
    // The sheet's span joins the overlap check in rewritten().
    substreams_.emplace_back(sheet.bof, pos);
    // A worksheet BOF (0x0010) with the WsBool dialog bit, listed as type 0, is a dialog sheet;
    // its notes are not used.
    if (boundSheetType == 0 && substreamType == 0x0010 && dialog) {
        sheet.info.kind = SheetKind::DialogSheet;
        return;
    }

    struct Found {
        std::uint16_t row, column;
        std::uint32_t order;  // of its Note record: notes of one cell keep their order
        std::uint32_t text;
    };
    // An id used twice names the last text object that carries it. Sorted in place (by id, then
    // stream order), as are the notes below: no second copy of either.
    std::sort(textById.begin(), textById.end());
    std::vector<Found> found;
    found.reserve(notes.size());
    for (const NoteRecord& n : notes) {
        // upper_bound finds the first entry with a larger id, so the entry before it is the last
        // one with this id, if that id is present; a Note with no matching TxO is dropped.
        auto it = std::upper_bound(textById.begin(), textById.end(), n.object,
                                   [](std::uint16_t id, const auto& e) { return id < e.first; });
        if (it != textById.begin() && (it - 1)->first == n.object)
            found.push_back({n.row, n.column, static_cast<std::uint32_t>(found.size()), (it - 1)->second});
    }
    // Comments are ordered by row, then column, then Note order, and stored 1-based: a Note at row
    // 0, column 2 becomes (1, 3).
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return std::tie(a.row, a.column, a.order) < std::tie(b.row, b.column, b.order);
    });
    sheet.comments.reserve(found.size());
    sheet.textObjects.reserve(found.size());
    for (const Found& f : found) {
        sheet.comments.push_back({std::uint32_t(f.row) + 1, std::uint32_t(f.column) + 1});
        sheet.textObjects.push_back(f.text);
    }
}

// Scans a substream only for Index positions. Each step checks the header and body bounds itself,
// so a damaged substream ends the scan instead of failing, and its span is recorded only when a
// matching EOF is found.
void BiffWorkbook::collectOffsetFields(std::uint32_t pos) {
    // Substreams whose content is not read otherwise may still hold an Index record; a damaged
    // one is left alone rather than refused, as nothing else of it is used.
    Record r;
    if (pos >= stream_.size() || std::size_t(pos) + 4 > stream_.size() || u16(stream_, pos) != kBof) return;
    const std::uint32_t start = pos;
    // The first BOF raises depth to 1; an embedded chart's BOF and EOF raise and lower it again.
    int depth = 0;
    for (;;) {
        if (pos >= stream_.size() || std::size_t(pos) + 4 > stream_.size()) return;
        if (std::size_t(pos) + 4 + u16(stream_, pos + 2) > stream_.size()) return;
        read(pos, r);
        if (r.type == kBof) ++depth;
        if (r.type == kEof && --depth == 0) {
            substreams_.emplace_back(start, pos);
            return;
        }
        if (depth == 1 && r.type == kIndex && r.size >= 16) {
            offsetFields_.push_back(r.pos + 4 + 12);
            for (std::uint32_t k = 16; k + 4 <= r.size; k += 4) offsetFields_.push_back(r.pos + 4 + k);
        }
    }
}

// Reads a TxO record and its Continue records, and returns the position after the group. text,
// runs and unitCount are optional outputs; with runs null, the runs are only checked for length.
// It fails when the text is shorter than cchText or the run bytes are fewer than cbRuns.
std::uint32_t BiffWorkbook::readTextObject(std::uint32_t start, std::u16string* text,
                                           std::vector<FontRun>* runs, std::size_t* unitCount) const {
    std::uint32_t pos = start;
    Record txo;
    read(pos, txo);
    if (txo.size < 14) failAt(txo.pos, "TxO record too short");
    // TxO data: cchText at offset 10 and cbRuns at 12.
    const std::size_t cch = u16(txo.data, 10);
    const std::size_t cbRuns = u16(txo.data, 12);
    // The Continue records after the TxO: text first, then the formatting runs, which fill the
    // last records exactly. Some writers count cchText in code points rather than UTF-16 units,
    // so the text is taken from its records whole, not cut at cchText.
    std::vector<Record>& parts = parts_;
    // parts_ is scratch reused across calls, so no result may keep a reference into it.
    parts.clear();
    for (std::uint32_t at = pos;;) {
        Record c;
        if (!read(at, c) || c.type != kContinue) break;
        parts.push_back(c);
        pos = at;
    }
    std::size_t textParts = parts.size();
    std::size_t runSize = 0;
    while (textParts > 0 && runSize < cbRuns) runSize += parts[--textParts].size;
    // When the runs do not fill the last records exactly, the text is cut at cchText instead and
    // the runs start with the record after it.
    const bool exact = runSize == cbRuns;
    if (!exact) textParts = parts.size();
    if (text) text->clear();
    std::size_t units = 0;
    std::size_t used = 0;
    for (; used < textParts && (exact || units < cch); ++used) {
        const Record& c = parts[used];
        if (c.size == 0) continue;
        // Each text record starts with a flag byte whose bit 0 means two bytes a unit.
        const bool wide = (c.data[0] & 1) != 0;
        const std::string_view body = c.data.substr(1);
        // When not exact, only the units still missing from cchText are taken, and whole records
        // are used until cchText is reached.
        const std::size_t room = exact ? body.size() : (cch - units) * (wide ? 2 : 1);
        const std::string_view take = body.substr(0, std::min(body.size(), room));
        const std::size_t n = wide ? take.size() / 2 : take.size();
        if (text) {
            const std::size_t from = text->size();
            text->resize(from + n);
            char16_t* dest = text->data() + from;
            const unsigned char* src = reinterpret_cast<const unsigned char*>(take.data());
            if (wide) {
                for (std::size_t k = 0; k < n; ++k)
                    dest[k] = static_cast<char16_t>(src[2 * k] | (src[2 * k + 1] << 8));
            } else {
                for (std::size_t k = 0; k < n; ++k) dest[k] = src[k];
            }
        }
        units += n;
    }
    if (unitCount) *unitCount = units;
    // Fewer units than cchText is an error; in exact mode more units are accepted.
    if (units < cch) {
        failAt(txo.pos,
               "the comment's text ends before its length of " + std::to_string(cch) + " characters");
    }
    std::size_t runBytes = 0;
    std::size_t end = used;
    // The run records are the ones after the last record used for text.
    for (; end < parts.size() && runBytes < cbRuns; ++end) runBytes += parts[end].size;
    if (runBytes < cbRuns) failAt(txo.pos, "the comment's formatting runs end early");
    // The group ends after the records it uses; a stray Continue after it is left as it is.
    if (end > 0) pos = parts[end - 1].pos + 4u + parts[end - 1].size;
    if (!runs) return pos;

    // All runs but the last, which only marks the end of the text. A run may cross from one
    // record into the next.
    std::string joined;
    // The run bytes are joined only when they span several records.
    std::string_view bytes = used < end ? parts[used].data : std::string_view();
    if (end - used > 1) {
        for (std::size_t k = used; k < end; ++k) joined.append(parts[k].data);
        bytes = joined;
    }
    runs->clear();
    // cbRuns / 8 runs, the last of which only marks the end (so 24 bytes give runs 0 and 1). Runs
    // at or past the text's end stop the list. A run at the same ich as the one before replaces
    // it, and one at a smaller ich is dropped, so the list strictly increases.
    for (std::size_t i = 0; i + 1 < cbRuns / 8; ++i) {
        const FontRun run{u16(bytes, 8 * i), u16(bytes, 8 * i + 2)};
        if (run.ich >= units) break;
        if (!runs->empty() && run.ich <= runs->back().ich) {
            if (run.ich == runs->back().ich) runs->back() = run;
            continue;
        }
        runs->push_back(run);
    }
    return pos;
}

// The same lookup for callers that change the text object.
TextObject& BiffWorkbook::textObject(int sheet, std::size_t index) {
    return const_cast<TextObject&>(std::as_const(*this).textObject(sheet, index));
}

// Maps a sheet's comment index to its text object, failing on a bad sheet or index. Chart and
// dialog sheets have no comments, so any index fails for them.
const TextObject& BiffWorkbook::textObject(int sheet, std::size_t index) const {
    if (sheet < 0 || static_cast<std::size_t>(sheet) >= sheets_.size()) {
        detail::fail(path_, "there is no sheet number " + std::to_string(sheet + 1));
    }
    const BiffSheet& s = sheets_[static_cast<std::size_t>(sheet)];
    if (index >= s.textObjects.size())
        detail::fail(path_, "no such comment on sheet \"" + s.info.name + "\"");
    return textObjects_[s.textObjects[index]];
}

// Gives the text and runs as they are now: the edited copy when there is one, else the stored
// text.
void BiffWorkbook::current(const TextObject& t, std::u16string& text, std::vector<FontRun>& runs) const {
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

// One-entry cache, keyed by the TxO position; the reference is valid until stored() decodes
// another object.
const BiffWorkbook::Decoded& BiffWorkbook::stored(const TextObject& t) const {
    if (decoded_.start != t.start) {
        // The key is cleared during decoding, so a failure in readTextObject does not leave a
        // half-filled cache under this key.
        decoded_.start = TextObject::kUnchanged;  // until the decoding is complete
        readTextObject(t.start, &decoded_.text, &decoded_.runs);
        decoded_.ascii = unitsOr(decoded_.text) < 0x80;
        decoded_.hasUtf8 = false;
        decoded_.start = t.start;
    }
    return decoded_;
}

// The u16 at TxO data offset 14, or 0 when the TxO is shorter than 16 bytes; it is the fallback
// font for units no run covers.
std::uint16_t BiffWorkbook::emptyFont(const TextObject& t) const {
    const std::uint16_t size = u16(stream_, t.start + 2);
    return size >= 16 ? u16(stream_, t.start + 4 + 14) : 0;
}

// Setting a changed text back to its stored form drops the edit, so rewritten() leaves that TxO's
// records as they are.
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
        // Blocks grow from 64 KiB (1 << 16) to 2 MiB (1 << 21). The first is at least
        // storedUnits_, and any block is at least the bytes asked for; the unused end of the
        // previous block is left behind.
        const std::size_t doubled = std::size_t(1) << std::min<std::size_t>(16 + textBlocks_.size(), 21);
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

// Records an edited text. The TxO size is taken from the stored record, and the runs are appended
// to editedRuns_. A first edit gets a new edited_ entry; a later one overwrites its entry, and the
// runs of the earlier version stay unreferenced in editedRuns_.
void BiffWorkbook::keep(TextObject& t, EditedText e, const std::vector<FontRun>& runs) {
    e.txoSize = u16(stream_, t.start + 2);
    e.runsAt = static_cast<std::uint32_t>(editedRuns_.size());
    e.runCount = static_cast<std::uint32_t>(runs.size());
    editedRuns_.insert(editedRuns_.end(), runs.begin(), runs.end());
    if (t.edit == TextObject::kUnchanged) {
        // Room for every comment at once: only the part used takes memory, and nothing is copied.
        if (edited_.empty()) edited_.reserve(textObjects_.size());
        t.edit = static_cast<std::uint32_t>(edited_.size());
        edited_.push_back(e);
        ++changedCount_;
    } else {
        edited_[t.edit] = e;
    }
}

void BiffWorkbook::store(TextObject& t, std::u16string_view text, const std::vector<FontRun>& runs) {
    EditedText e;
    e.size = static_cast<std::uint32_t>(text.size());
    // One byte a unit when every unit fits in a byte, else two bytes a unit, low byte first, as
    // BIFF8 stores text.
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

// Fast path for an unchanged comment. It returns false to send the edits down the general path. It
// returns true with changed false when the edits rebuild the same text, and true with changed true
// after storing the new text. Edits must be in ascending order, must not overlap and must stay
// inside the text.
bool BiffWorkbook::rewriteAscii(TextObject& t, const TextEdits& edits, bool& changed) {
    const Decoded& d = stored(t);
    // Most notes: ASCII text in one formatting run (or none), ASCII replacements. The new text is
    // then written straight from the old one, and the run stays as it is.
    if (!d.ascii || d.runs.size() > 1 || (d.runs.size() == 1 && d.runs[0].ich != 0)) return false;
    std::int64_t size = static_cast<std::int64_t>(d.text.size());
    bool same = true;
    std::size_t end = 0;
    for (const TextEdit& e : edits) {
        if (e.offset < end || e.offset + e.length > d.text.size()) return false;
        for (char c : e.text) {
            if (static_cast<unsigned char>(c) >= 0x80) return false;
        }
        if (same) {
            same = e.text.size() == e.length;
            for (std::size_t k = 0; same && k < e.length; ++k)
                same = d.text[e.offset + k] == static_cast<unsigned char>(e.text[k]);
        }
        // Example: "Hello" with the edit {1, 4, "i"} gives 5 + 1 - 4 = 2 units, "Hi".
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
    static const std::vector<FontRun> kNone;
    // The single run at 0, if any, is kept; an empty text gets no runs.
    keep(t, edited, size == 0 ? kNone : d.runs);
    changed = true;
    return true;
}

std::string BiffWorkbook::commentText(int sheet, std::size_t index) const {
    return std::string(commentTextView(sheet, index));
}

// The view points into a buffer that the next call replaces, so callers copy it before asking
// again. A stored text is converted to UTF-8 only once while it stays in the cache.
std::string_view BiffWorkbook::commentTextView(int sheet, std::size_t index) const {
    const TextObject& t = textObject(sheet, index);
    if (t.edit != TextObject::kUnchanged) {
        changedUtf8_ = toUtf8(editedText(edited_[t.edit]));
        return changedUtf8_;
    }
    stored(t);
    if (!decoded_.hasUtf8) {
        if (decoded_.ascii) {
            // Unit for byte.
            decoded_.utf8.resize(decoded_.text.size());
            for (std::size_t k = 0; k < decoded_.text.size(); ++k)
                decoded_.utf8[k] = static_cast<char>(decoded_.text[k]);
        } else {
            decoded_.utf8 = toUtf8(decoded_.text);
        }
        decoded_.hasUtf8 = true;
    }
    return decoded_.utf8;
}

// Replaces the whole text. Fonts are carried over by matching old and new text, so unchanged
// stretches keep their runs. An equal text changes nothing, and a return to the stored text drops
// the edit.
void BiffWorkbook::setCommentText(int sheet, std::size_t index, const std::string& text) {
    TextObject& t = textObject(sheet, index);
    std::u16string next = toUtf16(text);
    std::u16string now;
    std::vector<FontRun> runs;
    current(t, now, runs);
    if (next == now || revertsToStored(t, next)) return;
    if (next.size() > 0xFFFF) {
        detail::fail(path_, "a comment text of " + std::to_string(next.size()) +
                                " characters is too long for this format (at most 65535)");
    }
    const std::uint16_t fallback = emptyFont(t);
    std::vector<FontRun> nextRuns =
        runsFromFonts(remapFonts(now, fontsPerUnit(runs, now.size(), fallback), next, fallback));
    // cbRuns is a u16 and counts one more run for the end marker: 8190 runs make 65528 bytes,
    // which still fit.
    if ((nextRuns.size() + 1) * 8 > 0xFFFF)
        detail::fail(path_, "a comment has too many formatting runs for this format");
    store(t, next, nextRuns);
}

// Applies edits whose offsets are UTF-8 byte offsets into the text as commentTextView gives it. It
// returns whether the text changed.
bool BiffWorkbook::rewriteComment(int sheet, std::size_t index, const TextEdits& edits) {
    if (edits.empty()) return false;
    TextObject& t = textObject(sheet, index);
    if (bool changed = false; t.edit == TextObject::kUnchanged && rewriteAscii(t, edits, changed))
        return changed;
    std::u16string changedText;
    std::vector<FontRun> changedRuns;
    const std::u16string* current = &changedText;
    const std::vector<FontRun>* currentRuns = &changedRuns;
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
    // The UTF-8 offset where each character of the text begins, as commentText decodes it; in
    // ASCII text, the offset itself.
    std::vector<UnitEdit>& unitEdits = unitEdits_;
    unitEdits.clear();
    unitEdits.reserve(edits.size());
    std::size_t unit = 0, byte = 0;
    // Maps byte offsets to units by walking forward only, so edits must come in ascending order.
    // An offset inside a multi-byte character fails: in "é!", offset 1 ends the walk at byte 2,
    // while offset 2 gives unit 1.
    auto unitAt = [&](std::size_t target) {
        if (ascii) {
            if (target > text.size()) detail::fail(path_, "an edit beyond the end of a comment text");
            return target;
        }
        while (byte < target && unit < text.size()) {
            const char16_t c = text[unit];
            if (isHigh(c) && unit + 1 < text.size() && isLow(text[unit + 1])) {
                byte += 4;
                unit += 2;
            } else {
                byte += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
                ++unit;
            }
        }
        if (byte != target) detail::fail(path_, "an edit beyond the end of a comment text");
        return unit;
    };
    for (const TextEdit& e : edits) {
        const std::size_t begin = unitAt(e.offset);
        const std::size_t end = unitAt(e.offset + e.length);
        unitEdits.push_back({begin, end - begin, toUtf16(e.text)});
    }
    std::u16string next;
    next.reserve(text.size());
    std::size_t pos = 0;
    for (const UnitEdit& e : unitEdits) {
        next.append(text, pos, e.offset - pos);
        next += e.text;
        pos = e.offset + e.length;
    }
    next.append(text, pos, std::u16string::npos);
    if (next == text) return false;
    if (revertsToStored(t, next)) return true;
    if (next.size() > 0xFFFF) {
        detail::fail(path_, "a comment text of " + std::to_string(next.size()) +
                                " characters is too long for this format (at most 65535)");
    }
    // The runs move with the edits rather than through the matching used by setCommentText.
    store(t, next, runsAfterEdits(*currentRuns, unitEdits, next.size()));
    return true;
}

namespace {

// How a text is cut into Continue records: the units of each record in turn. A surrogate pair
// is never split. unit(i) is the text's unit i.
// Unit i of a changed text as stored.
template <class Edited>
auto unitOf(const Edited& e) {
    // The returned function holds a reference to e, so e must outlive it.
    return [&e](std::size_t i) -> char16_t {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(e.bytes);
        return e.wide ? static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8)) : b[i];
    };
}

// Calls each(first unit, unit count) for each Continue record of the text. A record holds 8223
// one-byte or 4111 two-byte units after its flag byte. A cut that would fall after a high
// surrogate moves one unit back: 5000 two-byte units split as 4111 and 889, or as 4110 and 890
// when unit 4110 is a high surrogate.
template <class Unit, class Each>
void forEachTextRecord(std::size_t size, bool wide, Unit unit, Each each) {
    const std::size_t perRecord = wide ? (kMaxRecordData - 1) / 2 : kMaxRecordData - 1;
    for (std::size_t i = 0; i < size;) {
        std::size_t n = std::min(perRecord, size - i);
        if (i + n < size && isHigh(unit(i + n - 1))) --n;
        each(i, n);
        i += n;
    }
}

}  // namespace

std::u16string BiffWorkbook::editedText(const EditedText& e) {
    std::u16string text(e.size, u'\0');
    const unsigned char* b = reinterpret_cast<const unsigned char*>(e.bytes);
    for (std::size_t k = 0; k < e.size; ++k)
        text[k] = e.wide ? static_cast<char16_t>(b[2 * k] | (b[2 * k + 1] << 8)) : b[k];
    return text;
}

// Size of the new TxO group: the TxO as stored, one Continue record for each text piece, then
// (runCount + 1) * 8 run bytes in records of at most kMaxRecordData, each with a 4-byte header.
// Three runs give 32 bytes in one record, 36 in all. An empty text needs only the TxO.
// appendRecords and RewrittenStream::copy check against this size.
std::uint32_t BiffWorkbook::recordsSize(const TextObject& t) const {
    const EditedText& e = edited_[t.edit];
    std::uint32_t size = 4u + e.txoSize;
    if (e.size == 0) return size;
    forEachTextRecord(e.size, e.wide, unitOf(e), [&](std::size_t, std::size_t n) {
        size += static_cast<std::uint32_t>(4 + 1 + n * (e.wide ? 2 : 1));
    });
    const std::uint32_t runBytes = (e.runCount + 1) * 8;
    size += runBytes + 4 * ((runBytes + kMaxRecordData - 1) / kMaxRecordData);
    return size;
}

void BiffWorkbook::appendRecords(const TextObject& t, std::string& out) const {
    const EditedText& e = edited_[t.edit];
    const std::size_t cch = e.size;
    const std::size_t cbRuns = cch == 0 ? 0 : (e.runCount + 1) * 8;
    const std::size_t start = out.size();
    out.resize(start + recordsSize(t));
    char* p = out.data() + start;
    auto put = [&p](std::uint16_t v) {
        *p++ = static_cast<char>(v & 0xFF);
        *p++ = static_cast<char>(v >> 8);
    };
    // The stored TxO is copied whole, and only cchText and cbRuns are overwritten; the rest of its
    // data after offset 14 stays as stored.
    const std::size_t txoSize = 4u + u16(stream_, t.start + 2);
    std::memcpy(p, stream_.data() + t.start, txoSize);
    p += 4 + 10;
    put(static_cast<std::uint16_t>(cch));
    put(static_cast<std::uint16_t>(cbRuns));
    p += txoSize - (4 + 14);
    // An empty text has cbRuns 0 and no Continue records.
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
    // Opens a new Continue record whenever the previous one is full, so a run may cross from one
    // record into the next.
    auto runByte = [&](char b) {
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
        const FontRun& r = editedRuns_[e.runsAt + k];
        run(r.ich, r.font);
    }
    // The closing run marks the end of the text and carries font 0.
    run(static_cast<std::uint16_t>(cch), 0);
    if (p != out.data() + out.size()) throw std::logic_error("text object records of an unexpected size");
}

// Lists the replaced TxO groups in old stream order, with the new position and size of each, works
// out the new stream size, and collects the position fixes. It fails when two changed groups
// overlap, when a sheet's span partly overlaps another's, or when the new stream exceeds
// 0xFFFFFFF0 bytes.
RewrittenStream BiffWorkbook::rewritten() const {
    RewrittenStream out;
    out.book_ = this;
    std::vector<RewrittenStream::Change>& changes = out.changes_;
    changes.reserve(changedCount_);
    for (std::size_t i = 0; i < textObjects_.size(); ++i) {
        const TextObject& t = textObjects_[i];
        if (t.edit != TextObject::kUnchanged)
            changes.push_back({t.start, t.end, 0, 0, static_cast<std::uint32_t>(i)});
    }
    std::sort(
        changes.begin(), changes.end(),
        [](const RewrittenStream::Change& a, const RewrittenStream::Change& b) { return a.from < b.from; });
    // A changed text never makes the records it replaces: they would read back as the stored text.
    out.changed_ = !changes.empty();

    std::uint32_t cur = 0;  // in the old stream
    std::uint64_t at = 0;   // in the new one
    for (RewrittenStream::Change& c : changes) {
        // Two sheets read the same records, so the same TxO was changed twice.
        if (c.from < cur) {
            detail::fail(path_, "Workbook stream: two sheets share the records at " + hex(c.from) +
                                    "; the workbook cannot be rewritten");
        }
        at += c.from - cur;
        c.size = recordsSize(textObjects_[c.object]);
        // New positions are kept as u32, so the stream must stay within this bound.
        if (at + c.size > 0xFFFFFFF0u)
            detail::fail(path_, "the workbook grows beyond the size this format allows");
        c.at = static_cast<std::uint32_t>(at);
        at += c.size;
        cur = c.to;
    }
    at += stream_.size() - cur;
    out.size_ = at;
    if (!changes.empty()) {
        // Sheets that share one substream walk the same records; only a partial overlap breaks.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> spans = substreams_;
        std::sort(spans.begin(), spans.end());
        spans.erase(std::unique(spans.begin(), spans.end()), spans.end());
        for (std::size_t i = 1; i < spans.size(); ++i) {
            if (spans[i].first < spans[i - 1].second) {
                detail::fail(path_, "Workbook stream: the substreams at " + hex(spans[i - 1].first) +
                                        " and " + hex(spans[i].first) +
                                        " overlap; the workbook cannot be rewritten");
            }
        }
    }
    if (out.size_ > 0xFFFFFFF0u) detail::fail(path_, "the workbook grows beyond the size this format allows");

    // Positions at or after the end of a replaced block move with it.
    auto moved = [&](std::uint32_t x) -> std::uint32_t {
        auto k = std::upper_bound(changes.begin(), changes.end(), x,
                                  [](std::uint32_t v, const RewrittenStream::Change& c) { return v < c.to; });
        if (k == changes.begin()) return x;
        --k;
        return static_cast<std::uint32_t>(std::int64_t(x) + (std::int64_t(k->at) + k->size - k->to));
    };
    if (!changes.empty()) {
        out.patches_.reserve(offsetFields_.size());
        // Both where each position field is and the position it holds move; anchorPatches_ values
        // are written as given, only moved to their new place.
        for (std::uint32_t field : offsetFields_)
            out.patches_.emplace_back(moved(field), moved(u32(stream_, field)));
        for (const auto& [field, value] : anchorPatches_) out.patches_.emplace_back(moved(field), value);
        // Sorted by new position, so that copy() can find them with lower_bound.
        std::sort(out.patches_.begin(), out.patches_.end());
    }
    return out;
}

// Writes bytes [from, from + n) of the new stream. Changed groups are rebuilt, other bytes are
// read from the old stream shifted by the changes before them, and the position fixes are laid
// over the result.
void RewrittenStream::copy(std::uint64_t from, std::size_t n, char* dest) const {
    if (n == 0) return;
    // The first change that ends after from; before it lie old bytes, moved by the changes before.
    auto k = std::upper_bound(changes_.begin(), changes_.end(), from, [](std::uint64_t x, const Change& c) {
        return x < std::uint64_t(c.at) + c.size;
    });
    std::uint64_t pos = from;
    const std::uint64_t end = from + n;
    while (pos < end) {
        if (k != changes_.end() && pos >= k->at) {
            // The rebuilt records of the last change read are kept, so copying one change over
            // several calls builds them only once.
            if (recordsOf_ != k->object) {
                records_.clear();
                book_->appendRecords(book_->textObjects_[k->object], records_);
                recordsOf_ = k->object;
                if (records_.size() != k->size)
                    throw std::logic_error("text object records of an unexpected size");
            }
            const std::uint64_t changeEnd = std::uint64_t(k->at) + k->size;
            const std::size_t take = static_cast<std::size_t>(std::min(changeEnd, end) - pos);
            std::memcpy(dest + (pos - from), records_.data() + (pos - k->at), take);
            pos += take;
            if (pos == changeEnd) ++k;
            continue;
        }
        // Old bytes up to the next change: the shift is that after the change before.
        std::int64_t shift = 0;
        if (k != changes_.begin()) {
            const Change& before = *(k - 1);
            shift = std::int64_t(before.at) + before.size - before.to;
        }
        const std::uint64_t gapEnd = k != changes_.end() ? k->at : size_;
        const std::size_t take = static_cast<std::size_t>(std::min(gapEnd, end) - pos);
        std::memcpy(dest + (pos - from), book_->stream_.data() + (std::int64_t(pos) - shift), take);
        pos += take;
    }
    // Patched positions: four bytes each, which may straddle the copied range.
    auto p = std::lower_bound(patches_.begin(), patches_.end(), std::make_pair(from >= 3 ? from - 3 : 0, 0u));
    for (; p != patches_.end() && p->first < end; ++p) {
        for (unsigned k = 0; k < 4; ++k) {
            const std::uint64_t b = p->first + k;
            if (b >= from && b < end) dest[b - from] = static_cast<char>((p->second >> (8 * k)) & 0xFF);
        }
    }
}

// The whole new stream in memory at once.
std::string RewrittenStream::bytes() const {
    std::string out(static_cast<std::size_t>(size_), '\0');
    copy(0, out.size(), out.data());
    return out;
}

}  // namespace spreadsheet::biff
