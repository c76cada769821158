/*
 * Yields the files of a folder tree one at a time, breadth first. next() hands out the files taken
 * from the folder read last. When those run out, enterNext() reads the next waiting folder and
 * queues its sub-folders at the back.
 */
#include "replace/foldersearch.h"

#include <sys/stat.h>

namespace filelist {

namespace {

bool regularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

FolderSearch::FolderSearch(const std::string& root, const FileRule& rule,
                           std::function<bool(const std::string&)> passOver, DirectoryLister& lister)
    : rule_(rule), passOver_(std::move(passOver)), lister_(lister) {
    // The root is queued without the link test, so a starting folder that is a link is still
    // entered.
    waiting_.push_back(root);
}

std::optional<FolderSearch::Found> FolderSearch::next() {
    while (true) {
        if (at_ < files_.size()) return Found{files_[at_++], {}};
        if (waiting_.empty()) return std::nullopt;
        // An unreadable folder comes back as a Found with its problem set. The next call goes on
        // with the folders still waiting.
        if (auto problem = enterNext()) return problem;
    }
}

std::optional<FolderSearch::Found> FolderSearch::enterNext() {
    const std::string folder = waiting_.front();
    waiting_.pop_front();
    // Safe only because next() calls this once every file of the previous folder has been handed
    // out.
    files_.clear();
    at_ = 0;
    std::vector<std::string> names;
    try {
        names = lister_.entries(folder);
    } catch (const FolderError& e) {
        return Found{folder, "cannot read the folder: " + e.reason()};
    }
    for (const std::string& name : names) {
        const std::string path = JoinPath(folder, name);
        try {
            if (lister_.isFolder(path)) {
                if (!lister_.isLink(path) && rule_.entersFolder(name) && !(passOver_ && passOver_(path)))
                    waiting_.push_back(path);
            } else if (rule_.takes(name) && regularFile(path)) {
                files_.push_back(path);
            }
        } catch (const FolderError&) {
            // gone or not examinable since it was listed: passed over
        }
    }
    return std::nullopt;
}

}  // namespace filelist
