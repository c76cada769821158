// The zip-and-XML workbook: follows the package relationships from the root to the workbook,
// its sheets and their comments parts, and writes the package back with only the changed
// comments parts replaced.
#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>

#include "spreadsheet/container/zip/zip.h"
#include "spreadsheet/formats/ooxml/comments.h"
#include "spreadsheet/formats/ooxml/notefonts.h"
#include "spreadsheet/formats/ooxml/notes.h"
#include "spreadsheet/formats/ooxml/ooxml.h"
#include "spreadsheet/formats/ooxml/threaded.h"
#include "spreadsheet/io/fileio.h"
#include "spreadsheet/io/helperthread.h"
#include "spreadsheet/notebox/vmlboxes.h"
#include "spreadsheet/text/ascii.h"
#include "spreadsheet/text/cellref.h"
#include "spreadsheet/text/encoding.h"
#include "spreadsheet/text/textdiff.h"
#include "spreadsheet/xml/xml.h"

namespace spreadsheet::ooxml {

using zip::DeflatedPart;
using zip::deflatePart;
using zip::inflatePart;
using zip::NewContent;
using zip::ZipArchive;
namespace {

struct Relationship {
    std::string type;    // last segment of the type URI
    std::string target;  // resolved part name
};

bool endsWithNoCase(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && text::asciiLowered(s.substr(s.size() - suffix.size())) == suffix;
}

std::string folderOf(std::string_view part) {
    std::size_t slash = part.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// "xl/_rels/workbook.xml.rels" for "xl/workbook.xml".
std::string relsPartOf(std::string_view part) {
    std::size_t slash = part.rfind('/');
    std::string_view name = slash == std::string_view::npos ? part : part.substr(slash + 1);
    return folderOf(part) + "_rels/" + std::string(name) + ".rels";
}

// A relationship target resolved against the folder of its source part, as a zip entry name
// without a leading slash. A ".." at the package root stays at the root, as URI resolution
// removes dot segments.
std::string resolveTarget(std::string_view source, std::string_view target) {
    std::string t(target);
    std::replace(t.begin(), t.end(), '\\', '/');
    if (std::size_t hash = t.find('#'); hash != std::string::npos) t.erase(hash);
    std::string path = !t.empty() && t[0] == '/' ? t.substr(1) : folderOf(source) + t;
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        std::string seg = path.substr(start, slash - start);
        start = slash + 1;
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
            if (!segments.empty()) segments.pop_back();
            continue;
        }
        segments.push_back(std::move(seg));
    }
    std::string out;
    for (const std::string& seg : segments) {
        if (!out.empty()) out.push_back('/');
        out += seg;
    }
    return out;
}

std::string percentDecoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && text::hexValue(s[i + 1]) >= 0 &&
            text::hexValue(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(text::hexValue(s[i + 1]) * 16 + text::hexValue(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// The package parts read only to be parsed (relationships, content types, the workbook part)
// and the rendered comments parts pass through one buffer per thread, which keeps its capacity
// from workbook to workbook up to kKeptBufferSize.
constexpr std::size_t kKeptBufferSize = std::size_t(64) << 20;
std::string& scratchBuffer() {
    thread_local std::string buffer;
    return buffer;
}

class Package final : public detail::Document {
  public:
    Package(const std::string& path, detail::OwnedBytes data, const detail::BinaryPartReaders* binaryReaders)
        : Document(path), zip_(path, std::move(data)), binaryReaders_(binaryReaders) {
        load();
    }

    int sheetCount() const override { return static_cast<int>(sheets_.size()); }

    detail::SheetInfo sheet(int index) const override { return sheetAt(index).info; }

    const std::vector<detail::CommentPos>& comments(int index) override {
        return commentsOf(index).positions;
    }

    std::string commentText(int sheet, std::size_t index) override {
        const Entry e = entryAt(sheet, index);
        SheetEntry& s = sheets_[static_cast<std::size_t>(sheet)];
        if (!e.thread) return s.comments->text(e.index);
        std::string joined;
        for (const std::string& t : s.threads->texts(e.index)) {
            if (!joined.empty()) joined.push_back('\n');
            joined += t;
        }
        return joined;
    }

    std::vector<std::string> commentTexts(int sheet, std::size_t index) override {
        const Entry e = entryAt(sheet, index);
        SheetEntry& s = sheets_[static_cast<std::size_t>(sheet)];
        if (!e.thread) return {s.comments->text(e.index)};
        return s.threads->texts(e.index);
    }

    bool anyCommentText(int sheet, std::size_t index,
                        const std::function<bool(std::string_view)>& test) override {
        const Entry e = entryAt(sheet, index);
        SheetEntry& s = sheets_[static_cast<std::size_t>(sheet)];
        if (!e.thread) return s.comments->withText(e.index, test);
        for (const std::string& t : s.threads->texts(e.index)) {
            if (test(t)) return true;
        }
        return false;
    }

    void setCommentText(int sheet, std::size_t index, const std::string& text) override {
        const Entry e = entryAt(sheet, index);
        SheetEntry& s = sheets_[static_cast<std::size_t>(sheet)];
        if (!e.thread) {
            s.comments->setText(e.index, text);
            changedNotes_.insert({sheet, e.index});
            settleNote(s, sheet, e.index);
            return;
        }
        // A thread's texts joined by line feeds: each change must fall inside one of its texts.
        const std::vector<std::string> texts = s.threads->texts(e.index);
        const TextEdits edits = text::editsBetween(commentText(sheet, index), text::sanitizedUtf8(text));
        std::vector<TextEdits> perText(texts.size());
        std::size_t begin = 0, k = 0;
        for (const TextEdit& edit : edits) {
            while (k < texts.size() && edit.offset > begin + texts[k].size()) begin += texts[k++].size() + 1;
            if (k >= texts.size() || edit.offset + edit.length > begin + texts[k].size())
                fail("a threaded comment's first comment and replies are changed one by one");
            perText[k].push_back({edit.offset - begin, edit.length, edit.text});
        }
        rewriteThread(sheet, e, [&, n = std::size_t(0)](std::string_view) mutable { return perText[n++]; });
    }

    bool rewriteComment(int sheet, std::size_t index, const TextRewrite& rewrite) override {
        const Entry e = entryAt(sheet, index);
        if (!e.thread) {
            SheetEntry& s = sheets_[static_cast<std::size_t>(sheet)];
            if (!s.comments->rewrite(e.index, rewrite)) return false;
            changedNotes_.insert({sheet, e.index});
            settleNote(s, sheet, e.index);
            return true;
        }
        return rewriteThread(sheet, e, rewrite);
    }

    std::vector<std::string> warnings() const override {
        std::vector<std::string> texts;
        for (const Error& w : warningErrors()) texts.push_back(w.what());
        return texts;
    }
    std::vector<Error> warningErrors() const override {
        std::vector<Error> out;
        for (const auto& [thread, warning] : threadWarnings_) out.push_back(warning);
        out.insert(out.end(), warnings_.begin(), warnings_.end());
        return out;
    }

    bool changed() const override {
        finishParking();
        if (!parked_.empty() || !grownDrawings_.empty()) return true;
        // The sheet in memory has not been parked yet.
        for (const auto& entry : parts_) {
            if (entry.second->changed()) return true;
        }
        for (const auto& entry : threadParts_) {
            if (entry.second->changed()) return true;
        }
        return false;
    }

    std::vector<detail::GrownBox> fitNoteBoxes(notebox::NoteLayout& layout) override {
        // A binary workbook's sheets (the rows and columns the boxes are measured on) are record
        // streams: its note boxes stay as they are.
        if (binary_) return {};
        std::map<int, std::vector<std::size_t>> bySheet;
        for (const auto& [sheet, note] : changedNotes_) bySheet[sheet].push_back(note);
        std::vector<detail::GrownBox> grown;
        finishParking();
        for (const auto& [sheet, notes] : bySheet) {
            const SheetEntry& s = commentsOf(sheet);  // its parts back in memory
            const auto fonts = noteFonts(s.comments->original());
            std::vector<notebox::NoteToFit> wanted;
            for (std::size_t n : notes) {
                const detail::CommentPos pos = s.comments->positions()[n];
                // A package's cell references fit in 32 bits (see text::parseCellReference).
                notebox::NoteToFit note{static_cast<std::uint32_t>(pos.row - 1),
                                        static_cast<std::uint32_t>(pos.column - 1),
                                        s.comments->text(n),
                                        {}};
                if (auto f = fonts.find({pos.row, pos.column}); f != fonts.end()) note.font = f->second;
                wanted.push_back(std::move(note));
            }
            // The note shapes are in the sheet's legacy drawing; a second one, for header and
            // footer pictures, holds no notes and stays as it is.
            const int relsEntry = entryOf(relsPartOf(s.part));
            if (relsEntry < 0) continue;
            std::optional<notebox::SheetGrid> grid;
            for (const auto& [id, rel] : readRels(relsPartOf(s.part), relsEntry, s.part)) {
                if (rel.type != "vmlDrawing") continue;
                const int entry = entryOf(rel.target);
                if (entry < 0 || grownDrawings_.count(entry) > 0) continue;
                if (!grid) grid = notebox::readWorksheetGrid(zip_.read(entryOf(s.part)));
                const notebox::VmlFit fit = notebox::fitNoteBoxes(zip_.read(entry), *grid, wanted, layout);
                if (!fit.problem.empty()) {
                    warnings_.emplace_back(detail::displayName(path()),
                                           ErrorPlace{.part = zip_.entries()[entry].name},
                                           "the note boxes were left as they were (" + fit.problem + ")");
                }
                for (const notebox::GrownBox& box : fit.grown) {
                    grown.push_back({sheet,
                                     {box.row + 1, box.column + 1},
                                     box.before.widthPt,
                                     box.before.heightPt,
                                     box.after.widthPt,
                                     box.after.heightPt});
                }
                if (!fit.xml.empty()) grownDrawings_.emplace(entry, fit.xml);
            }
        }
        std::stable_sort(grown.begin(), grown.end(),
                         [](const detail::GrownBox& a, const detail::GrownBox& b) {
                             return std::tie(a.sheet, a.pos.row, a.pos.column) <
                                    std::tie(b.sheet, b.pos.row, b.pos.column);
                         });
        return grown;
    }

    void saveAs(const std::string& target) override {
        // A part that cannot be rendered fails the save before a temporary file is made.
        settleParts();
        detail::writeFileAtomically(
            target, path(), [&](const detail::ByteSink& sink) { write(sink); }, sourceMode());
    }

    void write(const detail::ByteSink& sink) override {
        settleParts();
        if (parked_.empty() && grownDrawings_.empty()) {
            sink(zip_.data());
            return;
        }
        auto content = [&](int entry) -> std::optional<NewContent> {
            if (auto grown = grownDrawings_.find(entry); grown != grownDrawings_.end())
                return NewContent{grown->second};
            auto it = parked_.find(entry);
            if (it == parked_.end()) return std::nullopt;
            return it->second.deflated.content();
        };
        zip_.write(sink, content);
    }

  private:
    // Every changed part is in parked_ once the sheet in memory is parked too; a part that could
    // not be rendered fails the save.
    void settleParts() {
        parkLiveSheet();
        for (const auto& [entry, p] : parked_) {
            if (p.error) std::rethrow_exception(p.error);
        }
    }

    // One comment of a sheet: a note of its comments part, or a thread of its threaded
    // comments part (with the note that stands in for it in older programs, if any).
    struct Entry {
        bool thread = false;
        std::size_t index = 0;
        std::size_t placeholder = SIZE_MAX;
    };
    struct SheetEntry {
        detail::SheetInfo info;
        std::string part;
        bool loaded = false;
        // The zip entries of the parts this sheet owns, -1 for none; the parts themselves are
        // in memory only while the sheet is the one in use.
        int commentsEntry = -1, threadsEntry = -1;
        std::vector<bool> notesRewritten, threadsRewritten;  // changed at least once
        NotesPart* comments = nullptr;
        ThreadedCommentsPart* threads = nullptr;
        std::vector<Entry> entries;  // in the order of positions
        std::vector<detail::CommentPos> positions;
    };

    [[noreturn]] void fail(const std::string& what) const { detail::fail(path(), what); }
    [[noreturn]] void failIn(const std::string& part, const std::string& what) const {
        detail::fail(path(), {.part = part}, what);
    }

    const SheetEntry& sheetAt(int index) const {
        if (index < 0 || index >= sheetCount()) fail("there is no sheet number " + std::to_string(index + 1));
        return sheets_[static_cast<std::size_t>(index)];
    }

    int entryOf(const std::string& part) const {
        int entry = zip_.find(part);
        if (entry < 0 && part.find('%') != std::string::npos) entry = zip_.find(percentDecoded(part));
        return entry;
    }

    // The content of a part that a relationship names; a missing part is an error. A copy of
    // its own, not the scratch buffer, which the next read overwrites.
    std::string readNamed(const std::string& part, const std::string& namedBy) const {
        int entry = entryOf(part);
        if (entry < 0) failIn(part, "the part is missing (named by " + namedBy + ")");
        std::string xml;
        zip_.read(entry, xml);
        return xml;
    }

    // The relationships of a rels part in document order, as (id, relationship).
    std::vector<std::pair<std::string, Relationship>> readRels(const std::string& relsPart, int entry,
                                                               const std::string& source) const {
        std::string& xml = scratchBuffer();
        zip_.read(entry, xml);
        pugi::xml_document doc;
        xml::loadXml(doc, xml, path(), relsPart);
        std::vector<std::pair<std::string, Relationship>> rels;
        for (pugi::xml_node rel : doc.document_element().children()) {
            if (xml::localName(rel.name()) != "Relationship") continue;
            if (text::asciiLowered(rel.attribute("TargetMode").value()) == "external") continue;
            std::string target = resolveTarget(source, rel.attribute("Target").value());
            if (target.empty()) continue;
            rels.emplace_back(
                rel.attribute("Id").value(),
                Relationship{std::string(xml::lastSegment(rel.attribute("Type").value())), target});
        }
        return rels;
    }

    // The main part's content type from [Content_Types].xml, empty when not declared.
    std::string contentTypeOf(const std::string& part) const {
        int entry = zip_.find("[Content_Types].xml");
        if (entry < 0) return {};
        std::string& xml = scratchBuffer();
        zip_.read(entry, xml);
        pugi::xml_document doc;
        xml::loadXml(doc, xml, path(), "[Content_Types].xml");
        const std::string want = text::asciiLowered(part);
        const std::string extension = text::asciiLowered(part.substr(part.rfind('.') + 1));
        std::string byDefault;
        for (pugi::xml_node n : doc.document_element().children()) {
            std::string_view kind = xml::localName(n.name());
            if (kind == "Override") {
                std::string name = text::asciiLowered(n.attribute("PartName").value());
                std::replace(name.begin(), name.end(), '\\', '/');
                if (!name.empty() && name[0] == '/') name.erase(0, 1);
                if (name == want) return n.attribute("ContentType").value();
            } else if (kind == "Default" &&
                       text::asciiLowered(n.attribute("Extension").value()) == extension) {
                byDefault = n.attribute("ContentType").value();
            }
        }
        return byDefault;
    }

    void load() {
        // The root relationships name the workbook part.
        std::string workbook;
        int rootRels = zip_.find("_rels/.rels");
        if (rootRels >= 0) {
            for (const auto& [id, rel] : readRels("_rels/.rels", rootRels, "")) {
                if (rel.type == "officeDocument" && workbook.empty()) workbook = rel.target;
            }
            if (workbook.empty()) fail("not a workbook: the package names no main document");
        } else if (zip_.find("xl/workbook.bin") >= 0) {
            workbook = "xl/workbook.bin";
        } else if (zip_.find("xl/workbook.xml") >= 0) {
            workbook = "xl/workbook.xml";
        } else if (zip_.find("content.xml") >= 0 && zip_.find("META-INF/manifest.xml") >= 0) {
            // OpenDocument is recognised by its first entry, "mimetype", stored.
            fail(
                "an OpenDocument package whose \"mimetype\" entry is missing or not the first one cannot be "
                "read; save it again in the program that made it");
        } else {
            fail("not a workbook: the zip archive is not a workbook package");
        }
        const std::string type = text::asciiLowered(contentTypeOf(workbook));
        binary_ = endsWithNoCase(workbook, ".bin") || type.find("binary") != std::string::npos;
        if (type.find("wordprocessingml") != std::string::npos) {
            fail("not a workbook: the package holds a text document");
        }
        if (type.find("presentationml") != std::string::npos) {
            fail("not a workbook: the package holds a presentation");
        }
        // The sheets in tab order, as (name, relationship id).
        std::vector<std::pair<std::string, std::string>> named;
        bool sheetsListed = false;  // the workbook lists sheets, so its relationships must be there
        const std::string content = readNamed(workbook, "_rels/.rels");
        if (binary_) {
            if (!binaryReaders_) fail("a binary workbook package cannot be read here");
            for (detail::ListedSheet& b : binaryReaders_->sheets(path(), workbook, content))
                named.emplace_back(std::move(b.name), std::move(b.relationship));
            sheetsListed = !named.empty();
        } else {
            pugi::xml_document doc;
            xml::loadXml(doc, content, path(), workbook);
            pugi::xml_node root = doc.document_element();
            if (xml::localName(root.name()) != "workbook") {
                fail("not a workbook: the main part " + workbook + " holds <" + root.name() + ">");
            }
            pugi::xml_node sheetsNode;
            for (pugi::xml_node n : root.children()) {
                if (xml::localName(n.name()) == "sheets") sheetsNode = n;
            }
            sheetsListed = sheetsNode && sheetsNode.first_child();
            for (pugi::xml_node n : sheetsNode.children()) {
                if (xml::localName(n.name()) != "sheet") continue;
                named.emplace_back(n.attribute("name").value(), xml::attributeByLocalName(n, "id").value());
            }
        }
        workbook_ = workbook;

        const std::string relsPart = relsPartOf(workbook);
        std::unordered_map<std::string, Relationship> rels;
        if (sheetsListed) {
            int entry = zip_.find(relsPart);
            if (entry < 0) failIn(relsPart, "the part is missing (the workbook's sheets are named there)");
            for (auto& [id, rel] : readRels(relsPart, entry, workbook)) rels.emplace(id, std::move(rel));
        }
        for (auto& [name, id] : named) {
            SheetEntry s;
            s.info.name = std::move(name);
            // Macro modules of old programs stay in the list, very hidden, without a
            // relationship: there is no part to look at, and readers pass over them.
            if (id.empty()) continue;
            auto it = rels.find(id);
            if (it == rels.end()) {
                failIn(workbook, "sheet \"" + s.info.name + "\" names relationship \"" + id + "\", which " +
                                     relsPart + " does not hold");
            }
            const std::string& kind = it->second.type;
            if (kind == "chartsheet")
                s.info.kind = SheetKind::ChartSheet;
            else if (kind == "dialogsheet")
                s.info.kind = SheetKind::DialogSheet;
            else if (kind == "xlMacrosheet" || kind == "xlIntlMacrosheet" || kind == "macrosheet")
                s.info.kind = SheetKind::MacroSheet;
            s.part = it->second.target;
            if (text::asciiLowered(s.part) == text::asciiLowered(workbook)) {
                failIn(relsPart,
                       "relationship loop: sheet \"" + s.info.name + "\" points back at the workbook");
            }
            if (entryOf(s.part) < 0) failIn(s.part, "the part is missing (named by " + relsPart + ")");
            sheets_.push_back(std::move(s));
        }
    }

    // The comments of a sheet, loaded on first use. A part that several sheets name belongs to
    // the first of them to be loaded, so that its notes are rewritten once.
    SheetEntry& commentsOf(int index) {
        sheetAt(index);
        SheetEntry& s = sheets_[static_cast<std::size_t>(index)];
        if (live_ != index) {
            parkLiveSheet(true);
            live_ = index;
        }
        if (s.loaded) {
            bringBack(s);
            return s;
        }
        s.loaded = true;
        if (s.info.kind == SheetKind::ChartSheet) return s;
        const std::string relsPart = relsPartOf(s.part);
        const int relsEntry = entryOf(relsPart);
        if (relsEntry < 0) return s;
        const auto [target, threadsTarget] = commentTargets(s, relsPart, relsEntry);
        auto entryFor = [&](const std::string& part) {
            const int entry = commentEntry(s, part);
            if (entry == kLoop)
                failIn(relsPart, "relationship loop: the comments relationship names " + part);
            if (entry < 0) failIn(part, "the part is missing (named by " + relsPart + ")");
            return entry;
        };
        if (!target.empty()) {
            const int entry = entryFor(target);
            if (claimed_.insert(entry).second) s.commentsEntry = entry;
        }
        if (!threadsTarget.empty()) {
            const int entry = entryFor(threadsTarget);
            if (claimed_.insert(entry).second) s.threadsEntry = entry;
        }
        bringBack(s);
        judgeAhead(index + 1);

        // Threads by the id of their first comment; a note whose author is "tc=" and that id is
        // the thread's placeholder and is not a comment of its own.
        std::map<std::string, std::size_t> threadById;
        const std::size_t threadCount = s.threads ? s.threads->threads().size() : 0;
        std::vector<std::size_t> placeholderOf(threadCount, SIZE_MAX);
        for (std::size_t t = 0; t < threadCount; ++t)
            threadById.emplace(text::asciiLowered(s.threads->threads()[t].id), t);
        const std::size_t noteCount = s.comments ? s.comments->positions().size() : 0;
        std::vector<Entry> entries;
        entries.reserve(noteCount + threadCount);
        for (std::size_t n = 0; n < noteCount; ++n) {
            if (threadCount > 0) {
                const std::string author = s.comments->author(n);
                if (author.starts_with("tc=")) {
                    auto it = threadById.find(text::asciiLowered(author.substr(3)));
                    if (it != threadById.end() && placeholderOf[it->second] == SIZE_MAX) {
                        placeholderOf[it->second] = n;
                        continue;
                    }
                }
            }
            entries.push_back({false, n, SIZE_MAX});
        }
        for (std::size_t t = 0; t < threadCount; ++t) entries.push_back({true, t, placeholderOf[t]});
        auto posOf = [&](const Entry& e) {
            return e.thread ? s.threads->threads()[e.index].pos : s.comments->positions()[e.index];
        };
        std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
            const detail::CommentPos pa = posOf(a), pb = posOf(b);
            return pa.row != pb.row ? pa.row < pb.row : pa.column < pb.column;
        });
        s.positions.reserve(entries.size());
        for (const Entry& e : entries) s.positions.push_back(posOf(e));
        s.entries = std::move(entries);
        return s;
    }

    // The comments and threaded comments parts a sheet's relationships name (the first by name
    // of each kind), empty where none.
    std::pair<std::string, std::string> commentTargets(const SheetEntry& s, const std::string& relsPart,
                                                       int relsEntry) const {
        std::string target, threadsTarget;
        for (const auto& [id, rel] : readRels(relsPart, relsEntry, s.part)) {
            if (rel.type == "comments" && (target.empty() || rel.target < target)) target = rel.target;
            if (rel.type == "threadedComment" && (threadsTarget.empty() || rel.target < threadsTarget))
                threadsTarget = rel.target;
        }
        return {target, threadsTarget};
    }

    // The zip entry of a comments part a sheet names; -1 when missing, kLoop when it names the
    // sheet, the workbook or a relationships part.
    static constexpr int kLoop = -2;
    int commentEntry(const SheetEntry& s, const std::string& part) const {
        const std::string t = text::asciiLowered(part);
        if (t == text::asciiLowered(s.part) || t == text::asciiLowered(workbook_) ||
            endsWithNoCase(t, ".rels"))
            return kLoop;
        return entryOf(part);
    }

    // The parts of a sheet into memory: as the zip holds them, or as they were parked, or as the
    // helper thread read them ahead.
    void bringBack(SheetEntry& s) {
        if (parking_ && ((s.commentsEntry >= 0 && parking_->notesEntry == s.commentsEntry) ||
                         (s.threadsEntry >= 0 && parking_->threadsEntry == s.threadsEntry)))
            finishParking();
        const bool notesWanted = s.commentsEntry >= 0 && !s.comments;
        const bool threadsWanted = s.threadsEntry >= 0 && !s.threads;
        if (!notesWanted && !threadsWanted) return;
        // What was read ahead serves this sheet, or no longer any: memory holds two sheets at most.
        std::unique_ptr<Ahead> ahead = std::move(ahead_);
        if (ahead && ahead->task) ahead->task->wait();
        if (notesWanted) {
            const int entry = s.commentsEntry;
            std::unique_ptr<NotesPart> part;
            if (ahead && ahead->notesEntry == entry) {
                if (ahead->notesError) std::rethrow_exception(ahead->notesError);
                part = std::make_unique<XmlNotes>(std::move(ahead->notes));
            } else {
                auto it = parked_.find(entry);
                detail::OwnedBytes bytes =
                    it != parked_.end() ? inflatePart(it->second.deflated) : zip_.readBuffer(entry);
                const std::string& name = zip_.entries()[entry].name;
                if (binary_)
                    part = binaryReaders_->notes(path(), name, std::move(bytes));
                else
                    part = std::make_unique<XmlNotes>(
                        std::make_unique<CommentsPart>(path(), name, std::move(bytes)));
            }
            s.comments = parts_.insert_or_assign(entry, std::move(part)).first->second.get();
        }
        if (threadsWanted) {
            const int entry = s.threadsEntry;
            std::unique_ptr<ThreadedCommentsPart> part;
            if (ahead && ahead->threadsEntry == entry) {
                if (ahead->threadsError) std::rethrow_exception(ahead->threadsError);
                part = std::move(ahead->threads);
            } else {
                auto it = parked_.find(entry);
                std::string xml = it != parked_.end() ? inflatePart(it->second.deflated) : zip_.read(entry);
                part = std::make_unique<ThreadedCommentsPart>(path(), zip_.entries()[entry].name,
                                                              std::move(xml));
            }
            s.threads = threadParts_.insert_or_assign(entry, std::move(part)).first->second.get();
        }
    }

    // While the caller works on one sheet, the helper thread reads and judges the parts of the
    // sheet after it, which is usually wanted next. Only when no sheet is being parked, so that
    // memory holds the parts of two sheets at most; only parts no sheet has claimed yet. What it
    // finds wrong is reported when (and if) the sheet is wanted, as reading it then would.
    void judgeAhead(int index) {
        if (ahead_ || parking_ || binary_ || index >= sheetCount() || !detail::helperThreadAllowed()) return;
        const SheetEntry& s = sheets_[static_cast<std::size_t>(index)];
        if (s.loaded || s.info.kind == SheetKind::ChartSheet) return;
        const std::string relsPart = relsPartOf(s.part);
        const int relsEntry = entryOf(relsPart);
        if (relsEntry < 0) return;
        std::string target, threadsTarget;
        try {
            std::tie(target, threadsTarget) = commentTargets(s, relsPart, relsEntry);
        } catch (const Error&) {
            return;  // reported when (and if) the sheet is wanted
        }
        auto unclaimed = [&](const std::string& part) {
            const int entry = part.empty() ? -1 : commentEntry(s, part);
            return entry >= 0 && !claimed_.count(entry) ? entry : -1;
        };
        auto ahead = std::make_unique<Ahead>();
        ahead->notesEntry = unclaimed(target);
        ahead->threadsEntry = unclaimed(threadsTarget);
        if (ahead->notesEntry < 0 && ahead->threadsEntry < 0) return;
        ahead->read(zip_);
        Ahead* a = ahead.get();
        ahead->task = std::make_unique<detail::HelperTask>([a, this] { a->run(zip_, path()); });
        ahead_ = std::move(ahead);
    }

    // Leaves the sheet in use: each of its parts that changed is rendered, read back and kept
    // deflated until the save, and the parts leave memory. So a workbook needs memory for its
    // largest part, not for all of them. A part that cannot be rendered fails the save, not the
    // sheet that comes next. When the next sheet is wanted (overlap), the parts are handed to the
    // helper thread while this one reads the next; one sheet at most is parked that way at a time.
    void parkLiveSheet(bool overlap = false) {
        finishParking();
        if (live_ < 0) return;
        SheetEntry& s = sheets_[static_cast<std::size_t>(live_)];
        live_ = -1;
        auto parking = std::make_unique<Parking>();
        if (s.comments) {
            parking->notesEntry = s.commentsEntry;
            parking->notes = std::move(parts_[s.commentsEntry]);
            parts_.erase(s.commentsEntry);
            s.comments = nullptr;
        }
        if (s.threads) {
            parking->threadsEntry = s.threadsEntry;
            parking->threads = std::move(threadParts_[s.threadsEntry]);
            threadParts_.erase(s.threadsEntry);
            s.threads = nullptr;
        }
        const bool anyChanged = (parking->notes && parking->notes->changed()) ||
                                (parking->threads && parking->threads->changed());
        if (!anyChanged) return;
        if (overlap && !binary_ && detail::helperThreadAllowed()) {
            Parking* p = parking.get();
            parking->task = std::make_unique<detail::HelperTask>([p] { p->run(); });
            parking_ = std::move(parking);
            return;
        }
        parking->run();
        parking_ = std::move(parking);
        finishParking();
    }

    // The parts parked on the helper thread, once it is done with them, into parked_.
    void finishParking() const {
        if (!parking_) return;
        if (parking_->task) parking_->task->wait();
        const std::unique_ptr<Parking> done = std::move(parking_);
        for (auto& [entry, parked] : done->results) parked_.insert_or_assign(entry, std::move(parked));
        if (done->unexpected) std::rethrow_exception(done->unexpected);
    }

    Entry entryAt(int sheet, std::size_t index) {
        SheetEntry& s = commentsOf(sheet);
        if (index >= s.entries.size()) {
            fail("sheet " + std::to_string(sheet + 1) + " has no comment number " +
                 std::to_string(index + 1));
        }
        return s.entries[index];
    }

    // Rewrites every text of a thread, then the copies of them in its placeholder note.
    bool rewriteThread(int sheet, const Entry& e, const TextRewrite& rewrite) {
        SheetEntry& s = sheets_[static_cast<std::size_t>(sheet)];
        const std::vector<std::string> texts = s.threads->texts(e.index);
        std::vector<TextEdits> edits(texts.size());
        bool changed = false;
        for (std::size_t k = 0; k < texts.size(); ++k) {
            edits[k] = rewrite(texts[k]);
            for (TextEdit& edit : edits[k]) edit.text = text::sanitizedUtf8(edit.text);
            if (s.threads->rewrite(e.index, k, edits[k])) changed = true;
        }
        if (!changed) return false;
        if (e.placeholder != SIZE_MAX) {
            const std::string placeholder = s.comments->text(e.placeholder);
            if (auto copies = locateCopies(placeholder, texts)) {
                if (s.comments->rewrite(e.placeholder, placeholderEdits(*copies, texts, edits)))
                    changedNotes_.insert({sheet, e.placeholder});
            } else if (!threadWarnings_.count({sheet, e.index})) {
                const detail::CommentPos pos = s.threads->threads()[e.index].pos;
                threadWarnings_.emplace(
                    std::pair{sheet, e.index},
                    Error(detail::displayName(path()),
                          ErrorPlace{.sheet = s.info.name, .cell = cellName(pos)},
                          "the threaded comment was changed, but its placeholder note for older programs was "
                          "not (it does not hold the thread's texts)")
                        .markNotice());
            }
        }
        // Changed before and now back at its first texts: the thread, its mentions and its
        // placeholder are as read again, and there is nothing to warn about.
        if (firstChange(s.threadsRewritten, e.index, s.threads->threads().size())) return true;
        if (s.threads->restoreIfOriginal(e.index)) {
            if (e.placeholder != SIZE_MAX && s.comments->restoreIfOriginal(e.placeholder))
                changedNotes_.erase({sheet, e.placeholder});
            threadWarnings_.erase({sheet, e.index});
        }
        return true;
    }

    // After a change to a note: a note changed before may be back at its first text, and is then
    // restored to the bytes read (so sets that undo each other leave the part as it was).
    void settleNote(SheetEntry& s, int sheet, std::size_t note) {
        if (!firstChange(s.notesRewritten, note, s.comments->positions().size()) &&
            s.comments->restoreIfOriginal(note))
            changedNotes_.erase({sheet, note});
    }

    // Marks item as changed; true when it had not been before. Only a second change can lead
    // back to the first text, so only then is it compared.
    static bool firstChange(std::vector<bool>& changedBefore, std::size_t item, std::size_t count) {
        if (changedBefore.size() < count) changedBefore.resize(count);
        if (changedBefore[item]) return false;
        changedBefore[item] = true;
        return true;
    }

    static std::string cellName(const detail::CommentPos& pos) {
        return text::cellReference(pos.row, pos.column);
    }

    // A changed part whose sheet is no longer in use: its new content, deflated, or why it could
    // not be rendered.
    struct Parked {
        DeflatedPart deflated;
        std::exception_ptr error;
    };

    // Renders a part into the thread's scratch buffer when render(out) says it differs from what
    // came into memory (the zip's part, or what an earlier park kept), and deflates it. Nothing
    // when it does not differ.
    template <typename Render>
    static std::optional<Parked> renderParked(const Render& render) {
        std::string& out = scratchBuffer();
        out.clear();
        std::optional<Parked> parked;
        try {
            if (render(out) && !out.empty()) parked = Parked{deflatePart(out), nullptr};
        } catch (const Error&) {
            parked = Parked{{}, std::current_exception()};
        }
        // A buffer the size of a very large part is not kept for the parts and workbooks after.
        if (out.capacity() > kKeptBufferSize) std::string().swap(out);
        return parked;
    }

    // The parts of the next sheet, read and judged ahead on the helper thread, or why they could
    // not be read.
    struct Ahead {
        int notesEntry = -1, threadsEntry = -1;
        std::optional<detail::OwnedBytes> notesBytes;
        std::string threadsXml;
        std::unique_ptr<CommentsPart> notes;
        std::unique_ptr<ThreadedCommentsPart> threads;
        std::exception_ptr notesError, threadsError;
        std::unique_ptr<detail::HelperTask> task;  // last, so that it is waited for first

        // On the caller's thread: the parts inflated into its heap, which keeps large buffers for
        // the next part and workbook (the helper's heap would hand their pages back each time).
        void read(const ZipArchive& zip) {
            try {
                if (notesEntry >= 0) notesBytes = zip.readBuffer(notesEntry);
            } catch (...) {
                notesError = std::current_exception();
            }
            try {
                if (threadsEntry >= 0) threadsXml = zip.read(threadsEntry);
            } catch (...) {
                threadsError = std::current_exception();
            }
        }

        // On the helper: the parts judged and taken apart.
        void run(const ZipArchive& zip, const std::string& path) noexcept {
            if (notesBytes) {
                try {
                    notes = std::make_unique<CommentsPart>(path, zip.entries()[notesEntry].name,
                                                           std::move(*notesBytes));
                } catch (...) {
                    notesError = std::current_exception();
                }
                notesBytes.reset();
            }
            if (threadsEntry >= 0 && !threadsError) {
                try {
                    threads = std::make_unique<ThreadedCommentsPart>(path, zip.entries()[threadsEntry].name,
                                                                     std::move(threadsXml));
                } catch (...) {
                    threadsError = std::current_exception();
                }
            }
        }
    };

    // The parts of one sheet on their way to parked_, and what became of them. Owns the parts, so
    // that the thread rendering them shares nothing with the sheet that is read meanwhile.
    struct Parking {
        int notesEntry = -1, threadsEntry = -1;
        std::unique_ptr<NotesPart> notes;
        std::unique_ptr<ThreadedCommentsPart> threads;
        std::vector<std::pair<int, Parked>> results;  // by entry, notes first
        std::exception_ptr unexpected;                // anything but an Error: thrown when collected
        std::unique_ptr<detail::HelperTask> task;     // last, so that it is waited for first

        void run() noexcept {
            try {
                if (notes) {
                    auto parked = renderParked([&](std::string& out) {
                        if (!notes->changed()) return false;
                        notes->render(out);
                        return out != notes->original();
                    });
                    if (parked) results.emplace_back(notesEntry, std::move(*parked));
                    notes.reset();
                }
                if (threads) {
                    auto parked = renderParked([&](std::string& out) {
                        if (!threads->changed()) return false;
                        out = threads->render();
                        return out != threads->originalXml();
                    });
                    if (parked) results.emplace_back(threadsEntry, std::move(*parked));
                    threads.reset();
                }
            } catch (...) {
                unexpected = std::current_exception();
            }
        }
    };

    ZipArchive zip_;
    std::string workbook_;
    bool binary_ = false;  // a binary workbook (.xlsb): workbook and comments parts are record streams
    const detail::BinaryPartReaders* binaryReaders_;  // how such parts are read; null: they are not
    std::vector<SheetEntry> sheets_;
    int live_ = -1;                                    // the sheet whose parts are in memory
    mutable std::map<int, Parked> parked_;             // by zip entry; filled in by finishParking
    std::map<int, std::unique_ptr<NotesPart>> parts_;  // by zip entry
    std::map<int, std::unique_ptr<ThreadedCommentsPart>> threadParts_;
    std::set<int> claimed_;  // zip entries of the comment parts some sheet has loaded
    std::map<std::pair<int, std::size_t>, Error> threadWarnings_;  // by (sheet, thread)
    std::vector<Error> warnings_;
    std::set<std::pair<int, std::size_t>> changedNotes_;  // (sheet, note of its comments part)
    std::map<int, std::string> grownDrawings_;            // legacy drawings with grown note boxes, by entry
    mutable std::unique_ptr<Parking> parking_;            // the sheet parked last, until finishParking
    std::unique_ptr<Ahead> ahead_;                        // the next sheet's parts, read ahead
};

}  // namespace

std::shared_ptr<detail::Document> openPackage(const std::string& path, detail::OwnedBytes data,
                                              const detail::BinaryPartReaders* binaryReaders) {
    return std::make_shared<Package>(path, std::move(data), binaryReaders);
}

}  // namespace spreadsheet::ooxml
