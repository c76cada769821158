/*
 * Opens a password-protected zip-family workbook stored in a compound file and wraps it so that
 * saving encrypts it again. openEncryptedPackage checks the two streams and parses EncryptionInfo
 * into a PackageEncryption. It unlocks that with the default password or with passwords from the
 * source, decrypts EncryptedPackage, and hands the zip bytes to the opener. The returned
 * EncryptedPackageDocument passes reads and edits to that inner document. It keeps the container
 * and the unlocked encryption for saveAs, which copies the original file when nothing changed, or
 * otherwise encrypts the rewritten package and replaces only the two streams.
 */
#include "spreadsheet/crypto/encryptedpackage.h"

#include "spreadsheet/crypto/packagecrypt.h"
#include "spreadsheet/crypto/primitives.h"
#include "spreadsheet/document/passwords.h"
#include "spreadsheet/io/bytes.h"
#include "spreadsheet/io/fileio.h"

namespace spreadsheet::crypto {

namespace {

// Everything but saving goes to the package inside.
class EncryptedPackageDocument final : public detail::Document {
  public:
    // The container stays shared so that saveAs can read the original compound file long after
    // opening. The encryption must already be unlocked, because saveAs calls encrypt with its
    // remembered password.
    EncryptedPackageDocument(const std::string& path, std::shared_ptr<const cfb::Container> container,
                             std::unique_ptr<PackageEncryption> encryption, std::shared_ptr<Document> package)
        : Document(path),
          container_(std::move(container)),
          encryption_(std::move(encryption)),
          package_(std::move(package)) {}

    int sheetCount() const override { return package_->sheetCount(); }
    detail::SheetInfo sheet(int index) const override { return package_->sheet(index); }
    const std::vector<detail::CommentPos>& comments(int sheet) override { return package_->comments(sheet); }
    std::string commentText(int sheet, std::size_t index) override {
        return package_->commentText(sheet, index);
    }
    void setCommentText(int sheet, std::size_t index, const std::string& text) override {
        package_->setCommentText(sheet, index, text);
    }
    std::vector<std::string> commentTexts(int sheet, std::size_t index) override {
        return package_->commentTexts(sheet, index);
    }
    bool anyCommentText(int sheet, std::size_t index,
                        const std::function<bool(std::string_view)>& test) override {
        return package_->anyCommentText(sheet, index, test);
    }
    bool rewriteComment(int sheet, std::size_t index, const TextRewrite& rewrite) override {
        return package_->rewriteComment(sheet, index, rewrite);
    }
    std::vector<std::string> warnings() const override { return package_->warnings(); }
    std::vector<Error> warningErrors() const override { return package_->warningErrors(); }
    std::vector<detail::GrownBox> fitNoteBoxes(notebox::NoteLayout& layout) override {
        return package_->fitNoteBoxes(layout);
    }
    // Unconditionally true, even when the default password opened the file without asking anyone.
    bool passwordProtected() const override { return true; }

    void saveAs(const std::string& target) override {
        const cfb::CompoundFile& file = container_->file();
        if (!package_->changed()) {
            // Nothing to encrypt anew: the file as it was, byte for byte.
            detail::writeFileAtomically(
                target, path(),
                [&](const detail::ByteSink& sink) {
                    // Called inside the writer, immediately before the container's bytes are read,
                    // as the other branch also does before it builds on the file.
                    container_->checkUnchanged();
                    file.copyAll(sink);
                },
                sourceMode());
            return;
        }
        std::string package;
        // The package is gathered into one string because encrypt needs its whole length for the
        // size prefix and the padding.
        package_->write([&](std::string_view piece) { package.append(piece); });
        std::string info, encrypted;
        // Both streams come back new: a fresh EncryptionInfo with new salts, and a fresh
        // EncryptedPackage.
        encryption_->encrypt(package, info, encrypted);
        container_->checkUnchanged();
        // Only the two streams change; every other stream and storage stays as it was.
        const std::string withPackage =
            file.withStreamReplaced(file.findRootChild("EncryptedPackage"), encrypted);
        // withStreamReplaced yields the bytes of a whole file, so they are parsed again to find
        // EncryptionInfo in the intermediate file before the second replacement.
        const cfb::CompoundFile step(path(), withPackage);
        const std::string result = step.withStreamReplaced(step.findRootChild("EncryptionInfo"), info);
        detail::writeFileAtomically(
            target, path(), [&](const detail::ByteSink& sink) { sink(result); }, sourceMode());
    }

  private:
    std::shared_ptr<const cfb::Container> container_;
    std::unique_ptr<PackageEncryption> encryption_;
    std::shared_ptr<Document> package_;
};

}  // namespace

// Default password first, then the password source. The source is needed only when the default
// fails or parsing throws.
std::shared_ptr<detail::Document> openEncryptedPackage(const std::string& path,
                                                       std::shared_ptr<const cfb::Container> container,
                                                       PasswordSource* passwords,
                                                       const PackageOpener& openPackage) {
    const cfb::CompoundFile& file = container->file();
    const int infoEntry = file.findRootChild("EncryptionInfo");
    const int packageEntry = file.findRootChild("EncryptedPackage");
    // Both entries must have type 2, the value this check treats as a stream, before their sizes
    // are trusted or their data is read.
    if (file.entry(infoEntry).type != 2 || file.entry(packageEntry).type != 2) {
        detail::fail(path, "EncryptionInfo and EncryptedPackage must be streams");
    }
    // The description is small; anything beyond a megabyte is not one.
    if (file.entry(infoEntry).size > (1u << 20))
        detail::fail(path, {.part = "EncryptionInfo"}, "the stream is too large");
    std::unique_ptr<PackageEncryption> encryption;
    bool opened = false;
    try {
        // parse errors (unsupported or damaged encryption) and unlock errors both land in the
        // catch below.
        encryption = PackageEncryption::parse(path, file.readStream(infoEntry));
        opened = encryption->unlock(kDefaultPassword);
    } catch (const Error&) {
        // With nobody to ask, refused as protected like every workbook that needs a password.
        if (!passwords) detail::fail(path, kPasswordMessage);
        // With a password source at hand, the original error is rethrown so that the real cause is
        // reported rather than the password message.
        throw;
    }
    if (!opened) {
        if (!passwords) detail::fail(path, kPasswordMessage);
        // Each candidate password from the source is tried through unlock. unlockWith decides when
        // to stop and what to throw.
        detail::unlockWith(path, *passwords,
                           [&](std::string_view password) { return encryption->unlock(password); });
    }
    // The stream is read along its sector chain, which can hold fewer bytes than the directory
    // entry declares.
    std::string stream = file.readChainedStream(packageEntry);
    if (stream.size() < file.entry(packageEntry).size && stream.size() >= 8) {
        // Declared longer than its sector chain: what the package needs, its stated size padded
        // to whole cipher blocks, may still all be there (the rest is judged as a short stream).
        const std::uint64_t needed = 8 + (detail::u64(stream, 0) + 15) / 16 * 16;
        if (needed <= stream.size()) stream.resize(static_cast<std::size_t>(needed));
    }
    std::string package = encryption->decrypt(stream);
    // The package must start with a zip local file header or, for an empty archive, an
    // end-of-central-directory record. Damaged data that decrypts to anything else stops here.
    if (package.substr(0, 4) != std::string_view("PK\x03\x04", 4) &&
        package.substr(0, 4) != std::string_view("PK\x05\x06", 4)) {
        detail::fail(path, "the decrypted package is not a zip package (the file is damaged)");
    }
    // The opener picks the workbook format from the package bytes; the inner document owns them
    // from here on.
    std::shared_ptr<detail::Document> inner = openPackage(path, std::move(package));
    return std::make_shared<EncryptedPackageDocument>(path, std::move(container), std::move(encryption),
                                                      std::move(inner));
}

}  // namespace spreadsheet::crypto
