// The record walk of the Workbook stream: the globals, each sheet's comments and text objects,
// and the positions of the fields that hold stream positions.
#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

#include "spreadsheet/formats/biff/legacy.h"
#include "spreadsheet/formats/biff/records.h"
#include "spreadsheet/formats/biff/workbook.h"
#include "spreadsheet/text/encoding.h"

namespace spreadsheet::biff {

using namespace records;

BiffWorkbook::BiffWorkbook(const std::string& path, std::string_view stream, detail::LargeBuffer owned,
                           std::uint32_t filePassAt)
    : path_(path), owned_(std::move(owned)), stream_(stream), filePassAt_(filePassAt) {
    parseGlobals();
}

void BiffWorkbook::failAt(std::uint32_t pos, const std::string& what) const {
    detail::fail(path_, {.part = "Workbook stream", .recordOffset = pos}, what);
}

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
    if (!read(pos, r)) detail::fail(path_, {.part = "Workbook stream"}, "the stream is empty");
    if (const std::string older = olderFormatMessageFor(stream_); !older.empty()) detail::fail(path_, older);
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
        if (r.type == kDsf && r.size >= 2) dualFormat_ = (u16(r.data, 0) & 1) != 0;
        if (r.type != kBoundSheet) continue;
        if (r.size < 8) failAt(r.pos, "BoundSheet8 record too short");
        const std::size_t cch = static_cast<unsigned char>(r.data[6]);
        const bool wide = (r.data[7] & 1) != 0;
        if (8 + cch * (wide ? 2 : 1) > r.size) failAt(r.pos, "sheet name beyond the record");
        std::u16string name;
        for (std::size_t i = 0; i < cch; ++i) {
            name.push_back(wide ? u16(r.data, 8 + 2 * i) : static_cast<unsigned char>(r.data[8 + i]));
        }
        offsetFields_.push_back(r.pos + 4);
        bound.push_back({u32(r.data, 0), static_cast<std::uint8_t>(r.data[5]), text::toUtf8(name)});
    }
    substreams_.emplace_back(0, pos);

    for (const Bound& b : bound) {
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

void BiffWorkbook::parseSheet(BiffSheet& sheet, std::uint8_t boundSheetType) {
    const std::string label = "sheet \"" + sheet.info.name + "\"";
    std::uint32_t pos = sheet.bof;
    Record r;
    if (pos >= stream_.size()) {
        detail::fail(path_, {.part = "Workbook stream"},
                     label + " starts beyond the end of the stream (" + hex(pos) + ")");
    }
    read(pos, r);
    if (r.type != kBof || r.size < 4) failAt(r.pos, label + " does not start with a BOF record");
    const std::uint16_t substreamType = u16(r.data, 2);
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
        if (depth != 1) continue;
        switch (r.type) {
            case kWsBool:
                if (r.size >= 1 && (r.data[0] & 0x10)) dialog = true;
                break;
            case kIndex:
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
                if (commentObject) {
                    textById.emplace_back(objectId, static_cast<std::uint32_t>(textObjects_.size()));
                    std::size_t units = 0;
                    const std::uint32_t end = readTextObject(r.pos, nullptr, nullptr, &units);
                    storedUnits_ += units;
                    textObjects_.push_back({r.pos, end});
                    pos = end;
                }
                commentObject = false;
                break;
            case kNote:
                if (r.size >= 8) notes.push_back({u16(r.data, 0), u16(r.data, 2), u16(r.data, 6)});
                break;
            default:
                break;
        }
    }
    substreams_.emplace_back(sheet.bof, pos);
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
        auto it = std::upper_bound(textById.begin(), textById.end(), n.object,
                                   [](std::uint16_t id, const auto& e) { return id < e.first; });
        if (it != textById.begin() && (it - 1)->first == n.object)
            found.push_back({n.row, n.column, static_cast<std::uint32_t>(found.size()), (it - 1)->second});
    }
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

void BiffWorkbook::collectOffsetFields(std::uint32_t pos) {
    // Substreams whose content is not read otherwise may still hold an Index record; a damaged
    // one is left alone rather than refused, as nothing else of it is used.
    Record r;
    if (pos >= stream_.size() || std::size_t(pos) + 4 > stream_.size() || u16(stream_, pos) != kBof) return;
    const std::uint32_t start = pos;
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

std::uint32_t BiffWorkbook::readTextObject(std::uint32_t start, std::u16string* text,
                                           std::vector<text::FontRun>* runs, std::size_t* unitCount) const {
    std::uint32_t pos = start;
    Record txo;
    read(pos, txo);
    if (txo.size < 14) failAt(txo.pos, "TxO record too short");
    const std::size_t cch = u16(txo.data, 10);
    const std::size_t cbRuns = u16(txo.data, 12);
    // The Continue records after the TxO: text first, then the formatting runs, which fill the
    // last records exactly. Some writers count cchText in code points rather than UTF-16 units,
    // so the text is taken from its records whole, not cut at cchText.
    std::vector<Record>& parts = parts_;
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
        const bool wide = (c.data[0] & 1) != 0;
        const std::string_view body = c.data.substr(1);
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
    if (units < cch) {
        failAt(txo.pos,
               "the comment's text ends before its length of " + std::to_string(cch) + " characters");
    }
    std::size_t runBytes = 0;
    std::size_t end = used;
    for (; end < parts.size() && runBytes < cbRuns; ++end) runBytes += parts[end].size;
    if (runBytes < cbRuns) failAt(txo.pos, "the comment's formatting runs end early");
    // The group ends after the records it uses; a stray Continue after it is left as it is.
    if (end > 0) pos = parts[end - 1].pos + 4u + parts[end - 1].size;
    if (!runs) return pos;

    // All runs but the last, which only marks the end of the text. A run may cross from one
    // record into the next.
    std::string joined;
    std::string_view bytes = used < end ? parts[used].data : std::string_view();
    if (end - used > 1) {
        for (std::size_t k = used; k < end; ++k) joined.append(parts[k].data);
        bytes = joined;
    }
    runs->clear();
    for (std::size_t i = 0; i + 1 < cbRuns / 8; ++i) {
        const text::FontRun run{u16(bytes, 8 * i), u16(bytes, 8 * i + 2)};
        if (run.ich >= units) break;
        if (!runs->empty() && run.ich <= runs->back().ich) {
            if (run.ich == runs->back().ich) runs->back() = run;
            continue;
        }
        runs->push_back(run);
    }
    return pos;
}

TextObject& BiffWorkbook::textObject(int sheet, std::size_t index) {
    return const_cast<TextObject&>(std::as_const(*this).textObject(sheet, index));
}

const TextObject& BiffWorkbook::textObject(int sheet, std::size_t index) const {
    if (sheet < 0 || static_cast<std::size_t>(sheet) >= sheets_.size()) {
        detail::fail(path_, "there is no sheet number " + std::to_string(sheet + 1));
    }
    const BiffSheet& s = sheets_[static_cast<std::size_t>(sheet)];
    if (index >= s.textObjects.size())
        detail::fail(path_, "no such comment on sheet \"" + s.info.name + "\"");
    return textObjects_[s.textObjects[index]];
}

}  // namespace spreadsheet::biff
