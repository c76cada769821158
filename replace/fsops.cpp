/*
 * Helpers for replacing files on disk: a random hidden name beside a file to write under before it
 * takes its real name, a best-effort flush of a folder's entries, a rename that refuses to
 * overwrite, and the SHA-256 of a regular file as hex. The functions stand alone and share no
 * state apart from the per-thread generator in siblingTemporary.
 */
#include "replace/fsops.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>

namespace replace {

std::string siblingTemporary(const std::string& path, std::string_view tag) {
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread, seeded once, so threads never share its state.
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::string suffix(6, 'x');
    // Six characters drawn from the 36 above. The name is not checked against the folder, so a
    // caller that must not clobber a file opens it exclusively.
    for (char& c : suffix) c = digits[random() % (sizeof(digits) - 1)];
    const std::filesystem::path p(path);
    const std::string name = "." + p.filename().string() + ".vellumark-" + std::string(tag) + "-" + suffix;
    return (p.parent_path() / name).string();
}

void syncFolderOf(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    // A bare name such as book.xlsx has no parent, so the current folder is synced.
    if (folder.empty()) folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Only these two errors mean the call or the flag is unsupported; any other error, EEXIST
    // included, is returned as it is.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a link refuses an existing name just as well.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

std::optional<std::string> fileChecksum(const std::string& path) {
    auto cannot = [&](int err) {
        return std::runtime_error(std::filesystem::path(path).filename().string() +
                                  ": cannot read it: " + std::strerror(err));
    };
    // O_NOFOLLOW makes a symbolic link fail with ELOOP, which throws rather than giving none.
    // O_NONBLOCK stops the open of a FIFO from waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw cannot(errno);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw cannot(errno);
    // Folders, FIFOs and devices are refused with EINVAL.
    if (!S_ISREG(st.st_mode)) throw cannot(EINVAL);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 unavailable");
    std::unique_ptr<char[]> buffer(new char[1 << 20]);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.get(), 1 << 20);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw cannot(errno);
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<std::size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &size);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < size; ++i) {
        // Each byte gives two digits, so SHA-256's 32 bytes give 64; a byte of 10 becomes 0a.
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

}  // namespace replace
