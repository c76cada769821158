// Fuzz target: the whole cycle of one workbook in a run (open, find, rewrite, save), then the
// saved file read back. Built once per format (FUZZ_FORMAT_ZIP, FUZZ_FORMAT_CFB or FUZZ_FORMAT_ODF: an
// OpenDocument package or flat file): inputs of the
// other format are skipped so that each target spends its time on one reader and writer.
//
// Checked besides the sanitizers:
// - a save that succeeds writes a file the engine opens again, with the same comments at the same
//   cells and the texts as rewritten; an unchanged workbook comes out byte for byte as it came in;
// - a save that fails leaves neither the target nor a temporary file behind.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/fuzz_common.h"
#include "replace/commentreplace.h"
#include "spreadsheet/engine/registry.h"
#include "spreadsheet/formats/odf/odf.h"
#include "spreadsheet/io/fileio.h"

namespace {

#if defined(FUZZ_FORMAT_ODF)
const char* kName = "book.ods";
bool mine(const std::string& bytes) {
    return !spreadsheet::odf::packageMediaType(bytes).empty() || bytes.starts_with("<") ||
           bytes.starts_with("\xEF\xBB\xBF<");
}
#elif defined(FUZZ_FORMAT_ZIP)
const std::string kMagic("PK", 2);
const char* kName = "book.xlsx";
#else
const std::string kMagic("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
const char* kName = "book.xls";
#endif

// Find and replacement pairs that touch escapes, markup characters, surrogate pairs, line ends,
// growth, shrinking to nothing, and a change of the one-byte/two-byte text form.
struct Pair {
    const char* find;
    const char* replacement;
};
const Pair kPairs[] = {
    {"e", "\xE2\x82\xAC_x000D_<&>\"'"}, {"a", ""},         {" ", "\r\n\t"},
    {"o", "\xF0\x9F\x98\x80\xC3\xA9"},  {"_x", "_x005F_"}, {"t", nullptr},  // replaced by a long run of text
};

std::string folder() {
    static const std::string dir = [] {
        std::string base = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
        std::string d = base + "/vellumark-fuzz-" + std::to_string(::getpid());
        ::mkdir(d.c_str(), 0700);
        return d;
    }();
    static const bool cleanup = std::atexit([] { ::rmdir(dir.c_str()); }) == 0;
    (void)cleanup;
    return dir;
}

bool folderIsEmpty(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return true;
    bool empty = true;
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) empty = false;
    }
    ::closedir(d);
    return empty;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Reports : replace::ErrorReporter {
    void showErrorReport(const std::string&, int, const std::string&) override { any = true; }
    bool any = false;
};

// Two sets that undo each other (find -> a character no text holds -> find) give every comment
// back its text: nothing counts as changed, and the workbook is written byte for byte.
void undoingSets(const std::string& bytes, const std::string& find, const std::string& source,
                 const std::string& target) {
    const std::string marker = "\xEE\x80\x80";  // U+E000, for private use
    std::shared_ptr<spreadsheet::detail::Document> doc;
    bool fits = fuzzing::guarded([&] {
        doc = spreadsheet::detail::openDocument(source, bytes);
        for (const fuzzing::CommentText& c : fuzzing::readAll(*doc)) {
            if (c.text.find(marker) != std::string::npos) throw spreadsheet::Error("holds the marker");
        }
    });
    if (!fits) return;
    int changed = -1;
    Reports reports;
    bool saved = fuzzing::guarded([&] {
        auto app = spreadsheet::Application::create();
        spreadsheet::Workbook workbook(doc);
        const replace::SetList sets({{find, marker}, {marker, find}});
        changed = replace::ReplaceAllCommentsCombo(
            *app, workbook, sets, [] { return true; }, reports);
        workbook.saveAs(target);
    });
    const std::string written = readFile(target);
    ::unlink(target.c_str());
    if (!saved || reports.any) return;
    if (changed != 0) fuzzing::fault("sets that undo each other counted a change");
    if (written != bytes) fuzzing::fault("sets that undo each other did not leave the workbook as it was");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
#if defined(FUZZ_FORMAT_ODF)
    if (!mine(bytes)) return -1;  // the other targets' inputs
#else
    if (bytes.compare(0, kMagic.size(), kMagic) != 0) return -1;  // the other target's inputs
#endif
    const Pair& pair = kPairs[size % std::size(kPairs)];
    const std::string replacement = pair.replacement ? pair.replacement : std::string(9000, 'T');
    const std::string target = folder() + "/" + kName;
    const std::string source = folder() + "/source-" + kName;

    std::shared_ptr<spreadsheet::detail::Document> doc;
    if (!fuzzing::guarded(
            [&] { doc = spreadsheet::detail::openDocument(source, bytes, fuzzing::fixturePasswords()); }))
        return 0;

    int changed = 0;
    std::vector<fuzzing::CommentText> expected;
    bool saved = false;
    fuzzing::guarded([&] {
        auto app = spreadsheet::Application::create();
        spreadsheet::Workbook workbook(doc);
        changed = replace::ReplaceAllComments(*app, workbook, pair.find, replacement, [] { return false; });
        expected = fuzzing::readAll(*doc);
        workbook.saveAs(target);
        saved = true;
    });
    if (!saved) {
        if (!folderIsEmpty(folder())) fuzzing::fault("a failed save left a file behind");
        return 0;
    }

    const std::string written = readFile(target);
    ::unlink(target.c_str());
    if (!folderIsEmpty(folder())) fuzzing::fault("the save left a temporary file behind");
    if (changed == 0 && written != bytes)
        fuzzing::fault("an unchanged workbook was not written byte for byte");

    std::vector<fuzzing::CommentText> again;
    std::string error;
    bool reopened = fuzzing::guarded(
        [&] {
            auto back = spreadsheet::detail::openDocument(target, written, fuzzing::fixturePasswords());
            again = fuzzing::readAll(*back);
        },
        &error);
    if (!reopened) fuzzing::fault("the saved workbook does not open again: " + error);
    if (again.size() != expected.size())
        fuzzing::fault("the saved workbook has a different number of comments");
    for (std::size_t i = 0; i < again.size(); ++i) {
        const auto& a = expected[i];
        const auto& b = again[i];
        if (a.sheet != b.sheet || a.row != b.row || a.column != b.column)
            fuzzing::fault("a comment moved in the saved workbook");
        if (a.text != b.text) fuzzing::fault("a comment text differs in the saved workbook");
    }
    undoingSets(bytes, pair.find, source, target);
    return 0;
}
