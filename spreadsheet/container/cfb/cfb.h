// Compound files ([MS-CFB]): reading streams and replacing one stream in place, so that every
// other stream, storage and directory field stays byte for byte as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/io/fileio.h"
#include "spreadsheet/io/largebuffer.h"

namespace spreadsheet::cfb {

struct DirectoryEntry {
    std::u16string name;
    std::uint8_t type = 0;  // 1 storage, 2 stream, 5 root
    std::uint32_t left = 0, right = 0, child = 0;
    std::uint32_t start = 0;
    std::uint64_t size = 0;
};

class CompoundFile {
  public:
    // Parses header, DIFAT, FAT and directory of data, which must outlive this object. Throws
    // Error("<file>: compound file...: ...") for anything damaged.
    CompoundFile(std::string path, std::string_view data);
    // The same for a file read where it lies; file must outlive this object and stay open.
    CompoundFile(std::string path, const detail::InputFile& file);

    // Index of the stream or storage called name (ASCII, compared without case) directly under
    // the root storage, or -1.
    int findRootChild(std::string_view name) const;
    const DirectoryEntry& entry(int index) const { return entries_[static_cast<std::size_t>(index)]; }

    std::string readStream(int index) const;
    // The stream as far as its sector chain holds it. Some writers declare a stream longer than
    // the sectors they chained for it; the caller judges whether what there is suffices. A mini
    // stream must hold its whole size.
    std::string readChainedStream(int index) const;
    // The same in a buffer of entry(index).size bytes, which is not cleared first.
    detail::LargeBuffer readStreamBuffer(int index) const;

    // The whole file with the content of stream index replaced. The stream keeps its sectors as
    // far as they go; more are appended at the end of the file (growing the FAT and DIFAT when
    // needed); sectors no longer needed are marked free and cleared. Only the FAT, DIFAT, mini FAT,
    // header fields that count them, the stream's directory entry (start, size) and the root
    // entry (mini stream start, size) change besides the stream's own sectors.
    std::string withStreamReplaced(int index, std::string_view content) const;

    // Writes to sink the same file that withStreamReplaced makes, without holding it: sectors
    // that stay are copied from the source, the new content is read a few sectors at a time
    // (content(from, n, dest) copies n bytes of it from position from), tables are written from
    // memory. A stream in the mini stream, before or after, takes the in-memory way (it is small).
    // Each of overwrites gives another stream new content of its present size, written over its
    // own bytes where they lie (they stay where they are when the one stream is replaced).
    using ContentReader = std::function<void(std::uint64_t from, std::size_t n, char* dest)>;
    struct Overwrite {
        int index;
        std::string_view content;
    };
    void writeWithStreamReplaced(int index, std::uint64_t size, const ContentReader& content,
                                 const detail::ByteSink& sink,
                                 const std::vector<Overwrite>& overwrites = {}) const;

    // Writes the file as it is.
    void copyAll(const detail::ByteSink& sink) const;

    // The sectors of stream index as one piece of the file when they follow each other there,
    // empty otherwise (or for a stream in the mini stream): the stream can then be read in
    // place instead of copied.
    std::string_view contiguousStream(int index) const;

    static constexpr std::uint32_t kMiniStreamCutoff = 4096;

  private:
    struct MiniStream {
        std::vector<std::uint32_t> fatSectors;  // chain of the mini FAT
        std::vector<std::uint32_t> fat;         // mini FAT entries
        std::vector<std::uint32_t> rootChain;   // sectors holding the mini stream
    };

    // The FAT as a save changes it, shared by both ways of saving so they decide alike: new
    // sectors go at the end of the file; a sector the FAT does not cover yet becomes a FAT
    // sector, and when the header's list of FAT sectors is full, a DIFAT sector too.
    struct FatPlan {
        std::vector<std::uint32_t> fat;
        std::vector<std::uint32_t> fatSectors;
        std::vector<std::uint32_t> difatSectors;
        std::size_t oldFatSectorCount = 0;
        std::uint32_t next = 0;  // the first sector not in use
        bool difatChanged() const { return fatSectors.size() != oldFatSectorCount; }
        // The content of FAT sector k and of DIFAT sector d of the plan, at `at` in out (a sector
        // of per entries); both writers put the tables out through these.
        void writeFatSector(std::string& out, std::uint64_t at, std::size_t k, std::uint32_t per) const;
        void writeDifatSector(std::string& out, std::uint64_t at, std::size_t d, std::uint32_t per) const;
        // The header fields that describe the tables: (offset, value), in offset order.
        std::vector<std::pair<std::uint64_t, std::uint32_t>> headerFields() const;
    };
    FatPlan planFat() const;
    std::uint32_t allocate(FatPlan& plan) const;
    // The new sector chain of a stream of `needed` sectors outside the mini stream, for both ways
    // of saving: the old chain as far as it goes, then sectors from allocate; the rest of the old
    // chain is marked free and the new chain is linked in the plan's FAT.
    std::vector<std::uint32_t> planChain(FatPlan& plan, const std::vector<std::uint32_t>& oldChain,
                                         std::size_t needed) const;

    // Error("<file>: compound file, <what>"); with where, the table or stream at fault.
    [[noreturn]] void fail(const std::string& what) const;
    [[noreturn]] void fail(const std::string& where, const std::string& what) const;
    void load();
    // n bytes of the file from position at, which the caller has checked to lie inside it.
    void readAt(std::uint64_t at, std::size_t n, char* dest) const;
    std::string bytesAt(std::uint64_t at, std::size_t n) const;
    std::uint64_t sectorOffset(std::uint32_t sector) const { return (std::uint64_t(sector) + 1) << shift_; }
    std::vector<std::uint32_t> chain(std::uint32_t start, const std::string& what) const;
    std::vector<std::uint32_t> miniChain(const MiniStream& mini, std::uint32_t start,
                                         const std::string& what) const;
    MiniStream loadMiniStream() const;
    // The content of a stream outside the mini stream, entry(index).size bytes, to out.
    void readLargeStream(int index, char* out) const;
    // The first size bytes of a large stream (at most what its chain holds).
    void readLargeStream(int index, char* out, std::size_t size) const;
    // Where the bytes of stream index lie in the file: (offset, length) in stream order.
    std::vector<std::pair<std::uint64_t, std::size_t>> streamPieces(int index) const;
    std::uint64_t entryOffset(int index) const;
    std::string streamName(int index) const;

    std::string path_;
    std::string_view data_;                    // the file in memory, or
    const detail::InputFile* file_ = nullptr;  // the file read where it lies
    std::uint64_t size_ = 0;
    std::string header_;  // its first 512 bytes
    unsigned shift_ = 9;
    std::uint32_t sectorSize_ = 512;
    std::uint32_t fileSectors_ = 0;  // sectors present in the file, the last one possibly partial
    int major_ = 3;
    std::vector<std::uint32_t> fatSectors_;
    std::vector<std::uint32_t> difatSectors_;
    std::vector<std::uint32_t> fat_;
    std::vector<std::uint32_t> directoryChain_;
    std::vector<DirectoryEntry> entries_;
    std::vector<int> rootChildren_;
};

// A compound file opened for reading, with what backs it kept alive: the file's bytes handed over
// in memory, or the file read where it lies (kept open, so that a save can copy from it).
class Container {
  public:
    Container(const std::string& path, std::string data) : data_(std::move(data)), file_(path, data_) {}
    Container(const std::string& path, detail::InputFile input)
        : input_(std::move(input)), file_(path, *input_) {}
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    const CompoundFile& file() const { return file_; }
    // Throws Error when the file it was read from changed since (see InputFile::checkUnchanged).
    void checkUnchanged() const {
        if (input_) input_->checkUnchanged();
    }

  private:
    std::string data_;                        // the file, when it was handed over in memory
    std::optional<detail::InputFile> input_;  // the file, when it is read where it lies
    CompoundFile file_;
};

}  // namespace spreadsheet::cfb
