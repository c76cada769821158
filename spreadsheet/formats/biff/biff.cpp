#include "spreadsheet/formats/biff/biff.h"

#include <openssl/crypto.h>

#include <cstring>
#include <optional>
#include <vector>

#include "spreadsheet/container/cfb/cfb.h"
#include "spreadsheet/crypto/biffcrypt.h"
#include "spreadsheet/document/passwords.h"
#include "spreadsheet/formats/biff/legacy.h"
#include "spreadsheet/formats/biff/records.h"
#include "spreadsheet/formats/biff/workbook.h"
#include "spreadsheet/io/bytes.h"
#include "spreadsheet/io/fileio.h"

namespace spreadsheet::biff {
namespace {

using cfb::CompoundFile;

// The position of the FilePass record when it follows the stream's first record (BOF), as in
// every encrypted workbook, or the WriteProtect record after it (a workbook with a password to
// modify too); BiffWorkbook::kNoFilePass otherwise.
std::uint32_t filePassPosition(std::string_view stream) {
    if (stream.size() < 8) return BiffWorkbook::kNoFilePass;
    std::size_t at = 4u + detail::u16(stream, 2);
    if (at + 4 <= stream.size() && detail::u16(stream, at) == records::kWriteProtect)
        at += 4u + detail::u16(stream, at + 2);
    if (at + 4 > stream.size() || detail::u16(stream, at) != records::kFilePass)
        return BiffWorkbook::kNoFilePass;
    if (at + 4 + detail::u16(stream, at + 2) > stream.size()) return BiffWorkbook::kNoFilePass;
    return static_cast<std::uint32_t>(at);
}

// Where Excel keeps the document properties of an RC4 CryptoAPI workbook when it enciphers them too.
constexpr const char* kPropertiesStream = "encryption";

class BiffDocument : public detail::Document {
  public:
    // Takes the Workbook stream of container, which must hold one. An encrypted stream asks
    // passwords for its password (none: it is refused as password-protected).
    BiffDocument(const std::string& path, std::shared_ptr<const cfb::Container> container,
                 PasswordSource* passwords)
        : Document(path),
          container_(std::move(container)),
          file_(container_->file()),
          workbook_(open(passwords)) {}

    ~BiffDocument() override {
        // The deciphered streams go with the workbook.
        if (encryption_) {
            const std::string_view plain = workbook_.stream();
            OPENSSL_cleanse(const_cast<char*>(plain.data()), plain.size());
        }
        if (plainProperties_) OPENSSL_cleanse(plainProperties_->data(), plainProperties_->size());
    }

    bool passwordProtected() const override { return encryption_ && !defaultPassword_; }

    int sheetCount() const override { return static_cast<int>(workbook_.sheets().size()); }

    detail::SheetInfo sheet(int index) const override {
        if (index < 0 || index >= sheetCount())
            detail::fail(path(), "there is no sheet number " + std::to_string(index + 1));
        return workbook_.sheets()[static_cast<std::size_t>(index)].info;
    }

    const std::vector<detail::CommentPos>& comments(int sheet) override {
        if (sheet < 0 || sheet >= sheetCount())
            detail::fail(path(), "there is no sheet number " + std::to_string(sheet + 1));
        return workbook_.sheets()[static_cast<std::size_t>(sheet)].comments;
    }

    std::string commentText(int sheet, std::size_t index) override {
        return workbook_.commentText(sheet, index);
    }

    std::vector<std::string> commentTexts(int sheet, std::size_t index) override {
        std::vector<std::string> texts(1);
        texts[0] = workbook_.commentTextView(sheet, index);
        return texts;
    }

    void setCommentText(int sheet, std::size_t index, const std::string& text) override {
        workbook_.setCommentText(sheet, index, text);
    }

    bool rewriteComment(int sheet, std::size_t index, const TextRewrite& rewrite) override {
        return workbook_.rewriteComment(sheet, index, rewrite(workbook_.commentTextView(sheet, index)));
    }

    std::vector<detail::GrownBox> fitNoteBoxes(notebox::NoteLayout& layout) override {
        return workbook_.fitNoteBoxes(layout);
    }

    void saveAs(const std::string& target) override {
        if (workbook_.changed()) {
            // A DSF record says a BIFF5 copy (the Book stream) is stored too; only the BIFF8 copy
            // could be changed, and the two would then disagree.
            if (workbook_.hasDualFormatCopy() && file_.findRootChild("Book") >= 0) {
                detail::fail(
                    path(),
                    "the workbook also holds an Excel 5.0/95 copy of itself (dual format); changing its "
                    "comments would make the two copies disagree, so it was not saved. Save it as .xls "
                    "(Excel 97-2003) or .xlsx and try again");
            }
            // The new stream is read from the old one and the new records while it is written;
            // the file goes out a few sectors at a time, so no second copy of either is made.
            const RewrittenStream stream = workbook_.rewritten();
            if (stream.changed() && encryption_) {
                saveEncrypted(target, stream);
                return;
            }
            if (stream.changed()) {
                detail::writeFileAtomically(
                    target, path(),
                    [&](const detail::ByteSink& sink) {
                        container_->checkUnchanged();
                        file_.writeWithStreamReplaced(
                            workbookEntry_, stream.size(),
                            [&](std::uint64_t from, std::size_t n, char* dest) {
                                stream.copy(from, n, dest);
                            },
                            sink);
                    },
                    sourceMode());
                return;
            }
        }
        detail::writeFileAtomically(
            target, path(),
            [&](const detail::ByteSink& sink) {
                container_->checkUnchanged();
                file_.copyAll(sink);
            },
            sourceMode());
    }

  private:
    // The new stream is made whole in memory and enciphered there, at its new positions, with a
    // new key. Document properties enciphered with the old key in the "encryption" stream are
    // enciphered anew with it, in the same save; they are deciphered at the first save, while the
    // key is still the file's, and kept for the next ones.
    void saveEncrypted(const std::string& target, const RewrittenStream& stream) {
        if (stream.size() > SIZE_MAX) detail::fail(path(), "the workbook is too large to encrypt");
        const std::size_t size = static_cast<std::size_t>(stream.size());
        detail::LargeBuffer out(size);
        const int propertiesEntry = file_.findRootChild(kPropertiesStream);
        const bool rekeyProperties =
            propertiesEntry >= 0 && file_.entry(propertiesEntry).type == 2 && encryption_->salted();
        if (rekeyProperties && !plainProperties_) {
            std::string plain = file_.readStream(propertiesEntry);
            try {
                encryption_->decryptProperties(plain.data(), plain.size(), kPropertiesStream);
            } catch (...) {
                OPENSSL_cleanse(plain.data(), plain.size());
                throw;
            }
            plainProperties_ = std::move(plain);
        }
        std::string properties = rekeyProperties ? *plainProperties_ : std::string();
        try {
            stream.copy(0, size, out.data());
            encryption_->encrypt(out.data(), size);
            if (rekeyProperties)
                encryption_->encryptProperties(properties.data(), properties.size(), kPropertiesStream);
        } catch (...) {
            OPENSSL_cleanse(out.data(), size);
            OPENSSL_cleanse(properties.data(), properties.size());
            throw;
        }
        std::vector<CompoundFile::Overwrite> overwrites;
        if (rekeyProperties) overwrites.push_back({propertiesEntry, properties});
        detail::writeFileAtomically(
            target, path(),
            [&](const detail::ByteSink& sink) {
                container_->checkUnchanged();
                file_.writeWithStreamReplaced(
                    workbookEntry_, size,
                    [&](std::uint64_t from, std::size_t n, char* dest) {
                        std::memcpy(dest, out.data() + from, n);
                    },
                    sink, overwrites);
            },
            sourceMode());
    }

    BiffWorkbook open(PasswordSource* passwords) {
        workbookEntry_ = file_.findRootChild("Workbook");
        if (workbookEntry_ < 0 || file_.entry(workbookEntry_).type != 2) {
            // Excel 5.0/95 kept its records in a stream called Book.
            if (const int book = file_.findRootChild("Book"); book >= 0 && file_.entry(book).type == 2) {
                const std::string older = olderFormatMessageFor(file_.readStream(book));
                detail::fail(path(), older.empty() ? olderFormatMessage("Excel 5.0/95", false) : older);
            }
            detail::fail(path(), "not a workbook: the compound file holds no Workbook stream");
        }
        // Most writers keep the stream's sectors in one run; it is then parsed where it lies.
        const std::string_view inPlace = file_.contiguousStream(workbookEntry_);
        if (!inPlace.empty() && filePassPosition(inPlace) == BiffWorkbook::kNoFilePass)
            return BiffWorkbook(path(), inPlace);
        detail::LargeBuffer stream;
        if (inPlace.empty()) {
            stream = file_.readStreamBuffer(workbookEntry_);
        } else {
            // An encrypted stream is deciphered in a copy of its own.
            stream = detail::LargeBuffer(inPlace.size());
            std::memcpy(stream.data(), inPlace.data(), inPlace.size());
        }
        const std::string_view view(stream.data(), stream.size());
        const std::uint32_t filePassAt = filePassPosition(view);
        if (filePassAt == BiffWorkbook::kNoFilePass) return BiffWorkbook(path(), view, std::move(stream));
        unlock(view.substr(filePassAt + 4, detail::u16(view, filePassAt + 2)), passwords);
        encryption_->decrypt(stream.data(), stream.size());
        return BiffWorkbook(path(), view, std::move(stream), filePassAt);
    }

    // Reads the FilePass record's data and finds the password that opens the workbook.
    // Excel's default password opens without asking, also when there is nobody to ask.
    void unlock(std::string_view filePass, PasswordSource* passwords) {
        if (!passwords) {
            try {
                encryption_ = crypto::BiffEncryption::parse(path(), filePass);
                defaultPassword_ = encryption_->unlock(kDefaultPassword);
            } catch (const Error&) {
                // Refused as protected, as every workbook that needs a password.
            }
            if (!defaultPassword_) detail::fail(path(), kPasswordMessage);
            return;
        }
        encryption_ = crypto::BiffEncryption::parse(path(), filePass);
        defaultPassword_ = encryption_->unlock(kDefaultPassword);
        if (defaultPassword_) return;
        detail::unlockWith(path(), *passwords,
                           [&](std::string_view password) { return encryption_->unlock(password); });
    }

    std::shared_ptr<const cfb::Container> container_;
    const CompoundFile& file_;
    int workbookEntry_ = -1;
    std::unique_ptr<crypto::BiffEncryption> encryption_;
    bool defaultPassword_ = false;                // opened with the password Excel uses for none
    std::optional<std::string> plainProperties_;  // the "encryption" stream deciphered, once saved
    BiffWorkbook workbook_;
};

}  // namespace

std::shared_ptr<detail::Document> openWorkbook(const std::string& path,
                                               std::shared_ptr<const cfb::Container> container,
                                               PasswordSource* passwords) {
    return std::make_shared<BiffDocument>(path, std::move(container), passwords);
}

}  // namespace spreadsheet::biff
