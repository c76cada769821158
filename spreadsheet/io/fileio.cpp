#include "spreadsheet/io/fileio.h"

#include "spreadsheet/io/durability.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "spreadsheet/error/error.h"
#include "spreadsheet/io/owntemporaries.h"

namespace spreadsheet::detail {
namespace {

std::string systemError(int err) {
    return std::strerror(err);
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

constexpr std::string_view kTempMark = ".vellumark-";
constexpr std::size_t kTempSuffix = 6;

std::string randomSuffix() {
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::string suffix(kTempSuffix, 'x');
    for (char& c : suffix) c = digits[random() % (sizeof(digits) - 1)];
    return suffix;
}

std::string temporaryName(const std::string& base) {
    return "." + base + std::string(kTempMark) + randomSuffix();
}

// Creates a new, empty, named temporary file beside the target with the usual permissions (0666
// less the umask, as for any new file), locked while it is written, so that a later run's sweep
// (removeStaleTemporaries) can tell it from one whose writer died. Returns its descriptor and
// path, or -1 with errno set.
int createNamedTemporary(const std::filesystem::path& folder, const std::string& base,
                         std::string& tempPath) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = (folder / temporaryName(base)).string();
        Fd fd(::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.get() < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        if (::flock(fd.get(), LOCK_EX) != 0) return -1;
        // A sweep may have taken the file between its creation and the lock: then it is gone.
        struct stat mine {
        }, named{};
        if (::fstat(fd.get(), &mine) == 0 && ::lstat(tempPath.c_str(), &named) == 0 &&
            mine.st_ino == named.st_ino && mine.st_dev == named.st_dev) {
            return fd.release();
        }
    }
    errno = EEXIST;
    return -1;
}

// An unnamed file in the folder (Linux O_TMPFILE): it vanishes with the process unless it is
// linked into place, so a killed run leaves nothing behind. -1 where the file system has none.
// It is locked only if it ever gets a temporary name (placeResult).
int createUnnamedTemporary(const std::filesystem::path& folder) {
#ifdef O_TMPFILE
    return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
#else
    (void)folder;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

// Gives the unnamed file fd the name path; false with errno set (EEXIST: path exists).
bool linkUnnamed(int fd, const std::string& path) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != ENOENT) return false;
    // Without /proc: AT_EMPTY_PATH, which needs a privilege most users lack.
    return ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
}

// The replaced file's owner, group and extended attributes (ACLs among them) carried over to
// the new one, as far as the user may set them: a file saved over keeps who may use it.
void keepOwnerAndAttributes(int fd, const std::string& replaced, const struct stat& st) {
    if (::fchown(fd, st.st_uid, st.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
        // Not ours to give away: the new file stays the user's, as with any copy.
    }
    const ssize_t size = ::llistxattr(replaced.c_str(), nullptr, 0);
    if (size <= 0) return;
    std::string names(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::llistxattr(replaced.c_str(), names.data(), names.size());
    if (got <= 0) return;
    names.resize(static_cast<std::size_t>(got));
    std::string value;
    for (std::size_t at = 0; at < names.size();) {
        const char* name = names.c_str() + at;
        at += std::strlen(name) + 1;
        const ssize_t n = ::lgetxattr(replaced.c_str(), name, nullptr, 0);
        if (n < 0) continue;
        value.resize(static_cast<std::size_t>(n));
        const ssize_t v = ::lgetxattr(replaced.c_str(), name, value.data(), value.size());
        if (v < 0) continue;
        // An attribute the user may not set (security.*, trusted.*) is passed over.
        (void)::fsetxattr(fd, name, value.data(), static_cast<std::size_t>(v), 0);
    }
}

// The process's umask, read without changing it (another thread may be making a file meanwhile).
mode_t currentUmask() {
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found) return static_cast<mode_t>(mask);
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// Flushes the folder's entries (a new name, a rename) to disk; 0 or the errno of the failure.
int flushFolder(const std::filesystem::path& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0 || ::fsync(dir.get()) != 0) {
        // Some file systems cannot sync a folder (EINVAL): their entries are as durable as they get.
        if (errno != EINVAL && errno != EROFS) return errno;
    }
    return 0;
}

void syncFolder(const std::filesystem::path& folder, const std::string& workbookPath) {
    if (const int err = flushFolder(folder); err != 0)
        fail(workbookPath, "cannot write to the folder " + folder.string() + ": " + systemError(err));
}

}  // namespace

InputFile::InputFile(const std::string& path, std::size_t maxBytes) : path_(path) {
    if (path.empty()) fail(path, "no file name given");
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        int err = errno;
        if (err == ENOENT || err == ENOTDIR) fail(path, "file not found");
        fail(path, "cannot open the file: " + systemError(err));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail(path, "cannot read the file: " + systemError(errno));
    if (S_ISDIR(st.st_mode)) fail(path, "is a folder, not a workbook file");
    if (!S_ISREG(st.st_mode)) fail(path, "is not a regular file");
    if (static_cast<unsigned long long>(st.st_size) > maxBytes)
        fail(path, "the file is too large to process");
    size_ = static_cast<std::uint64_t>(st.st_size);
    mode_ = static_cast<int>(st.st_mode & 0777);
    mtimeSec_ = st.st_mtim.tv_sec;
    mtimeNsec_ = st.st_mtim.tv_nsec;
    fd_ = fd.release();
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

InputFile::InputFile(InputFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(other.fd_),
      size_(other.size_),
      mode_(other.mode_),
      mtimeSec_(other.mtimeSec_),
      mtimeNsec_(other.mtimeNsec_) {
    other.fd_ = -1;
}

void InputFile::read(std::uint64_t at, std::size_t n, char* dest) const {
    std::size_t done = 0;
    while (done < n) {
        ssize_t got = ::pread(fd_, dest + done, n - done, static_cast<off_t>(at + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(path_, "cannot read the file: " + systemError(errno));
        }
        if (got == 0) fail(path_, "cannot read the file: it became shorter while it was open");
        done += static_cast<std::size_t>(got);
    }
}

std::size_t InputFile::readFromStart(char* dest, std::size_t n) const {
    std::size_t done = 0;
    while (done < n) {
        ssize_t got = ::pread(fd_, dest + done, n - done, static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(path_, "cannot read the file: " + systemError(errno));
        }
        if (got == 0) break;  // the file shrank while we read it
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::string InputFile::readAll() const {
    std::string data;
    data.reserve(static_cast<std::size_t>(size_));
    data.resize(static_cast<std::size_t>(size_));
    data.resize(readFromStart(data.data(), data.size()));
    return data;
}

OwnedBytes InputFile::readAllBuffer() const {
    LargeBuffer data(static_cast<std::size_t>(size_));
    const std::size_t size = readFromStart(data.data(), data.size());
    return {std::move(data), size};
}

void InputFile::checkUnchanged() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) fail(path_, "cannot read the file: " + systemError(errno));
    if (static_cast<std::uint64_t>(st.st_size) != size_ || st.st_mtim.tv_sec != mtimeSec_ ||
        st.st_mtim.tv_nsec != mtimeNsec_) {
        fail(path_, "the file was changed by another program while it was open; it was not saved");
    }
}

std::string readWholeFile(const std::string& path, std::size_t maxBytes, int* mode) {
    InputFile file(path, maxBytes);
    if (mode) *mode = file.mode();
    return file.readAll();
}

namespace {
thread_local const SaveConditions* saveConditions = nullptr;
}  // namespace

SaveConditions::SaveConditions(std::shared_ptr<const SaveRules> rules)
    : rules_(std::move(rules)), outer_(saveConditions) {
    saveConditions = this;
}

SaveConditions::~SaveConditions() {
    saveConditions = outer_;
}

std::shared_ptr<const SaveRules> SaveConditions::current() {
    return saveConditions ? saveConditions->rules_ : nullptr;
}

bool isTemporaryName(std::string_view name) {
    // "." + base + ".vellumark-" + six letters or digits
    if (name.size() < 2 + kTempMark.size() + kTempSuffix || name[0] != '.') return false;
    const std::string_view suffix = name.substr(name.size() - kTempSuffix);
    const std::string_view mark = name.substr(name.size() - kTempSuffix - kTempMark.size(), kTempMark.size());
    if (mark != kTempMark) return false;
    for (char c : suffix) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

int removeStaleTemporaries(const std::string& folder) {
    std::error_code ec;
    int removed = 0;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!isTemporaryName(name)) continue;
        const std::string path = it->path().string();
        Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {
        }, named{};
        if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
        // Locked: its writer is alive (another run writing to the same folder).
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (::lstat(path.c_str(), &named) != 0 || named.st_ino != opened.st_ino ||
            named.st_dev != opened.st_dev)
            continue;
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    return removed;
}

namespace {

// Gives the written file fd its name path: a new name is linked at once; an existing file is
// replaced through a named link and a rename, which a kill can interrupt only between two system
// calls. tempPath: the file's named temporary (empty for an unnamed file); cleared once it has
// taken the name. Throws Error.
void placeResult(int fd, const std::string& path, std::string& tempPath, const std::string& workbookPath) {
    namespace fs = std::filesystem;
    const fs::path target(path);
    fs::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    auto cannotWrite = [&](int err) {
        fail(workbookPath, "cannot write " + target.string() + ": " + systemError(err));
    };
    // A named link is removed by this process on every exit it controls, a signal's too.
    struct Ticket {
        int value = -1;
        ~Ticket() { forgetTemporary(value); }
    } ticket;
    if (tempPath.empty()) {
        if (linkUnnamed(fd, path)) return;
        if (errno != EEXIST) cannotWrite(errno);
        // Named for a moment: locked, so that another run's sweep leaves it alone.
        if (::flock(fd, LOCK_EX) != 0) cannotWrite(errno);
        const std::string base = target.filename().string();
        for (int attempt = 0;; ++attempt) {
            tempPath = (folder / temporaryName(base)).string();
            if (linkUnnamed(fd, tempPath)) {
                ticket.value = rememberTemporary(tempPath);
                break;
            }
            if (errno != EEXIST || attempt == 100) {
                const int err = errno;
                tempPath.clear();
                cannotWrite(err);
            }
        }
    }
    if (::rename(tempPath.c_str(), path.c_str()) != 0) {
        fail(workbookPath, "cannot save as " + target.string() + ": " + systemError(errno));
    }
    tempPath.clear();
}

// Gives the written file its name as placeResult does, under the rules of its save: the claim is
// held from the look at the file there now to the record of the new one. Throws Error.
void placeUnderRules(int fd, const std::string& path, std::string& tempPath, const std::string& workbookPath,
                     const SaveRules* rules) {
    if (!rules) {
        placeResult(fd, path, tempPath, workbookPath);
        return;
    }
    const std::shared_ptr<void> claim = rules->claim ? rules->claim(path) : nullptr;
    struct stat there {};
    if (rules->mayReplace && ::lstat(path.c_str(), &there) == 0) {
        if (std::string refusal = rules->mayReplace(path); !refusal.empty()) fail(workbookPath, refusal);
    }
    placeResult(fd, path, tempPath, workbookPath);
    if (rules->placed) {
        if (std::string problem = rules->placed(path); !problem.empty()) fail(workbookPath, problem);
    }
}

thread_local DurabilityScope* currentScope = nullptr;

// Up to this many results a group flushes file by file rather than the whole file system.
constexpr std::size_t kFlushEachUpTo = 2;

}  // namespace

DurabilityScope::DurabilityScope(Durability mode, CommitGroup* group)
    : mode_(mode), group_(group), outer_(currentScope) {
    if (mode_ == Durability::Group && !group_) mode_ = Durability::Each;
    currentScope = this;
}

DurabilityScope::~DurabilityScope() {
    currentScope = outer_;
}

DurabilityScope* DurabilityScope::current() {
    return currentScope;
}

CommitGroup::CommitGroup() : CommitGroup(Limits{}) {}

CommitGroup::CommitGroup(Limits limits) : limits_(limits) {
    if (limits_.files == 0) limits_.files = 1;
    timer_ = std::thread([this] { timer(); });
}

CommitGroup::~CommitGroup() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    timer_.join();
    try {
        commit();
    } catch (...) {
    }
}

void CommitGroup::setStageHook(std::function<void(Stage)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
}

CommitGroup::Ticket CommitGroup::add(Pending result) {
    std::unique_lock<std::mutex> lock(mutex_);
    result.ticket = next_++;
    const Ticket ticket = result.ticket;
    if (pending_.empty()) oldest_ = std::chrono::steady_clock::now();
    uncommitted_.insert(ticket);
    pending_.push_back(std::move(result));
    if (pending_.size() >= limits_.files) {
        commitLocked(lock);
    } else if (pending_.size() == 1) {
        changed_.notify_all();  // the timer starts counting
    }
    return ticket;
}

bool CommitGroup::committed(Ticket ticket) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ticket < next_ && !uncommitted_.count(ticket);
}

void CommitGroup::wait(Ticket ticket) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (uncommitted_.count(ticket)) commitLocked(lock);
    // Another thread may be committing the group that holds it.
    changed_.wait(lock, [&] { return !uncommitted_.count(ticket); });
    auto error = errors_.find(ticket);
    if (error != errors_.end()) {
        const std::exception_ptr e = error->second;
        errors_.erase(error);
        std::rethrow_exception(e);
    }
}

void CommitGroup::commit() {
    std::unique_lock<std::mutex> lock(mutex_);
    commitLocked(lock);
    const Ticket last = next_ - 1;
    changed_.wait(lock, [&] { return uncommitted_.empty() || *uncommitted_.begin() > last; });
}

void CommitGroup::timer() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (pending_.empty()) {
            changed_.wait(lock);
            continue;
        }
        const auto due = oldest_ + limits_.maxWait;
        if (std::chrono::steady_clock::now() >= due) {
            commitLocked(lock);
        } else {
            changed_.wait_until(lock, due);
        }
    }
}

// Takes the open group and commits it with the state lock released; groups are committed one at
// a time.
void CommitGroup::commitLocked(std::unique_lock<std::mutex>& lock) {
    if (pending_.empty()) return;
    std::vector<Pending> group;
    group.swap(pending_);
    std::function<void(Stage)> hook = hook_;
    lock.unlock();
    std::map<Ticket, std::exception_ptr> errors;
    {
        std::lock_guard<std::mutex> one(committing_);
        auto failed = [&](Pending& r, std::exception_ptr e) {
            errors[r.ticket] = std::move(e);
            if (!r.tempPath.empty()) ::unlink(r.tempPath.c_str());
            forgetTemporary(r.temporaryTicket);
            r.temporaryTicket = -1;
            ::close(r.fd);
            r.fd = -1;
        };
        // One flush for each file system the group writes to; a folder's results share its file
        // system, so one of them is asked which that is.
        std::map<std::string, dev_t> deviceOf;  // folder -> its file system
        std::map<dev_t, int> flushed;           // file system -> errno of its syncfs (0: flushed)
        for (Pending& r : group) {
            // A group of a few results (one big workbook) flushes each file: syncfs would also
            // wait for whatever else is unwritten on the file system, which on a busy machine is
            // more than the group.
            if (group.size() <= kFlushEachUpTo) {
                if (::fsync(r.fd) != 0)
                    failed(r, std::make_exception_ptr(
                                  Error(r.workbookPath, ErrorPlace(),
                                        "cannot write " + r.path + ": " + systemError(errno))));
                continue;
            }
            auto device = deviceOf.find(r.folder);
            if (device == deviceOf.end()) {
                struct stat st {};
                if (::fstat(r.fd, &st) != 0) {
                    failed(r, std::make_exception_ptr(
                                  Error(r.workbookPath, ErrorPlace(),
                                        "cannot write " + r.path + ": " + systemError(errno))));
                    continue;
                }
                device = deviceOf.emplace(r.folder, st.st_dev).first;
            }
            auto known = flushed.find(device->second);
            if (known == flushed.end())
                known = flushed.emplace(device->second, ::syncfs(r.fd) == 0 ? 0 : errno).first;
            // syncfs reports a write error of any file on the file system since the last
            // flush; the file's own fsync then says whether this one is affected.
            if (known->second != 0 && ::fsync(r.fd) != 0) {
                failed(r,
                       std::make_exception_ptr(Error(r.workbookPath, ErrorPlace(),
                                                     "cannot write " + r.path + ": " + systemError(errno))));
            }
        }
        if (hook) hook(Stage::Flushed);
        std::vector<std::string> folders;
        for (Pending& r : group) {
            if (r.fd < 0) continue;
            try {
                placeUnderRules(r.fd, r.path, r.tempPath, r.workbookPath, r.rules.get());
                forgetTemporary(r.temporaryTicket);
                r.temporaryTicket = -1;
                if (std::find(folders.begin(), folders.end(), r.folder) == folders.end())
                    folders.push_back(r.folder);
                ::close(r.fd);
                r.fd = -1;
            } catch (...) {
                failed(r, std::current_exception());
            }
        }
        if (hook) hook(Stage::Linked);
        for (const std::string& folder : folders) {
            const int err = flushFolder(folder);
            if (err == 0) continue;
            // The results in it are there but not known to be durable: each reports it.
            for (Pending& r : group) {
                if (r.folder == folder && !errors.count(r.ticket))
                    errors[r.ticket] = std::make_exception_ptr(
                        Error(r.workbookPath, ErrorPlace(),
                              "cannot write to the folder " + folder + ": " + systemError(err)));
            }
        }
        lock.lock();
        for (auto& e : errors) errors_.insert(e);
        for (const Pending& r : group) uncommitted_.erase(r.ticket);
        lock.unlock();
    }
    changed_.notify_all();
    lock.lock();
}

void writeFileAtomically(const std::string& path, const std::string& workbookPath,
                         const std::function<void(const ByteSink&)>& produce, int mode) {
    namespace fs = std::filesystem;
    DurabilityScope* scope = DurabilityScope::current();
    const Durability durability = scope ? scope->mode() : Durability::Each;
    fs::path target(path);
    fs::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    const std::string base = target.filename().string();
    std::string tempPath;  // empty while the file has no name
    int created = createUnnamedTemporary(folder);
    if (created < 0) created = createNamedTemporary(folder, base, tempPath);
    Fd fd(created);
    // A named temporary is removed by this process on every exit it controls, a signal's too.
    struct Remembered {
        int ticket = -1;
        ~Remembered() { forgetTemporary(ticket); }
    } remembered;
    if (!tempPath.empty()) remembered.ticket = rememberTemporary(tempPath);
    if (fd.get() < 0) {
        fail(workbookPath, "cannot write to the folder " + folder.string() + ": " + systemError(errno));
    }
    auto cannotWrite = [&](int err) {
        fail(workbookPath, "cannot write " + target.string() + ": " + systemError(err));
    };
    try {
        // Set on the still empty file, before any content is in it, as cp sets them: a file it
        // replaces keeps its own, a new one gets mode less the umask. Only the permission bits:
        // set-user-ID and the like are never carried over.
        struct stat existing {};
        const bool replaces = ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
        if (replaces || mode >= 0) {
            const mode_t bits = replaces ? existing.st_mode : static_cast<mode_t>(mode) & ~currentUmask();
            if (::fchmod(fd.get(), bits & 0777) != 0) cannotWrite(errno);
        }
        if (replaces) keepOwnerAndAttributes(fd.get(), path, existing);
        const std::shared_ptr<const SaveRules> rules = SaveConditions::current();
        if (rules && !rules->attribute.empty()) {
            // Unsupported (some network file systems): the rules keep the record elsewhere.
            (void)::fsetxattr(fd.get(), rules->attribute.c_str(), rules->value.data(), rules->value.size(),
                              0);
        }
        produce([&](std::string_view bytes) {
            while (!bytes.empty()) {
                ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
                if (n < 0) {
                    if (errno == EINTR) continue;
                    cannotWrite(errno);
                }
                bytes.remove_prefix(static_cast<std::size_t>(n));
            }
        });
        // Refused early when the file there now may not be replaced; asked again as it takes its
        // name, under the rules' claim.
        struct stat there {};
        if (rules && rules->mayReplace && ::lstat(path.c_str(), &there) == 0) {
            if (std::string refusal = rules->mayReplace(path); !refusal.empty()) fail(workbookPath, refusal);
        }
        if (durability == Durability::Group) {
            CommitGroup::Pending result;
            result.fd = fd.get();
            result.path = path;
            result.tempPath = tempPath;
            result.folder = folder.string();
            result.workbookPath = workbookPath;
            result.rules = rules;
            // The group's now, the removal on a signal too, until it takes its name.
            result.temporaryTicket = remembered.ticket;
            remembered.ticket = -1;
            fd.release();
            tempPath.clear();
            scope->noteTicket(scope->group()->add(std::move(result)));
            return;
        }
        // On disk before it gets its name: a result that is there is whole, also after a power cut.
        if (durability == Durability::Each && ::fsync(fd.get()) != 0) cannotWrite(errno);
        placeUnderRules(fd.get(), path, tempPath, workbookPath, rules.get());
        const int raw = fd.release();
        if (::close(raw) != 0) cannotWrite(errno);
        if (durability == Durability::Each) syncFolder(folder, workbookPath);
    } catch (...) {
        if (!tempPath.empty()) ::unlink(tempPath.c_str());
        throw;
    }
}

}  // namespace spreadsheet::detail
