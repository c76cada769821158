// The one table of workbook formats: how each is recognised and opened.
#include "spreadsheet/engine/registry.h"

#include <string_view>

#include "spreadsheet/container/zip/zip.h"
#include "spreadsheet/crypto/encryptedpackage.h"
#include "spreadsheet/document/document.h"
#include "spreadsheet/engine/workbookformats.h"
#include "spreadsheet/formats/biff/biff.h"
#include "spreadsheet/formats/biff/legacy.h"
#include "spreadsheet/formats/odf/odf.h"
#include "spreadsheet/formats/ooxml/ooxml.h"
#include "spreadsheet/formats/xlsb/workbook.h"
#include "spreadsheet/io/fileio.h"
#include "spreadsheet/text/ascii.h"

namespace spreadsheet::detail {

namespace {

constexpr std::string_view kCompoundSignature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
constexpr std::size_t kHeadSize = 512;
// Files up to this size are read whole at once rather than head first.
constexpr std::uint64_t kReadWholeBelow = 64 * 1024;

bool startsWith(std::string_view data, std::string_view prefix) {
    return data.substr(0, prefix.size()) == prefix;
}

bool isZip(ContentProbe& probe) {
    return probe.startsWith("PK\x03\x04") || probe.startsWith("PK\x05\x06");
}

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
    if (has("<html") || has("<!doctype html")) return "not a workbook: the file holds a web page (HTML)";
    if (startsWith(data, "%PDF")) return "not a workbook: the file holds a PDF document";
    if (has("<?xml")) return "not a workbook: the file holds XML that is not a workbook package";
    return "not a workbook: the content is not in a spreadsheet format Vellumark can read";
}

// ---- the rows ----

// Recognised by its first entry, the stored "mimetype"; or, where a writer left that out or put
// it elsewhere, by the OpenDocument parts the zip directory names.
bool isOpenDocumentPackage(ContentProbe& probe) {
    if (!isZip(probe)) return false;
    // A content part too large to read is refused by the size the zip directory declares,
    // before the file is read whole.
    if (odf::isSpreadsheetType(odf::packageMediaType(probe.head()))) {
        if (const auto size = probe.declaredZipSize("content.xml"); size && *size > zip::maxPartSize)
            fail(probe.path(), {.part = "content.xml"}, zip::tooLargeToRead(*size));
    }
    const std::string_view data = probe.content().view();
    return !odf::packageMediaType(data).empty() || odf::isUnmarkedPackage(data);
}

std::shared_ptr<Document> openOpenDocumentPackage(ContentProbe& probe, const OpenOptions&) {
    const std::string type = odf::packageMediaType(probe.content().view());
    if (type.empty()) return odf::openUnmarkedPackage(probe.path(), probe.takeContent());
    if (!odf::isSpreadsheetType(type)) fail(probe.path(), odf::notASpreadsheet(type));
    return odf::openPackage(probe.path(), probe.takeContent());
}

// A zip package of the Office Open XML family, XML or binary (.xlsb): the package keeps its
// relationships, content types, threads and note boxes, the binary format reads its record parts.
std::shared_ptr<Document> openOfficePackage(const std::string& path, OwnedBytes bytes) {
    return ooxml::openPackage(path, std::move(bytes), &xlsb::binaryPartReaders());
}

bool isOfficePackage(ContentProbe& probe) {
    return isZip(probe);
}

std::shared_ptr<Document> openOfficePackageRow(ContentProbe& probe, const OpenOptions&) {
    return openOfficePackage(probe.path(), probe.takeContent());
}

// Rights-managed workbooks (IRM) are enciphered for their owner's rights service, not with a
// password; a binary one also shows other programs a placeholder workbook, which must not be
// taken for the user's.
bool isRightsManaged(ContentProbe& probe) {
    if (!probe.startsWith(kCompoundSignature)) return false;
    const cfb::CompoundFile& file = probe.compoundFile()->file();
    return file.findRootChild(
               "\x09"
               "DRMContent") >= 0 ||
           (file.findRootChild("EncryptedPackage") >= 0 && file.findRootChild("EncryptionInfo") < 0);
}

std::shared_ptr<Document> refuseRightsManaged(ContentProbe& probe, const OpenOptions&) {
    fail(probe.path(), kRightsManagedMessage);
}

// A protected workbook of the zip family is a compound file holding the encrypted package.
bool isEncryptedPackage(ContentProbe& probe) {
    if (!probe.startsWith(kCompoundSignature)) return false;
    const cfb::CompoundFile& file = probe.compoundFile()->file();
    return file.findRootChild("EncryptionInfo") >= 0 && file.findRootChild("EncryptedPackage") >= 0;
}

std::shared_ptr<Document> openEncryptedPackage(ContentProbe& probe, const OpenOptions& options) {
    return crypto::openEncryptedPackage(probe.path(), probe.compoundFile(), options.passwords,
                                        [](const std::string& path, std::string package) {
                                            return openOfficePackage(path, std::move(package));
                                        });
}

bool isCompoundFile(ContentProbe& probe) {
    return probe.startsWith(kCompoundSignature);
}

std::shared_ptr<Document> openBinaryWorkbook(ContentProbe& probe, const OpenOptions& options) {
    return biff::openWorkbook(probe.path(), probe.compoundFile(), options.passwords);
}

bool isFlatOpenDocument(ContentProbe& probe) {
    return !odf::flatMediaType(probe.content().view()).empty();
}

std::shared_ptr<Document> openFlatOpenDocument(ContentProbe& probe, const OpenOptions&) {
    const std::string type = odf::flatMediaType(probe.content().view());
    if (!odf::isSpreadsheetType(type)) fail(probe.path(), odf::notASpreadsheet(type));
    return odf::openFlat(probe.path(), std::string(probe.content().view()));
}

// Excel 2.x to 4.0 wrote their records straight into the file, without a compound file.
bool isOlderBinary(ContentProbe& probe) {
    return !biff::olderFormatMessageFor(probe.content().view()).empty();
}

std::shared_ptr<Document> refuseOlderBinary(ContentProbe& probe, const OpenOptions&) {
    fail(probe.path(), biff::olderFormatMessageFor(probe.content().view()));
}

constexpr std::span<const std::string_view> kNone{};

const FormatRow kRows[] = {
    {"OpenDocument spreadsheet package", std::span(kOpenDocumentExtensions).first(1), false,
     isOpenDocumentPackage, openOpenDocumentPackage},
    // .xlsb is a package of the same family whose parts are record streams: the package's main part
    // tells which, so one row opens both.
    {"Office Open XML package", kOfficePackageExtensions, true, isOfficePackage, openOfficePackageRow},
    {"rights-managed workbook", kNone, false, isRightsManaged, refuseRightsManaged},
    {"encrypted Office Open XML package", kNone, false, isEncryptedPackage, openEncryptedPackage},
    {"Excel 97-2003 workbook (BIFF8)", kBinaryWorkbookExtensions, true, isCompoundFile, openBinaryWorkbook},
    {"flat OpenDocument spreadsheet", std::span(kOpenDocumentExtensions).last(1), false, isFlatOpenDocument,
     openFlatOpenDocument},
    {"Excel 2.x-4.0 workbook (refused)", kNone, false, isOlderBinary, refuseOlderBinary},
};

std::shared_ptr<Document> openProbed(ContentProbe& probe, const OpenOptions& options) {
    for (const FormatRow& row : kRows) {
        if (row.recognises(probe)) return row.open(probe, options);
    }
    if (probe.head().empty()) fail(probe.path(), "the file is empty, not a workbook");
    fail(probe.path(), describeOtherContent(probe.content().view()));
}

}  // namespace

ContentProbe::ContentProbe(std::string path, InputFile file)
    : path_(std::move(path)), file_(std::move(file)) {
    if (file_->size() <= kReadWholeBelow) {
        // A small workbook is read in one call, its head taken from that.
        content_ = file_->readAllBuffer();
        head_ = std::string(content_->view().substr(0, kHeadSize));
        return;
    }
    head_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(file_->size(), kHeadSize)));
    if (!head_.empty()) file_->read(0, head_.size(), head_.data());
}

ContentProbe::ContentProbe(std::string path, std::string data)
    : path_(std::move(path)), content_(OwnedBytes(std::move(data))) {
    head_ = std::string(content_->view().substr(0, kHeadSize));
}

const OwnedBytes& ContentProbe::content() {
    // Zip packages are read whole, into a buffer that is not cleared first.
    if (!content_) content_ = file_->readAllBuffer();
    return *content_;
}

std::optional<std::uint64_t> ContentProbe::declaredZipSize(std::string_view name) const {
    if (content_ || !file_) return std::nullopt;
    return zip::declaredSize(*file_, name);
}

OwnedBytes ContentProbe::takeContent() {
    content();
    OwnedBytes bytes = std::move(*content_);
    content_.reset();
    return bytes;
}

std::shared_ptr<const cfb::Container> ContentProbe::compoundFile() {
    if (!compound_) {
        // Compound files are read where they lie: only their tables and the streams asked for.
        if (file_) {
            compound_ = std::make_shared<cfb::Container>(path_, std::move(*file_));
            file_.reset();
        } else {
            compound_ = std::make_shared<cfb::Container>(path_, std::string(content().view()));
        }
    }
    return compound_;
}

void Document::write(const ByteSink&) {
    fail(path(), "this workbook's format cannot be stored inside another file");
}

std::span<const FormatRow> formatRows() {
    return kRows;
}

std::shared_ptr<Document> openDocument(const std::string& path, const OpenOptions& options) {
    InputFile file(path);
    const int mode = file.mode();
    ContentProbe probe(path, std::move(file));
    std::shared_ptr<Document> doc = openProbed(probe, options);
    doc->setSourceMode(mode);
    return doc;
}

std::shared_ptr<Document> openDocument(const std::string& path, std::string data,
                                       const OpenOptions& options) {
    ContentProbe probe(path, std::move(data));
    return openProbed(probe, options);
}

}  // namespace spreadsheet::detail
