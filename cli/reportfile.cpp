/*
 * Keeps the --report file from landing on a folder or a workbook, and writes it through an ostream
 * over a stdio_filebuf that owns the descriptor. open must succeed before stream() is used. close
 * flushes, restores the permissions and releases both layers, and the destructor frees whatever
 * close did not.
 */
#include "cli/reportfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "replace/paths.h"
#include "spreadsheet/engine/workbookformats.h"

namespace cli {

namespace {

std::string identityOf(const struct stat& st) {
    return "#" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// The first bytes of a file; empty when it cannot be read.
std::string head(const std::string& path, std::size_t n) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; one read takes at most
    // n bytes, and a failed read gives an empty result.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    std::string bytes(n, '\0');
    const ssize_t got = ::read(fd, bytes.data(), n);
    ::close(fd);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

}  // namespace

bool looksLikeWorkbook(const std::string& path) {
    if (spreadsheet::hasWorkbookExtension(replace::FileNameFromPath(path))) return true;
    // Content is read only when the name has no workbook extension.
    const std::string bytes = head(path, 4096);
    if (bytes.starts_with("PK\x03\x04")) return true;
    if (bytes.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return true;
    return bytes.find("<office:document") != std::string::npos;
}

ReportFile::~ReportFile() {
    stream_.reset();
    if (buffer_) {
        buffer_.reset();  // closes fd_
    } else if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::string ReportFile::open(const std::string& path, bool privateReport) {
    struct stat st {};
    const bool existed = ::stat(path.c_str(), &st) == 0;
    if (existed && S_ISDIR(st.st_mode)) return "cannot write the report: it is a folder";
    if (existed && S_ISREG(st.st_mode) && st.st_size > 0 && looksLikeWorkbook(path))
        return "the report would be written over a workbook; give --report another file";
    // Not emptied yet: a file that turns out to be a workbook (a link swapped meanwhile) keeps its content.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd_ < 0) return std::string("cannot write the report: ") + std::strerror(errno);
    if (::fstat(fd_, &st) != 0) return std::string("cannot write the report: ") + std::strerror(errno);
    // Only a regular file is rechecked through the open descriptor, made private and then emptied,
    // in that order, so nothing is cut or written while others may still read it; a device or FIFO
    // is written as it is.
    if (S_ISREG(st.st_mode)) {
        if (st.st_size > 0 && looksLikeWorkbook(path))
            return "the report would be written over a workbook; give --report another file";
        usualMode_ = st.st_mode & 0777;
        private_ = privateReport;
        if (private_ && ::fchmod(fd_, 0600) != 0)
            return std::string("cannot make the report private: ") + std::strerror(errno);
        if (::ftruncate(fd_, 0) != 0) return std::string("cannot write the report: ") + std::strerror(errno);
    }
    // Taken from fstat of the open descriptor, so it names the file actually written even if the
    // path changed after the first stat.
    identity_ = identityOf(st);
    buffer_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd_, std::ios::out | std::ios::binary);
    stream_ = std::make_unique<std::ostream>(buffer_.get());
    return {};
}

bool ReportFile::close(bool heldProtectedNotes) {
    if (!stream_) return true;
    stream_->flush();
    bool ok = static_cast<bool>(*stream_);
    if (private_ && !heldProtectedNotes) (void)::fchmod(fd_, usualMode_);
    stream_.reset();
    ok = buffer_->close() != nullptr && ok;
    buffer_.reset();
    // Cleared so that the destructor does not close the descriptor again after buffer_->close.
    fd_ = -1;
    return ok;
}

}  // namespace cli
