#include "spreadsheet/formats/ooxml/comments.h"

#include "spreadsheet/xml/codepage.h"
#include "spreadsheet/xml/xstring.h"

namespace spreadsheet::ooxml {
CommentsPart::CommentsPart(const std::string& path, std::string partName, detail::OwnedBytes xml)
    : path_(path), partName_(std::move(partName)), bytes_(std::move(xml)), xml_(bytes_.view()) {
    load(path);
}

void CommentsPart::load(const std::string& path) {
    if (xml_.starts_with("\xFF\xFE") || xml_.starts_with("\xFE\xFF"))
        detail::fail(path, {.part = partName_}, "UTF-16 encoded XML is not supported");
    const std::string declared = xml::declaredEncoding(xml_);
    const std::string encoding = xml::singleByteEncoding(declared);
    if (encoding == "?") {
        detail::fail(path, {.part = partName_}, "the text encoding \"" + declared + "\" is not supported");
    }
    if (!encoding.empty()) {
        encoding_ = encoding;
        text_ = xml::toUtf8(xml_, encoding_);
        xml_ = text_;
    }
    parse(path);
}

std::string_view CommentsPart::originalContent(std::uint32_t run) const {
    const SourceRun& r = runs_[run];
    return xml_.substr(r.contentBegin, r.contentEnd - r.contentBegin);
}

std::string_view CommentsPart::rawContent(std::uint32_t run) const {
    if (run < changeOf_.size() && changeOf_[run] != kUnchanged) {
        const RunChange& c = changes_[changeOf_[run]];
        return std::string_view(changeText_).substr(c.begin, c.end - c.begin);
    }
    return originalContent(run);
}

// A run changed again gets a new stretch of changeText_; the old one is simply left behind (only
// sets change a run more than once).
std::string_view CommentsPart::plainText(std::size_t index) const {
    const Note& n = notes_.at(index);
    std::uint32_t only = UINT32_MAX;
    for (std::uint32_t r = n.firstRun; r < n.firstRun + n.runCount; ++r) {
        if (!runs_[r].hasT) continue;
        if (only != UINT32_MAX) return {};
        only = r;
    }
    if (only == UINT32_MAX) return {};
    const std::string_view raw = rawContent(only);
    // A view with a null pointer means "no"; an empty text must still read as a text.
    if (raw.empty()) return std::string_view("", 0);
    return xml::readsAsItself(raw) ? raw : std::string_view();
}

std::string CommentsPart::text(std::size_t index) const {
    const Note& n = notes_.at(index);
    std::string out;
    bool any = false;
    for (std::uint32_t r = n.firstRun; r < n.firstRun + n.runCount; ++r) {
        if (!runs_[r].hasT) continue;
        out += xml::decodeContent(rawContent(r), nullptr, entities());
        any = true;
    }
    if (!any) {
        auto it = inserted_.find(index);
        if (it != inserted_.end()) out = xml::decodeContent(it->second);
    }
    return out;
}

bool CommentsPart::restoreIfOriginal(std::size_t index) {
    const Note& n = notes_.at(index);
    std::string original;
    for (std::uint32_t r = n.firstRun; r < n.firstRun + n.runCount; ++r) {
        if (runs_[r].hasT) original += xml::decodeContent(originalContent(r));
    }
    if (text(index) != original) return false;
    for (std::uint32_t r = n.firstRun; r < n.firstRun + n.runCount; ++r) {
        if (r < changeOf_.size() && changeOf_[r] != kUnchanged) {
            changeOf_[r] = kUnchanged;
            --changedRuns_;
        }
    }
    inserted_.erase(index);
    return true;
}

std::string CommentsPart::author(std::size_t index) const {
    const Note& n = notes_.at(index);
    if (n.authorId >= authors_.size()) return {};
    const auto& [begin, end] = authors_[n.authorId];
    return xml::decodeContent(xml_.substr(begin, end - begin), nullptr, entities());
}

}  // namespace spreadsheet::ooxml
