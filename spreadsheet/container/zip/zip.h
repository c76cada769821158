// A small zip reader and writer for workbook packages. Reading inflates only the entries asked
// for; writing copies unchanged entries raw (local header, compressed bytes, data descriptor) and
// deflates new content for the replaced ones, so untouched parts stay byte for byte as they were.
//
// Why our own container code: the zip libraries Debian packages (libzip, minizip, libarchive)
// all write an entry they copy with a header of their own making: data descriptors are dropped
// or added, extra fields (timestamps, alignment padding, ZIP64 blocks) are rebuilt or lost, and
// some recompress. A workbook must come out byte for byte where nothing changed, so only the
// compression itself comes from a library (libdeflate, whole buffers: the directory gives every
// size in advance).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "spreadsheet/io/fileio.h"
#include "spreadsheet/io/largebuffer.h"

namespace spreadsheet::zip {

// The largest part we inflate; larger parts are refused rather than filling memory.
inline constexpr std::uint64_t maxPartSize = std::uint64_t(256) << 20;

struct ZipEntry {
    std::string name;  // as stored
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint64_t localOffset = 0;
    std::uint64_t dataOffset = 0;     // first byte of the compressed data
    std::uint64_t recordEnd = 0;      // end of the data and its data descriptor
    std::uint64_t centralOffset = 0;  // this entry's central directory record
    std::uint64_t centralLength = 0;
};

// The new content of an entry for the writer: bytes to deflate, or bytes deflated already (by
// deflatePart), with the CRC and size of what they inflate to.
struct NewContent {
    std::string_view bytes;
    bool deflated = false;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
};

// A part deflated as the writer deflates parts, so that it can wait for the save in that form.
struct DeflatedPart {
    std::string data;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    NewContent content() const { return {data, true, crc, size}; }
};
DeflatedPart deflatePart(std::string_view content);
// The content of a part deflatePart made.
std::string inflatePart(const DeflatedPart& part);

// The entry names in the central directory of data, read without judging the archive (none when
// its end record is not found in the last 64 KiB): for telling kinds of package apart before one
// is opened, never for reading it.
std::vector<std::string_view> entryNames(std::string_view data);

// The size the central directory at the end of file declares for the entry named name (exact
// name), read without the rest of the file: for refusing a part too large to read before a
// large file is read whole. None when the directory is not found in the file's last 64 KiB, is
// larger than 16 MiB, or does not name the entry with a size of its own (ZIP64 archives).
std::optional<std::uint64_t> declaredSize(const detail::InputFile& file, std::string_view name);

// "the part is too large to read (2000 MiB; at most 256 MiB)": why a part of size is refused.
std::string tooLargeToRead(std::uint64_t size);

class ZipArchive {
  public:
    // Parses the central directory of data, which it keeps. Throws Error("<file>: damaged zip: ...").
    ZipArchive(std::string path, detail::OwnedBytes data);
    // Its views point into itself.
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    std::string_view data() const { return data_; }
    const std::vector<ZipEntry>& entries() const { return entries_; }

    // Index of the entry named name: the exact stored name first, then ignoring ASCII case and
    // treating backslash as slash. -1 when there is none.
    int find(std::string_view name) const;

    // The uncompressed content of entry index, CRC-checked; at most maxPartSize bytes.
    std::string read(int index) const;
    // The same into out, whose capacity is reused: a buffer kept across parts and workbooks
    // spares an allocation and its page faults for each.
    void read(int index, std::string& out) const;
    // The same into a buffer of its own, not cleared first.
    detail::OwnedBytes readBuffer(int index) const;

    // Writes the archive to sink: every entry raw, except those in replaced (entry index to new
    // uncompressed content), which are deflated afresh.
    void write(const detail::ByteSink& sink, const std::map<int, std::string_view>& replaced) const;

    // The new content of an entry, or nothing to copy it raw. Asked for each entry as the writer
    // reaches it; the view need only last until the next call, so one buffer can serve every
    // rewritten part in turn.
    using EntryContent = std::function<std::optional<NewContent>(int index)>;
    void write(const detail::ByteSink& sink, const EntryContent& content) const;

  private:
    [[noreturn]] void damaged(const std::string& what) const;
    void parseDirectory();
    std::size_t roomFor(const ZipEntry& e) const;
    std::size_t readTo(const ZipEntry& e, char* out, std::size_t room) const;

    std::string path_;
    detail::OwnedBytes bytes_;
    std::string_view data_;  // the archive: bytes_
    std::vector<ZipEntry> entries_;
    std::unordered_map<std::string, int> exact_;
    std::unordered_map<std::string, int> folded_;
    std::uint64_t centralStart_ = 0;
    std::string_view archiveComment_;
};

}  // namespace spreadsheet::zip
