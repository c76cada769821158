// Recognises a workbook file by its content and hands it to the reader of its format.
#include <string_view>

#include "spreadsheet/biff/biff.h"
#include "spreadsheet/biff/legacy.h"
#include "spreadsheet/document.h"
#include "spreadsheet/fileio.h"
#include "spreadsheet/odf/odf.h"
#include "spreadsheet/ooxml/ooxml.h"
#include "spreadsheet/text/ascii.h"

namespace spreadsheet::detail {

// Only '/' separates folders here; a path ending in '/' gives an empty name.
std::string displayName(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void fail(const std::string& path, const std::string& what) {
    throw Error(displayName(path), {}, what);
}

void fail(const std::string& path, ErrorPlace place, const std::string& what) {
    throw Error(displayName(path), std::move(place), what);
}

namespace {

// substr clamps to the data's length, so data shorter than prefix compares unequal instead of
// throwing.
bool startsWith(std::string_view data, std::string_view prefix) {
    return data.substr(0, prefix.size()) == prefix;
}

// Looks only at the first 512 bytes and lowers each byte before comparing with the lower-case
// marks, so "<HTML" matches "<html".
std::string describeOtherContent(std::string_view data) {
    std::string_view head = data.substr(0, 512);
    auto has = [&](std::string_view s) {
        for (std::size_t i = 0; i + s.size() <= head.size(); ++i) {
            bool same = true;
            for (std::size_t k = 0; k < s.size() && same; ++k) {
                same = text::asciiLower(head[i + k]) == s[k];
            }
            if (same) return true;
        }
        return false;
    };
    // HTML is tested before the XML declaration, so an XHTML page that starts with <?xml is called
    // a web page.
    if (has("<html") || has("<!doctype html")) return "not a workbook: the file holds a web page (HTML)";
    // The PDF mark must be at the very start, while the other marks may appear anywhere in the
    // head.
    if (startsWith(data, "%PDF")) return "not a workbook: the file holds a PDF document";
    if (has("<?xml")) return "not a workbook: the file holds XML that is not a workbook package";
    return "not a workbook: the content is not in a spreadsheet format Vellumark can read";
}

}  // namespace

// A Document that does not override write refuses being stored inside another file, always by
// throwing.
void Document::write(const ByteSink&) {
    fail(path(), "this workbook's format cannot be stored inside another file");
}

// Only the first eight bytes are read to choose a reader; a shorter file leaves head zeroed,
// matches no mark and is read whole for the overload below, which reports an empty file or names
// its content.
std::shared_ptr<Document> openDocument(const std::string& path, const OpenOptions& options) {
    InputFile file(path);
    // The permission bits are taken from the open file now and given to the document after it is
    // built, so a later save can keep them.
    const int mode = file.mode();
    std::shared_ptr<Document> doc;
    char head[8] = {};
    if (file.size() >= sizeof head) file.read(0, sizeof head, head);
    if (startsWith(std::string_view(head, sizeof head), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
        // Compound files are read where they lie: only their tables and the Workbook stream.
        doc = biff::openCompoundFile(path, std::move(file), options);
    } else if (startsWith(std::string_view(head, sizeof head), "PK\x03\x04") ||
               startsWith(std::string_view(head, sizeof head), "PK\x05\x06")) {
        // Zip packages are read whole, into a buffer that is not cleared first.
        OwnedBytes bytes = file.readAllBuffer();
        // An empty media type means the package is taken as Office Open XML; an OpenDocument type
        // that is not a spreadsheet is refused before any reader runs.
        const std::string odfType = odf::packageMediaType(bytes.view());
        if (!odfType.empty() && !odf::isSpreadsheetType(odfType)) fail(path, odf::notASpreadsheet(odfType));
        doc = odfType.empty() ? ooxml::openPackage(path, std::move(bytes))
                              : odf::openPackage(path, std::move(bytes));
    } else {
        doc = openDocument(path, file.readAll(), options);
    }
    // The source mode is set here once for every format, whichever reader was chosen.
    doc->setSourceMode(mode);
    return doc;
}

std::shared_ptr<Document> openDocument(const std::string& path, std::string data,
                                       const OpenOptions& options) {
    // The checks run in a fixed order: zip packages, compound files, flat OpenDocument XML, then
    // older Excel record files; the content is described only when all of them fail.
    if (data.empty()) fail(path, "the file is empty, not a workbook");
    if (startsWith(data, "PK\x03\x04") || startsWith(data, "PK\x05\x06")) {
        const std::string odfType = odf::packageMediaType(data);
        if (odfType.empty()) return ooxml::openPackage(path, std::move(data));
        if (!odf::isSpreadsheetType(odfType)) fail(path, odf::notASpreadsheet(odfType));
        return odf::openPackage(path, std::move(data));
    }
    if (startsWith(data, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
        return biff::openCompoundFile(path, std::move(data), options);
    }
    // Flat OpenDocument is plain XML, so it must be tried before describeOtherContent, which would
    // call it XML that is not a workbook.
    if (const std::string flatType = odf::flatMediaType(data); !flatType.empty()) {
        if (!odf::isSpreadsheetType(flatType)) fail(path, odf::notASpreadsheet(flatType));
        return odf::openFlat(path, std::move(data));
    }
    // Excel 2.x to 4.0 wrote their records straight into the file, without a compound file.
    if (std::string older = biff::olderFormatMessageFor(data); !older.empty()) fail(path, older);
    fail(path, describeOtherContent(data));
}

}  // namespace spreadsheet::detail
