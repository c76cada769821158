// The OpenDocument workbook: the notes of content.xml (or of the flat file), and the file written
// back with only that part changed. Every other zip entry, the stored "mimetype" first among
// them, is copied raw.
#include <optional>

#include "spreadsheet/container/zip/zip.h"
#include "spreadsheet/formats/odf/content.h"
#include "spreadsheet/formats/odf/odf.h"
#include "spreadsheet/io/bytes.h"
#include "spreadsheet/io/fileio.h"
#include "spreadsheet/text/encoding.h"
#include "spreadsheet/text/textdiff.h"

namespace spreadsheet::odf {
namespace {

constexpr std::string_view kContent = "content.xml";

std::string trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return std::string(s);
}

class OdfDocument final : public detail::Document {
  public:
    // A package: zip holds content.xml.
    OdfDocument(const std::string& path, std::unique_ptr<zip::ZipArchive> zip)
        : Document(path), zip_(std::move(zip)) {
        checkNotEncrypted();
        contentEntry_ = zip_->find(kContent);
        if (contentEntry_ < 0) detail::fail(path, {.part = "content.xml"}, "the part is missing");
        content_ = std::make_unique<ContentPart>(path, zip_->entries()[contentEntry_].name,
                                                 zip_->readBuffer(contentEntry_));
    }
    // A flat file: data is all of it.
    OdfDocument(const std::string& path, std::string data) : Document(path) {
        // Errors about the flat file name the file alone: it is one part.
        content_ = std::make_unique<ContentPart>(path, std::string(), std::move(data));
    }

    int sheetCount() const override { return static_cast<int>(content_->sheetCount()); }

    detail::SheetInfo sheet(int index) const override {
        check(index);
        return {content_->sheetName(static_cast<std::size_t>(index)), SheetKind::Worksheet};
    }

    const std::vector<detail::CommentPos>& comments(int index) override {
        check(index);
        return content_->positions(static_cast<std::size_t>(index));
    }

    std::string commentText(int sheet, std::size_t index) override {
        return std::string(textOf(sheet, index));
    }

    bool anyCommentText(int sheet, std::size_t index,
                        const std::function<bool(std::string_view)>& test) override {
        return test(textOf(sheet, index));
    }

    bool rewriteComment(int sheet, std::size_t index, const TextRewrite& rewrite) override {
        const std::string_view before = textOf(sheet, index);
        const TextEdits edits = rewrite(before);
        return content_->rewrite(static_cast<std::size_t>(sheet), index, edits);
    }

    void setCommentText(int sheet, std::size_t index, const std::string& text) override {
        const std::string before(textOf(sheet, index));
        content_->rewrite(static_cast<std::size_t>(sheet), index,
                          text::editsBetween(before, text::sanitizedUtf8(text)));
    }

    void saveAs(const std::string& target) override {
        if (!content_->changed()) {
            const std::string_view original = zip_ ? zip_->data() : content_->originalXml();
            detail::writeFileAtomically(
                target, path(), [&](const detail::ByteSink& sink) { sink(original); }, sourceMode());
            return;
        }
        thread_local std::string buffer;
        content_->render(buffer);  // read back and compared before anything is written
        if (!zip_) {
            detail::writeFileAtomically(
                target, path(), [&](const detail::ByteSink& sink) { sink(buffer); }, sourceMode());
            return;
        }
        auto content = [&](int entry) -> std::optional<zip::NewContent> {
            if (entry != contentEntry_) return std::nullopt;
            return zip::NewContent{buffer};
        };
        detail::writeFileAtomically(
            target, path(), [&](const detail::ByteSink& sink) { zip_->write(sink, content); }, sourceMode());
    }

  private:
    void check(int sheet) const {
        if (sheet < 0 || sheet >= sheetCount())
            detail::fail(path(), "there is no sheet number " + std::to_string(sheet + 1));
    }

    std::string_view textOf(int sheet, std::size_t index) {
        check(sheet);
        if (index >= content_->positions(static_cast<std::size_t>(sheet)).size()) {
            detail::fail(path(), "sheet " + std::to_string(sheet + 1) + " has no comment number " +
                                     std::to_string(index + 1));
        }
        return content_->text(static_cast<std::size_t>(sheet), index);
    }

    // A package whose manifest describes encryption holds its parts enciphered.
    void checkNotEncrypted() const {
        const int manifest = zip_->find("META-INF/manifest.xml");
        if (manifest < 0) return;
        const std::string xml = zip_->read(manifest);
        if (xml.find(":encryption-data") != std::string::npos ||
            xml.find("<encryption-data") != std::string::npos)
            detail::fail(path(), "the workbook is password-protected; remove the password and try again");
    }

    std::unique_ptr<zip::ZipArchive> zip_;
    int contentEntry_ = -1;
    std::unique_ptr<ContentPart> content_;
};

}  // namespace

std::string packageMediaType(std::string_view data) {
    // Local file header: signature, version, flags, method (offset 8), ..., compressed size (18),
    // name length (26), extra length (28), name (30).
    if (data.size() < 38 || data.substr(0, 4) != std::string_view("PK\x03\x04", 4)) return {};
    const std::uint16_t method = detail::u16(data, 8);
    const std::uint32_t size = detail::u32(data, 18);
    const std::uint16_t nameLength = detail::u16(data, 26);
    const std::uint16_t extraLength = detail::u16(data, 28);
    if (method != 0 || nameLength != 8 || data.substr(30, 8) != "mimetype" || size > 256) return {};
    const std::size_t at = 30u + nameLength + extraLength;
    if (at + size > data.size()) return {};
    return trimmed(data.substr(at, size));
}

bool isUnmarkedPackage(std::string_view data) {
    if (!packageMediaType(data).empty()) return false;
    bool content = false, described = false;
    for (std::string_view name : zip::entryNames(data)) {
        if (name == "[Content_Types].xml") return false;
        content = content || name == kContent;
        described = described || name == "META-INF/manifest.xml" || name == "mimetype";
    }
    return content && described;
}

namespace {

// The media-type attribute of the manifest's entry whose full path is "/": the package's own.
std::string manifestMediaType(std::string_view xml) {
    for (std::size_t at = xml.find("full-path=\"/\""); at != std::string_view::npos;
         at = xml.find("full-path=\"/\"", at + 1)) {
        const std::size_t open = xml.rfind('<', at);
        const std::size_t close = xml.find('>', at);
        if (open == std::string_view::npos || close == std::string_view::npos) break;
        const std::string_view tag = xml.substr(open, close - open);
        const std::size_t attr = tag.find("media-type=");
        if (attr == std::string_view::npos || attr + 12 > tag.size()) continue;
        const char quote = tag[attr + 11];
        const std::size_t end = tag.find(quote, attr + 12);
        if (end == std::string_view::npos) continue;
        return trimmed(tag.substr(attr + 12, end - attr - 12));
    }
    return {};
}

}  // namespace

std::shared_ptr<detail::Document> openUnmarkedPackage(const std::string& path, detail::OwnedBytes data) {
    auto archive = std::make_unique<zip::ZipArchive>(path, std::move(data));
    std::string type;
    if (const int entry = archive->find("mimetype"); entry >= 0 && archive->entries()[entry].size <= 256)
        type = trimmed(archive->read(entry));
    if (const int manifest = archive->find("META-INF/manifest.xml"); type.empty() && manifest >= 0)
        type = manifestMediaType(archive->read(manifest));
    if (!type.empty() && !isSpreadsheetType(type)) detail::fail(path, notASpreadsheet(type));
    return std::make_shared<OdfDocument>(path, std::move(archive));
}

std::string flatMediaType(std::string_view data) {
    std::string_view head = data.substr(0, 1 << 16);
    if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
    // The first start tag after the declaration, comments and processing instructions.
    std::size_t at = 0;
    while (true) {
        at = head.find('<', at);
        if (at == std::string_view::npos || at + 1 >= head.size()) return {};
        if (head[at + 1] == '?' || head[at + 1] == '!') {
            const std::string_view close = head[at + 1] == '?'            ? "?>"
                                           : head.substr(at, 4) == "<!--" ? "-->"
                                                                          : ">";
            at = head.find(close, at + 2);
            if (at == std::string_view::npos) return {};
            continue;
        }
        break;
    }
    const std::size_t end = head.find('>', at);
    if (end == std::string_view::npos) return {};
    const std::string_view tag = head.substr(at + 1, end - at - 1);
    std::size_t nameEnd = 0;
    while (nameEnd < tag.size() && tag[nameEnd] != ' ' && tag[nameEnd] != '\t' && tag[nameEnd] != '\r' &&
           tag[nameEnd] != '\n' && tag[nameEnd] != '/')
        ++nameEnd;
    const std::string_view name = tag.substr(0, nameEnd);
    if (name != "document" && !name.ends_with(":document")) return {};
    if (tag.find("urn:oasis:names:tc:opendocument:xmlns:office:1.0") == std::string_view::npos) return {};
    const std::size_t attr = tag.find(":mimetype=");
    if (attr == std::string_view::npos || attr + 11 >= tag.size()) return {};
    const char quote = tag[attr + 10];
    const std::size_t close = tag.find(quote, attr + 11);
    if (close == std::string_view::npos) return {};
    return trimmed(tag.substr(attr + 11, close - attr - 11));
}

bool isSpreadsheetType(std::string_view mediaType) {
    return mediaType == kSpreadsheetType ||
           mediaType == "application/vnd.oasis.opendocument.spreadsheet-template";
}

std::string notASpreadsheet(std::string_view mediaType) {
    static const std::pair<std::string_view, std::string_view> kinds[] = {
        {"text", "a text document"}, {"presentation", "a presentation"}, {"graphics", "a drawing"},
        {"chart", "a chart"},        {"formula", "a formula"},           {"image", "an image"},
        {"database", "a database"},
    };
    const std::string_view prefix = "application/vnd.oasis.opendocument.";
    std::string what = "a document of type \"" + std::string(mediaType) + "\"";
    if (mediaType.starts_with(prefix)) {
        std::string_view kind = mediaType.substr(prefix.size());
        kind = kind.substr(0, kind.find('-'));
        for (const auto& [name, text] : kinds) {
            if (kind == name) what = "an OpenDocument file holding " + std::string(text);
        }
    }
    return "not a workbook: the file is " + what + ", not a spreadsheet";
}

std::shared_ptr<detail::Document> openPackage(const std::string& path, detail::OwnedBytes data) {
    return std::make_shared<OdfDocument>(path, std::make_unique<zip::ZipArchive>(path, std::move(data)));
}

std::shared_ptr<detail::Document> openFlat(const std::string& path, std::string data) {
    return std::make_shared<OdfDocument>(path, std::move(data));
}

}  // namespace spreadsheet::odf
