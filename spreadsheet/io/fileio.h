// Whole-file reading and atomic writing, with errors that name the file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "spreadsheet/io/largebuffer.h"

namespace spreadsheet::detail {

// A regular file open for reading, for formats that read only the parts they need: sizes and
// permission bits as they were when it was opened. Closes the file when destroyed.
class InputFile {
  public:
    // Throws Error for a missing, unreadable or non-regular file, or one larger than maxBytes.
    explicit InputFile(const std::string& path, std::size_t maxBytes = std::size_t(4) << 30);
    ~InputFile();
    InputFile(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    InputFile& operator=(InputFile&&) = delete;

    const std::string& path() const { return path_; }
    std::uint64_t size() const { return size_; }
    int mode() const { return mode_; }  // permission bits
    // Copies n bytes from position at; throws Error when they cannot be read (the file shrank).
    void read(std::uint64_t at, std::size_t n, char* dest) const;
    std::string readAll() const;
    // The same into a buffer that is not cleared first.
    OwnedBytes readAllBuffer() const;
    // Throws Error when the file was changed in place since it was opened (its size or time of
    // last change differ): what was read from it before and what is read now would not agree.
    void checkUnchanged() const;

  private:
    // Up to n bytes from the start into dest; fewer when the file shrank meanwhile.
    std::size_t readFromStart(char* dest, std::size_t n) const;

    std::string path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    int mode_ = 0;
    long long mtimeSec_ = 0, mtimeNsec_ = 0;
};

// The whole content of a regular file. Throws Error for a missing, unreadable or
// non-regular file, or one larger than maxBytes.
// When mode is given, it receives the file's permission bits.
std::string readWholeFile(const std::string& path, std::size_t maxBytes = std::size_t(4) << 30,
                          int* mode = nullptr);

// Streams the new content of a file to its destination.
using ByteSink = std::function<void(std::string_view)>;

// Writes path atomically and durably: produce() streams the content into a temporary file in the
// target folder (unnamed where the file system allows, so a killed process leaves nothing), which
// is flushed to disk and then takes the name path; the folder is flushed after. On any failure
// (including one thrown by produce) the temporary file is removed, the target is untouched and
// Error is thrown, named after workbookPath: the workbook being saved, as it was opened (the
// source), like every other error about it. The new file gets the permission
// bits mode (those of the workbook it was made from, so a private workbook stays private), or,
// when mode is negative, those of any new file (0666 less the umask). A file it replaces leaves
// its owner, group and extended attributes (ACLs) to the new one, as far as the user may set them.
void writeFileAtomically(const std::string& path, const std::string& workbookPath,
                         const std::function<void(const ByteSink&)>& produce, int mode = -1);

// True for a name of the writer's named temporary files (".NAME.vellumark-xxxxxx").
bool isTemporaryName(std::string_view name);

// Removes the named temporary files in folder that no live writer holds (left by a process that
// was killed where no unnamed file could be used). Returns how many were removed.
int removeStaleTemporaries(const std::string& folder);

}  // namespace spreadsheet::detail

namespace spreadsheet {
using detail::isTemporaryName;
using detail::removeStaleTemporaries;
}  // namespace spreadsheet
