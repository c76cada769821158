// Whole-file reading and atomic writing, with errors that name the file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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
// source), like every other error about it. Permission bits as cp gives them: a new file gets mode
// less the umask (mode: those of the workbook it was made from, so a private workbook stays
// private), or, when mode is negative, those of any new file (0666 less the umask); a file it
// replaces leaves its permission bits, owner, group and extended attributes (ACLs) to the new one,
// as far as the user may set them. A named temporary file is removed also when the program ends on
// a signal (see removeOwnTemporaries).
void writeFileAtomically(const std::string& path, const std::string& workbookPath,
                         const std::function<void(const ByteSink&)>& produce, int mode = -1);

// What a save does beyond writing. attribute/value: an extended attribute the new file gets
// before it takes its name (where the file system has them). The rest are asked when the file is
// about to take its name, in this order: claim, made for the target, is held until placed has
// answered, so that another writer that takes the same claim cannot put a file there in between;
// a file that is there then is first shown to mayReplace, whose non-empty answer stops the save
// with that message; once the new file has its name, placed may record it, and its non-empty
// answer is an error of the save (the file stays). Each may be empty. They may be called on
// another thread (a group commit), after the save has returned.
struct SaveRules {
    std::string attribute, value;
    std::function<std::shared_ptr<void>(const std::string& path)> claim;
    std::function<std::string(const std::string& path)> mayReplace;
    std::function<std::string(const std::string& path)> placed;
};

// The rules of the saves of the calling thread while an instance lives. Scopes nest; the innermost
// holds.
class SaveConditions {
  public:
    explicit SaveConditions(std::shared_ptr<const SaveRules> rules);
    ~SaveConditions();
    SaveConditions(const SaveConditions&) = delete;
    SaveConditions& operator=(const SaveConditions&) = delete;

    // The rules of the innermost scope of the calling thread; none without one.
    static std::shared_ptr<const SaveRules> current();

  private:
    std::shared_ptr<const SaveRules> rules_;
    const SaveConditions* outer_;
};

// True for a name of the writer's named temporary files (".NAME.vellumark-xxxxxx").
bool isTemporaryName(std::string_view name);

// Removes the named temporary files in folder that no live writer holds (left by a process that
// was killed where no unnamed file could be used). Returns how many were removed.
int removeStaleTemporaries(const std::string& folder);

}  // namespace spreadsheet::detail

namespace spreadsheet {
using detail::isTemporaryName;
using detail::removeStaleTemporaries;
using detail::SaveConditions;
using detail::SaveRules;
}  // namespace spreadsheet
