/*
 * Opens workbook files for reading through a descriptor kept for the object's life, and writes
 * results into a temporary file that is then renamed over the target. InputFile records size and
 * modification time at open so checkUnchanged can refuse a save after another program touched the
 * source. Its reads use pread at absolute offsets and never move a shared file position.
 * writeFileAtomically sets the temporary's permissions first, streams produce's output into it and
 * unlinks it on any exception.
 */
#include "spreadsheet/fileio.h"

#include "spreadsheet/prefault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "spreadsheet/document.h"

namespace spreadsheet::detail {
namespace {

std::string systemError(int err) {
    return std::strerror(err);
}

// Owns a descriptor and closes it on scope exit, so any fail() thrown between open and release
// still closes the file; release hands ownership on and leaves -1, which the destructor skips.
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

// Creates a new, empty temporary file beside the target with the usual permissions (0666 less
// the umask, as for any new file). Returns its descriptor and path, or -1 with errno set.
int createTemporary(const std::filesystem::path& folder, const std::string& base, std::string& tempPath) {
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread, seeded once from random_device, so concurrent saves do not share
    // its state.
    thread_local std::mt19937_64 random{std::random_device{}()};
    // Only EEXIST, a name already taken, leads to another try; any other open error returns at
    // once with errno intact. O_EXCL makes open fail rather than reuse an existing file.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix(6, 'x');
        // sizeof(digits) - 1 leaves out the terminating null, so each character is one of the 36
        // letters and digits.
        for (char& c : suffix) c = digits[random() % (sizeof(digits) - 1)];
        tempPath = (folder / ("." + base + ".vellumark-" + suffix)).string();
        int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    // After 100 collisions the caller sees EEXIST, as if the last open had failed with it.
    errno = EEXIST;
    return -1;
}

}  // namespace

// Every check below throws through fail(); Fd then closes the descriptor, and only the last line
// hands it to the object.
InputFile::InputFile(const std::string& path, std::size_t maxBytes) : path_(path) {
    if (path.empty()) fail(path, "no file name given");
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        int err = errno;
        // ENOTDIR means a component of the path is not a folder, so it too is reported as not
        // found.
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
    // Only the permission bits are kept; writeFileAtomically masks again with 0777 when it applies
    // them.
    mode_ = static_cast<int>(st.st_mode & 0777);
    // The nanosecond part is kept too, so checkUnchanged also sees a change within the same
    // second.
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
    // The moved-from object gets -1 so that only the new owner closes the descriptor.
    other.fd_ = -1;
}

// pread may return fewer bytes than asked; the loop resumes where it stopped and retries after
// EINTR. End of file before n bytes is an error here, since the caller asked for bytes it expected
// to exist.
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

// Unlike read, reaching end of file early is not an error: the count actually read is returned and
// callers shrink their buffer to it.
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
    prefault(data.data(), data.capacity());
    data.resize(static_cast<std::size_t>(size_));
    // If the file shrank, the string is cut to the bytes read; it never grows past the size seen
    // at open.
    data.resize(readFromStart(data.data(), data.size()));
    return data;
}

LargeBuffer InputFile::readAllBuffer(std::size_t& size) const {
    LargeBuffer data(static_cast<std::size_t>(size_));
    prefault(data.data(), data.size());
    size = readFromStart(data.data(), data.size());
    return data;
}

// Compares against the size and time recorded at open; any difference throws with a message saying
// nothing was saved.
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
    // mode is set before the content is read, so a caller can find it filled even when readAll
    // then throws.
    if (mode) *mode = file.mode();
    return file.readAll();
}

void writeFileAtomically(const std::string& path, const std::string& errorName,
                         const std::function<void(const ByteSink&)>& produce, int mode) {
    namespace fs = std::filesystem;
    fs::path target(path);
    fs::path folder = target.parent_path();
    // A bare file name has no parent path; the temporary then goes into the current folder, the
    // same one the rename targets.
    if (folder.empty()) folder = ".";
    std::string tempPath;
    Fd fd(createTemporary(folder, target.filename().string(), tempPath));
    if (fd.get() < 0) {
        fail(errorName, "cannot write to the folder " + folder.string() + ": " + systemError(errno));
    }
    auto removeTemp = [&] { ::unlink(tempPath.c_str()); };
    try {
        // Set on the still empty file, before any content is in it. Only the permission bits:
        // set-user-ID and the like are never carried over.
        if (mode >= 0 && ::fchmod(fd.get(), static_cast<mode_t>(mode & 0777)) != 0) {
            fail(errorName, "cannot write " + target.string() + ": " + systemError(errno));
        }
        // The sink writes each piece in full, looping on partial writes and EINTR; a failing write
        // throws out of produce into the catch below.
        produce([&](std::string_view bytes) {
            while (!bytes.empty()) {
                ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
                if (n < 0) {
                    if (errno == EINTR) continue;
                    fail(errorName, "cannot write " + target.string() + ": " + systemError(errno));
                }
                bytes.remove_prefix(static_cast<std::size_t>(n));
            }
        });
        // A file that replaces an existing one (perhaps the source itself) must be on disk before
        // the rename, or a crash could leave an empty file in its place. A new file risks nothing.
        struct stat existing {};
        // A stat failure of any kind counts as no existing file, and fsync is then skipped.
        if (::stat(path.c_str(), &existing) == 0 && ::fsync(fd.get()) != 0) {
            fail(errorName, "cannot write " + target.string() + ": " + systemError(errno));
        }
        // The descriptor is closed by hand so that a close error is reported before the rename;
        // Fd's destructor would ignore it.
        int raw = fd.release();
        if (::close(raw) != 0) fail(errorName, "cannot write " + target.string() + ": " + systemError(errno));
        // rename replaces the target in one step because the temporary was created in the same
        // folder.
        if (::rename(tempPath.c_str(), path.c_str()) != 0) {
            fail(errorName, "cannot save as " + target.string() + ": " + systemError(errno));
        }
    } catch (...) {
        // Any failure, including one thrown by produce or by the rename, removes the temporary and
        // rethrows the exception unchanged.
        removeTemp();
        throw;
    }
}

}  // namespace spreadsheet::detail
