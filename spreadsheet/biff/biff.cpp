#include "spreadsheet/biff/biff.h"

#include <optional>

#include "spreadsheet/biff/cfb.h"
#include "spreadsheet/biff/legacy.h"
#include "spreadsheet/biff/workbook.h"
#include "spreadsheet/fileio.h"

namespace spreadsheet::biff {
namespace {

class BiffDocument : public detail::Document {
  public:
    BiffDocument(const std::string& path, std::string data)
        : Document(path), data_(std::move(data)), file_(path, data_), workbook_(open()) {}
    BiffDocument(const std::string& path, detail::InputFile input)
        : Document(path), input_(std::move(input)), file_(path, *input_), workbook_(open()) {}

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
            if (stream.changed()) {
                detail::writeFileAtomically(
                    target, detail::displayName(target),
                    [&](const detail::ByteSink& sink) {
                        if (input_) input_->checkUnchanged();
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
            target, detail::displayName(target),
            [&](const detail::ByteSink& sink) {
                if (input_) input_->checkUnchanged();
                file_.copyAll(sink);
            },
            sourceMode());
    }

  private:
    BiffWorkbook open() {
        if (file_.findRootChild("EncryptionInfo") >= 0 && file_.findRootChild("EncryptedPackage") >= 0) {
            detail::fail(path(), kPasswordMessage);
        }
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
        if (!inPlace.empty()) return BiffWorkbook(path(), inPlace);
        detail::LargeBuffer stream = file_.readStreamBuffer(workbookEntry_);
        const std::string_view view(stream.data(), stream.size());
        return BiffWorkbook(path(), view, std::move(stream));
    }

    std::string data_;                        // the file, when it was handed over in memory
    std::optional<detail::InputFile> input_;  // the file, when it is read where it lies
    CompoundFile file_;
    int workbookEntry_ = -1;
    BiffWorkbook workbook_;
};

}  // namespace

std::shared_ptr<detail::Document> openCompoundFile(const std::string& path, std::string data) {
    return std::make_shared<BiffDocument>(path, std::move(data));
}

std::shared_ptr<detail::Document> openCompoundFile(const std::string& path, detail::InputFile file) {
    return std::make_shared<BiffDocument>(path, std::move(file));
}

}  // namespace spreadsheet::biff
