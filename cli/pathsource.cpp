/*
 * Turns command-line paths and lists of paths into a stream of BatchItems, one next() call at a
 * time. PathExpander holds one pending plain path or one folder walk. ArgumentSource and
 * ListSource feed it a new path only once it runs dry, so folders are walked lazily. ListSource
 * reads a descriptor in chunks, splits entries on LF or NUL, and can be ended by a wake-up
 * descriptor. PassOver makes folder walks skip the results folder by comparing file identities,
 * and ChainSource drains its sources in order.
 */
#include "cli/pathsource.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "replace/targetguard.h"
#include "spreadsheet/engine/workbookformats.h"
#include "spreadsheet/text/encoding.h"

namespace cli {
namespace fs = std::filesystem;

bool IsValidUtf8(const std::string& text) {
    return spreadsheet::text::isValidUtf8(text);
}

bool PassOver::matches(const std::string& folder) const {
    // With no results folder set, no folder is passed over.
    if (folder_.empty()) return false;
    if (identity_.empty()) {
        const std::string id = replace::FileIdentity(folder_);
        // Only an identity beginning with '#' is cached. Any other result returns false and the
        // lookup is retried on the next call, so a results folder that appears later in the run is
        // still recognised.
        if (!id.starts_with('#')) return false;  // not there yet: nothing to pass over
        identity_ = id;
    }
    // Compares identities, not the path text.
    return replace::FileIdentity(folder) == identity_;
}

namespace {

// The command line takes workbooks by their exact extension.
const filelist::WorkbookExtensionRule kWorkbooks;

}  // namespace

void PathExpander::push(const std::string& path, const std::string& origin) {
    std::error_code ec;
    // A path that cannot be examined sets ec and makes is_directory false, so it is handled as a
    // plain path.
    if (fs::is_directory(path, ec)) {
        walk_ = std::make_unique<filelist::FolderSearch>(
            path, kWorkbooks,
            [passOver = passOver_](const std::string& folder) { return passOver.matches(folder); });
        walkRoot_ = path;
        walkOrigin_ = origin;
    } else {
        // A plain path is passed on as given, with no root and no problem; whether it exists is
        // not checked here.
        pending_ = BatchItem{path, "", "", origin};
    }
}

std::optional<BatchItem> PathExpander::next() {
    // The pending path goes first; each push sets either it or a walk.
    if (pending_) {
        std::optional<BatchItem> item = std::move(pending_);
        pending_.reset();
        return item;
    }
    if (walk_) {
        // Each found file carries the folder given as its root and the walk's own problem text, if
        // any.
        if (auto found = walk_->next()) return BatchItem{found->path, walkRoot_, found->problem, walkOrigin_};
        // A finished walk is dropped, so the next push can start another.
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
        // The next argument is drawn only when the expander is empty, so a folder is walked fully
        // before the next argument is looked at.
        if (auto item = expander_.next()) return item;
        if (at_ == paths_.size()) return std::nullopt;
        expander_.push(paths_[at_++], "");
    }
}

ListSource::ListSource(int fd, std::string name, bool nulSeparated, const std::string& resultsFolder,
                       int wakeFd)
    : fd_(fd), wakeFd_(wakeFd), name_(std::move(name)), separator_(nulSeparated ? '\0' : '\n') {
    expander_.passOver(resultsFolder);
}

// Reads more of the list into the buffer; false at its end, on an error or a wake-up.
bool ListSource::fill() {
    // Once ended, fill returns false on every later call.
    if (ended_) return false;
    char chunk[16384];
    while (true) {
        if (wakeFd_ >= 0) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;  // the handler wrote to wakeFd: seen next time round
                break;
            }
            // The wake-up descriptor is checked before reading, so an interrupt ends the list even
            // when data is waiting.
            if (fds[1].revents != 0) {
                ended_ = woken_ = true;
                return false;
            }
        }
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            // The consumed part is dropped before appending, so the buffer holds only the unread
            // tail plus the new chunk.
            buffer_.erase(0, at_);
            at_ = 0;
            buffer_.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR) {
            if (wakeFd_ >= 0) continue;
            ended_ = woken_ = true;  // without a wake-up descriptor, an interrupt ends the list
            return false;
        }
        // Only a failed read records an error; n == 0 is plain end of input.
        if (n < 0) readError_ = std::strerror(errno);
        break;
    }
    ended_ = true;
    return false;
}

std::optional<std::string> ListSource::readEntry() {
    while (true) {
        // Searches only from at_, the start of the unread part.
        const std::size_t end = buffer_.find(separator_, at_);
        if (end != std::string::npos) {
            std::string entry = buffer_.substr(at_, end - at_);
            at_ = end + 1;
            return entry;
        }
        if (!fill()) {
            // The last entry, without a separator after it. After an interrupt there is none: the
            // entry may be cut short.
            if (at_ == buffer_.size() || !readError_.empty() || woken_) return std::nullopt;
            std::string entry = buffer_.substr(at_);
            at_ = buffer_.size();
            return entry;
        }
    }
}

std::optional<BatchItem> ListSource::next() {
    while (true) {
        if (auto item = expander_.next()) return item;
        std::optional<std::string> entry = readEntry();
        if (!entry) {
            // A read error is reported once, as a problem item naming the list, then cleared so
            // the next call ends the source.
            if (readError_.empty()) return std::nullopt;
            BatchItem problem{name_, "", "cannot read the list: " + readError_, ""};
            readError_.clear();
            return problem;
        }
        // line_ counts every entry, blank ones included, so origins match the entry numbers of the
        // list.
        ++line_;
        // A CR before LF is stripped only for line-separated lists; in a NUL-separated list it
        // stays part of the name.
        if (separator_ == '\n' && !entry->empty() && entry->back() == '\r') entry->pop_back();
        if (entry->empty()) continue;  // a blank line names nothing
        expander_.push(*entry, name_ + ": line " + std::to_string(line_));
    }
}

std::optional<BatchItem> ChainSource::next() {
    while (at_ < sources_.size()) {
        // A source that returns nothing is left behind and not asked again.
        if (auto item = sources_[at_]->next()) return item;
        ++at_;
    }
    return std::nullopt;
}

}  // namespace cli
