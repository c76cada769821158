#include "cli/pathsource.h"

#include <algorithm>

#include "filelist/extension.h"
#include "replace/targetguard.h"
#include "spreadsheet/text/encoding.h"

namespace cli {
namespace fs = std::filesystem;

bool IsValidUtf8(const std::string& text) {
    return spreadsheet::text::isValidUtf8(text);
}

FolderWalk::FolderWalk(const std::string& root, std::string passOver) : passOver_(std::move(passOver)) {
    enter(root);
}

void FolderWalk::enter(const fs::path& folder) {
    Level level;
    std::error_code ec;
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        level.entries.push_back(*it);
    }
    std::sort(level.entries.begin(), level.entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    stack_.push_back(std::move(level));
}

std::optional<std::string> FolderWalk::next() {
    while (!stack_.empty()) {
        Level& level = stack_.back();
        if (level.at == level.entries.size()) {
            stack_.pop_back();
            continue;
        }
        const fs::directory_entry entry = level.entries[level.at++];
        const std::string name = entry.path().filename().string();
        std::error_code e;
        if (entry.is_symlink(e) && entry.is_directory(e)) continue;  // no cycles through links
        if (entry.is_directory(e)) {
            if (!passOver_.empty() && replace::FileIdentity(entry.path().string()) == passOver_) continue;
            enter(entry.path());  // invalidates `level`
        } else if (entry.is_regular_file(e) && !name.starts_with("~") &&
                   filelist::HasAcceptedExtension(name)) {
            return entry.path().string();
        }
    }
    return std::nullopt;
}

void PathExpander::passOver(const std::string& folder) {
    passOver_ = folder.empty() ? std::string() : replace::FileIdentity(folder);
}

void PathExpander::push(const std::string& path, const std::string& origin) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        walk_ = std::make_unique<FolderWalk>(path, passOver_);
        walkRoot_ = path;
        walkOrigin_ = origin;
    } else {
        pending_ = BatchItem{path, "", "", origin};
    }
}

std::optional<BatchItem> PathExpander::next() {
    if (pending_) {
        std::optional<BatchItem> item = std::move(pending_);
        pending_.reset();
        return item;
    }
    if (walk_) {
        if (auto path = walk_->next()) return BatchItem{*path, walkRoot_, "", walkOrigin_};
        walk_.reset();
    }
    return std::nullopt;
}

ArgumentSource::ArgumentSource(std::vector<std::string> paths, const std::string& resultsFolder)
    : paths_(std::move(paths)) {
    expander_.passOver(resultsFolder);
}

std::optional<BatchItem> ArgumentSource::next() {
    while (true) {
        if (auto item = expander_.next()) return item;
        if (at_ == paths_.size()) return std::nullopt;
        expander_.push(paths_[at_++], "");
    }
}

ListSource::ListSource(std::istream& in, std::string name, bool nulSeparated,
                       const std::string& resultsFolder)
    : in_(in), name_(std::move(name)), separator_(nulSeparated ? '\0' : '\n') {
    expander_.passOver(resultsFolder);
}

std::optional<BatchItem> ListSource::next() {
    while (true) {
        if (auto item = expander_.next()) return item;
        std::string entry;
        if (!std::getline(in_, entry, separator_)) return std::nullopt;
        ++line_;
        if (separator_ == '\n' && !entry.empty() && entry.back() == '\r') entry.pop_back();
        const std::string where = "line " + std::to_string(line_);
        if (entry.empty()) return BatchItem{name_, "", where + ": empty line, no workbook named", ""};
        if (!IsValidUtf8(entry))
            return BatchItem{name_, "", where + ": not valid UTF-8, line passed over", ""};
        expander_.push(entry, name_ + ": " + where);
    }
}

std::optional<BatchItem> ChainSource::next() {
    while (at_ < sources_.size()) {
        if (auto item = sources_[at_]->next()) return item;
        ++at_;
    }
    return std::nullopt;
}

}  // namespace cli
