// The one table of the workbook formats the engine reads: how each is recognised by content, the
// file name extensions folder searches take, whether it can be password-protected, and how it is
// opened. openDocument, the extension list, the window's file filter and the command line's
// folder search all read it; adding a format adds a row here (see docs/ARCHITECTURE.md).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "spreadsheet/container/cfb/cfb.h"
#include "spreadsheet/document/document.h"
#include "spreadsheet/io/fileio.h"

namespace spreadsheet::detail {

// What a row looks at to recognise a file: its first bytes, and, read only when a row asks, the
// whole content or the compound file it holds. A file is read where it lies until a row needs it
// whole.
class ContentProbe {
  public:
    ContentProbe(std::string path, InputFile file);
    ContentProbe(std::string path, std::string data);

    const std::string& path() const { return path_; }
    // The first bytes (up to 512), as a row's signature test needs.
    std::string_view head() const { return head_; }
    bool startsWith(std::string_view signature) const {
        return head_.substr(0, signature.size()) == signature;
    }
    // The whole content, read on first use (into a buffer that is not cleared first).
    const OwnedBytes& content();
    OwnedBytes takeContent();
    // The compound file the content is, parsed on first use (read where it lies when it came from
    // a file). Throws Error when it is damaged.
    std::shared_ptr<const cfb::Container> compoundFile();
    // The size a zip file's directory declares for the entry named name, read before the file
    // is (see zip::declaredSize); none once the content is read, or when not declared.
    std::optional<std::uint64_t> declaredZipSize(std::string_view name) const;

  private:
    std::string path_;
    std::optional<InputFile> file_;
    std::optional<OwnedBytes> content_;
    std::string head_;
    std::shared_ptr<const cfb::Container> compound_;
};

struct FormatRow {
    std::string_view name;  // "Excel 97-2003 workbook (BIFF8)"
    // Lower case, without the dot; the extensions folder searches take for this format.
    std::span<const std::string_view> extensions;
    // Whether a workbook of this format can be protected by a password to open.
    bool canBeEncrypted;
    // Whether the content is this format's. Rows are tried in table order; the first that
    // recognises a file opens it.
    bool (*recognises)(ContentProbe& probe);
    std::shared_ptr<Document> (*open)(ContentProbe& probe, const OpenOptions& options);
};

// Every format, in the order their tests are tried.
std::span<const FormatRow> formatRows();

// Opens the workbook at path, recognising its format by content.
std::shared_ptr<Document> openDocument(const std::string& path, const OpenOptions& options = {});
// The same for content already read: path names the workbook in errors and is where it came from.
std::shared_ptr<Document> openDocument(const std::string& path, std::string data,
                                       const OpenOptions& options = {});

}  // namespace spreadsheet::detail
