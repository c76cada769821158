/*
 * Reads the sheet list of a binary workbook part and exposes, through one static table, the
 * readers a package calls to list sheets and to open a comments part. Each BrtBundleSh record
 * yields a sheet name and an optional relationship id, both converted from UTF-16 to UTF-8.
 */
#include "spreadsheet/formats/xlsb/workbook.h"

#include "spreadsheet/formats/xlsb/comments.h"

#include "spreadsheet/formats/xlsb/records.h"
#include "spreadsheet/io/bytes.h"
#include "spreadsheet/text/textruns.h"

namespace spreadsheet::xlsb {
namespace {

// Converts count UTF-16 units that follow the 4-byte count at byte at; callers first check with
// wideStringAt that they fit.
std::string wideString(std::string_view data, std::size_t at, std::uint32_t count) {
    std::u16string text(count, u'\0');
    for (std::uint32_t k = 0; k < count; ++k)
        text[k] = static_cast<char16_t>(detail::u16(data, at + 4 + 2 * k));
    return text::toUtf8(text);
}

}  // namespace

std::vector<BundleSheet> readBundleSheets(const std::string& path, const std::string& partName,
                                          std::string_view part) {
    RecordReader reader(path, partName, part);
    std::vector<BundleSheet> sheets;
    Record rec;
    while (reader.next(rec)) {
        if (rec.type != kBundleSheet) continue;
        const std::string_view data = rec.in(part);
        // hsState, iTabID, then the relationship id (a count of 0xFFFFFFFF: none) and the name.
        if (data.size() < 12) reader.failAt(rec.pos, "a sheet record too short for its names");
        BundleSheet sheet;
        std::size_t at = 8;
        // A count of 0xFFFFFFFF only skips its 4 bytes and leaves relationship empty; otherwise an
        // id of 4 units moves at from 8 to 20.
        if (detail::u32(data, at) == 0xFFFFFFFF) {
            at += 4;
        } else {
            std::uint32_t count = 0;
            if (!wideStringAt(data, at, count))
                reader.failAt(rec.pos, "a sheet's relationship id runs beyond the record");
            sheet.relationship = wideString(data, at, count);
            at += 4 + 2 * std::size_t(count);
        }
        std::uint32_t count = 0;
        if (!wideStringAt(data, at, count)) reader.failAt(rec.pos, "a sheet's name runs beyond the record");
        sheet.name = wideString(data, at, count);
        sheets.push_back(std::move(sheet));
    }
    return sheets;
}

const detail::BinaryPartReaders& binaryPartReaders() {
    // A function-local static, built once on the first call and shared by every later call.
    static const detail::BinaryPartReaders readers{
        [](const std::string& path, const std::string& partName, std::string_view part) {
            std::vector<detail::ListedSheet> sheets;
            for (BundleSheet& b : readBundleSheets(path, partName, part))
                sheets.push_back({std::move(b.name), std::move(b.relationship)});
            return sheets;
        },
        [](const std::string& path, const std::string& partName, detail::OwnedBytes bytes) {
            // The comments part is returned as its NotesPart base and owns the moved bytes.
            return std::unique_ptr<detail::NotesPart>(
                std::make_unique<BinaryCommentsPart>(path, partName, std::move(bytes)));
        }};
    return readers;
}

}  // namespace spreadsheet::xlsb
