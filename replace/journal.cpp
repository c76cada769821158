/*
 * Writes and reads the JSON-lines journal that lets a run of file replacements be undone.
 * JournalWriter::save is the entry point: for an existing regular file it checksums the file,
 * makes an optional backup, writes a begin line, runs the caller's write, then writes an end line,
 * or an abandoned line when the write throws. The journal file and its header are made only at the
 * first such line, and new files saved before then wait in madeBefore_. mutex_ guards path_, fd_
 * and madeBefore_. readJournal parses a journal back into one entry per file, keeping each file's
 * latest step.
 */
#include "replace/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "replace/errorreport.h"
#include "replace/fsops.h"

namespace replace {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// readJournal refuses any header whose version differs from this one.
constexpr int kVersion = 1;

std::string nameOf(const std::string& path) {
    return fs::path(path).filename().string();
}

// The folder as the journal names it: absolute, links resolved, so a move is seen.
std::string canonicalFolder(const std::string& folder) {
    std::error_code ec;
    // weakly_canonical resolves links in the part of the path that exists. On error the folder is
    // only made absolute and normalized, so writer and reader still compare the same lexical form.
    fs::path p = fs::weakly_canonical(fs::absolute(folder.empty() ? "." : folder, ec), ec);
    return ec ? fs::absolute(folder).lexically_normal().string() : p.string();
}

// "20261213-201500" and "2026-12-13T20:15:00Z" for now.
std::pair<std::string, std::string> timeStamps() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{}, local{};
    ::gmtime_r(&now, &utc);
    ::localtime_r(&now, &local);
    char stamp[32], iso[32];
    // The local stamp goes into the journal's file name, and the UTC one into its header.
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return {stamp, iso};
}

Json sum(const std::optional<std::string>& s) {
    return s ? Json(*s) : Json(nullptr);
}

// A path as the journal holds it: a JSON string when it is UTF-8, otherwise {"hex": "..."} with
// its bytes, since a JSON string cannot carry bytes that are not UTF-8 (file names need not be).
Json pathJson(const std::string& path) {
    // nlohmann's dump throws type_error on bytes that are not valid UTF-8, and that is the test
    // made here.
    try {
        (void)Json(path).dump();
        return path;
    } catch (const Json::type_error&) {
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : path) {
        // Two lowercase digits per byte: a byte of 0xff gives "ff".
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return Json{{"hex", hex}};
}

// The path pathJson made; none when v is neither form.
std::optional<std::string> pathFrom(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (!v.is_object() || !v.contains("hex") || !v["hex"].is_string()) return std::nullopt;
    const std::string& hex = v["hex"].get_ref<const std::string&>();
    // Only lowercase, even-length hex is accepted, as pathJson writes it: "2f61" gives "/a".
    if (hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdef") != std::string::npos)
        return std::nullopt;
    std::string path;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        path += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return path;
}

bool isChecksum(const Json& j) {
    if (!j.is_string()) return false;
    const std::string& s = j.get_ref<const std::string&>();
    // The shape fileChecksum returns: 64 lowercase hex digits.
    return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

// The folder is made canonical once, here, so the header holds the same form that readJournal
// later compares against.
JournalWriter::JournalWriter(const std::string& folder, BackupPolicy backups, std::string kind,
                             std::string undoes)
    : folder_(canonicalFolder(folder)),
      backups_(std::move(backups)),
      kind_(std::move(kind)),
      undoes_(std::move(undoes)) {}

JournalWriter::~JournalWriter() {
    if (fd_ >= 0) ::close(fd_);
}

std::string JournalWriter::path() const {
    // path_ is set by open on whichever thread writes first, so it is read under the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    return path_;
}

void JournalWriter::open() {
    const auto [stamp, iso] = timeStamps();
    started_ = iso;
    Json header;
    header["vellumark"] = "journal";
    header["version"] = kVersion;
    // The header's kind is only ever undo or run, while the file name below uses kind_ as given.
    header["kind"] = kind_ == "undo" ? "undo" : "run";
    header["folder"] = pathJson(folder_);
    header["started"] = started_;
    header["backup"] = backupStyleName(backups_.style);
    header["suffix"] = backups_.suffix;
    if (!undoes_.empty()) header["undoes"] = undoes_;
    const std::string line = header.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";

    auto cannot = [&](int err) {
        return std::runtime_error("cannot write the run journal in " + folder_ + ": " + std::strerror(err));
    };
    // The header is written and flushed under a temporary name, then the journal takes its name
    // (never an existing one): a journal that is there always has its header.
    const std::string base = (fs::path(folder_) / ("vellumark-" + kind_ + "-" + stamp)).string();
    const std::string temp = siblingTemporary(base + ".jsonl", "new");
    // O_EXCL fails rather than reuse a name that is already there, and O_APPEND keeps each later
    // write at the end.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) throw cannot(errno);
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || ::fsync(fd) != 0) {
        // A short write need not set errno, so EIO is reported then.
        const int err = errno != 0 ? errno : EIO;
        ::close(fd);
        ::unlink(temp.c_str());
        throw cannot(err);
    }
    // link fails with EEXIST on a taken name, so an existing journal is never overwritten. Two
    // runs in the same second give NAME.jsonl and NAME-2.jsonl, and open gives up after 1000
    // tries.
    for (int n = 1;; ++n) {
        const std::string name = base + (n > 1 ? "-" + std::to_string(n) : std::string()) + ".jsonl";
        if (::link(temp.c_str(), name.c_str()) == 0) {
            path_ = name;
            break;
        }
        if (errno != EEXIST || n == 1000) {
            const int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            throw cannot(err);
        }
    }
    ::unlink(temp.c_str());
    // With the temporary name gone, the folder is synced so the journal's own name reaches disk.
    syncFolderOf(path_);
    // Set before the made files are journalled, because madeLocked calls append, which would
    // otherwise call open again.
    fd_ = fd;
    // The new files made so far, so that an undo removes them too; those still in a group are
    // committed first, so each is named with what is on disk.
    if (commits_) commits_->commit();
    std::vector<std::string> made;
    made.swap(madeBefore_);
    for (const std::string& p : made) {
        std::optional<std::string> s;
        try {
            // A file that is gone or unreadable by now is left out of the journal.
            s = fileChecksum(p);
        } catch (const std::exception&) {
        }
        if (s) madeLocked(p, s);
    }
}

void JournalWriter::append(const std::string& line) {
    // Callers hold mutex_; the first line of any kind opens the journal.
    if (fd_ < 0) open();
    // One write, so a line is never interleaved with another; flushed before the step goes on.
    errno = 0;
    if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
        ::fdatasync(fd_) != 0) {
        throw std::runtime_error("cannot write the run journal " + path_ + ": " +
                                 std::strerror(errno != 0 ? errno : ENOSPC));
    }
}

void JournalWriter::madeLocked(const std::string& path, const std::optional<std::string>& after) {
    Json j;
    j["path"] = pathJson(path);
    // A null before and a null backup mark a file that did not exist. Because the line has both
    // before and after, readJournal reads it as a finished step.
    j["before"] = nullptr;
    j["backup"] = nullptr;
    j["after"] = sum(after);
    append(j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
}

void JournalWriter::begin(const std::string& path, const std::optional<std::string>& before,
                          const std::string& backup) {
    Json j;
    j["path"] = pathJson(path);
    j["before"] = sum(before);
    // This line has no after key, so until end is written, readJournal sees the step as
    // unfinished.
    j["backup"] = backup.empty() ? Json(nullptr) : pathJson(backup);
    std::lock_guard<std::mutex> lock(mutex_);
    append(j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
}

void JournalWriter::end(const std::string& path, const std::optional<std::string>& after) {
    Json j;
    j["path"] = pathJson(path);
    j["after"] = sum(after);
    std::lock_guard<std::mutex> lock(mutex_);
    append(j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
}

void JournalWriter::abandon(const std::string& path) {
    Json j;
    j["path"] = pathJson(path);
    j["abandoned"] = true;
    std::lock_guard<std::mutex> lock(mutex_);
    append(j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
}

void JournalWriter::save(const std::string& givenTarget, const std::function<void()>& write) {
    const std::string target = fs::absolute(givenTarget).lexically_normal().string();
    const std::string name = nameOf(target);
    struct stat st {};
    // A missing name, or anything that is not itself a regular file (a symbolic link included), is
    // written as a new file, with no before checksum, no backup and no begin line.
    if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        write();
        {
            // Until something is replaced there is no journal: the path is remembered, and read
            // for its checksum only if one is opened.
            std::lock_guard<std::mutex> lock(mutex_);
            if (fd_ < 0) {
                madeBefore_.push_back(target);
                return;
            }
        }
        // Called outside the lock, as in open, so what it commits is on disk before the checksum
        // is taken.
        if (commits_) commits_->commit();
        std::optional<std::string> after;
        try {
            after = fileChecksum(target);
        } catch (const std::exception&) {
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // A file that cannot be read after writing is not journalled.
        if (after) madeLocked(target, after);
        return;
    }
    auto notReplaced = [&](const std::string& why) {
        return NamedFailure(name, name + " was not replaced: " + why);
    };
    std::optional<std::string> before;
    try {
        before = fileChecksum(target);
    } catch (const std::exception& e) {
        // Any failure here comes before anything is written.
        throw notReplaced(e.what());
    }
    std::string backup;
    if (backups_.style != BackupStyle::None) {
        try {
            backup = makeBackup(target, backups_);
        } catch (const BackupError& e) {
            throw notReplaced(e.what());
        }
    }
    try {
        begin(target, before, backup);
    } catch (const std::exception& e) {
        // The begin line failed, so the journal does not name the backup, and the backup is
        // removed.
        if (!backup.empty()) ::unlink(backup.c_str());
        throw notReplaced(e.what());
    }
    try {
        // A replacement is journalled line by line around it, so it is made durable on its own.
        const spreadsheet::DurabilityScope* outer = spreadsheet::DurabilityScope::current();
        const bool grouped = outer && outer->mode() == spreadsheet::Durability::Group;
        // Inside a Group scope this write is made durable on its own with Each; otherwise the
        // outer mode applies, or Each when there is no outer scope.
        spreadsheet::DurabilityScope own(grouped ? spreadsheet::Durability::Each
                                         : outer ? outer->mode()
                                                 : spreadsheet::Durability::Each);
        write();
    } catch (...) {
        if (!backup.empty()) ::unlink(backup.c_str());
        // A failure to journal the abandonment is dropped, so the write's own exception reaches
        // the caller.
        try {
            abandon(target);
        } catch (const std::exception&) {
        }
        throw;
    }
    std::optional<std::string> after;
    try {
        // A result that cannot be read still ends the step, with a null after.
        after = fileChecksum(target);
    } catch (const std::exception&) {
    }
    end(target, after);
}

Journal readJournal(const std::string& path) {
    const std::string shown = path;
    auto damaged = [&](const std::string& why) { return JournalError(shown + ": " + why); };
    std::ifstream in(path, std::ios::binary);
    if (!in) throw damaged(std::string("cannot read the journal: ") + std::strerror(errno));
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    if (in.bad()) throw damaged("cannot read the journal");

    Journal journal;
    journal.path = path;
    std::unordered_map<std::string, std::size_t> byPath;
    std::size_t at = 0;
    // Lines are split at each newline; a last line without one is marked cut.
    for (int lineNo = 1; at < text.size(); ++lineNo) {
        const std::size_t nl = text.find('\n', at);
        const bool cut = nl == std::string::npos;
        const std::string line = text.substr(at, cut ? std::string::npos : nl - at);
        at = cut ? text.size() : nl + 1;
        const std::string where = "line " + std::to_string(lineNo) + ": ";
        // Parsed without exceptions, so bad JSON gives a discarded value.
        Json j = Json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object()) {
            // A last line without its line end was being written when the program stopped.
            if (cut && lineNo > 1) {
                journal.lastLineCut = true;
                break;
            }
            // A bad first line means the file is not a journal at all.
            if (lineNo == 1) throw damaged("not a Vellumark run journal");
            throw damaged("the journal is damaged: " + where + "not a JSON object");
        }
        if (lineNo == 1) {
            if (!j.contains("vellumark") || j["vellumark"] != "journal")
                throw damaged("not a Vellumark run journal");
            if (!j.contains("version") || j["version"] != kVersion)
                throw damaged("a journal of another version of the program (" +
                              (j.contains("version") ? j["version"].dump() : std::string("none")) + ")");
            const auto folder = j.contains("folder") ? pathFrom(j["folder"]) : std::nullopt;
            if (!folder || folder->empty()) throw damaged("the journal is damaged: line 1: no folder");
            journal.folder = *folder;
            journal.started = j.value("started", "");
            journal.undoes = j.value("undoes", "");
            // An unknown backup style leaves the default in place.
            if (auto style = parseBackupStyle(j.value("backup", "none"))) journal.backups.style = *style;
            journal.backups.suffix = j.value("suffix", "~");
            continue;
        }
        const auto named = j.contains("path") ? pathFrom(j["path"]) : std::nullopt;
        if (!named) throw damaged("the journal is damaged: " + where + "no path");
        const std::string file = *named;
        // Only absolute paths are accepted, as save writes them.
        if (file.empty() || file[0] != '/')
            throw damaged("the journal is damaged: " + where + "a path that is not absolute");
        auto found = byPath.find(file);
        if (j.contains("abandoned")) {
            // The abandoned step's entry is blanked, to be erased at the end, and the path is
            // forgotten, so a later end line for it without a new begin is an error.
            if (found != byPath.end()) journal.entries[found->second].path.clear();
            byPath.erase(file);
            continue;
        }
        const bool begins = j.contains("before");
        const bool ends = j.contains("after");
        if (!begins && !ends) throw damaged("the journal is damaged: " + where + "neither before nor after");
        auto checked = [&](const char* key) -> std::optional<std::string> {
            const Json& v = j[key];
            if (v.is_null()) return std::nullopt;
            if (!isChecksum(v))
                throw damaged("the journal is damaged: " + where + "a " + key + " checksum that is none");
            return v.get<std::string>();
        };
        if (begins) {
            JournalEntry entry;
            entry.path = file;
            entry.before = checked("before");
            if (j.contains("backup") && !j["backup"].is_null()) {
                const auto backup = pathFrom(j["backup"]);
                if (!backup) throw damaged("the journal is damaged: " + where + "a backup that is no path");
                entry.backup = *backup;
                // A backup lies beside its file, under a name that begins with the file's.
                const fs::path b(entry.backup), f(file);
                const std::string bn = b.filename().string(), fn = f.filename().string();
                // Example: for /data/a.xlsx, the backup /data/a.xlsx~ passes, while /data/b.xlsx~,
                // /other/a.xlsx~ and /data/a.xlsx itself fail.
                if (b.parent_path() != f.parent_path() || bn.size() <= fn.size() ||
                    bn.compare(0, fn.size(), fn) != 0)
                    throw damaged("the journal is damaged: " + where +
                                  "a backup that is not beside its file");
            }
            if (found != byPath.end()) {
                journal.entries[found->second].path.clear();  // a later step on the same file counts
            }
            byPath[file] = journal.entries.size();
            journal.entries.push_back(std::move(entry));
            // Looked up again, so a line with both before and after, as madeLocked writes, ends
            // the entry just added.
            found = byPath.find(file);
        }
        if (ends) {
            // An end must follow a begin for the same path that was not abandoned.
            if (found == byPath.end())
                throw damaged("the journal is damaged: " + where + "an end without a beginning");
            JournalEntry& entry = journal.entries[found->second];
            entry.after = checked("after");
            entry.finished = true;
        }
    }
    // An empty file has no header line and fails here.
    if (journal.folder.empty()) throw damaged("not a Vellumark run journal");
    // Drops the entries blanked by abandoned lines or by later steps on the same file.
    std::erase_if(journal.entries, [](const JournalEntry& e) { return e.path.empty(); });
    // Journals name absolute paths, but one that was moved is not where its run was: undoing it
    // from elsewhere is more likely a mistake than meant.
    const std::string here = canonicalFolder(fs::path(fs::absolute(path)).parent_path().string());
    // Example: a journal written in /data/run and moved to /backup names /data/run, but here is
    // /backup, so the journal is refused.
    if (here != journal.folder) {
        throw JournalError(shown + ": this journal was written in " + journal.folder +
                           ", not in the folder it is in now (" + here +
                           "); undo the run with the journal in the folder it was written in");
    }
    return journal;
}

}  // namespace replace
