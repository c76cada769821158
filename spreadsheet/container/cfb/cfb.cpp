/*
 * Reads and rewrites compound files: load parses the header, DIFAT, FAT and directory once, and
 * each reader follows sector chains through those tables to return a stream's bytes, either from
 * bytes in memory or through an InputFile. Replacing one stream is planned on copies of the tables
 * in a FatPlan: planFat copies them, allocate adds sectors at the end of the file along with any
 * FAT and DIFAT sectors the tables then need, and planChain keeps the old chain's prefix.
 * withStreamReplaced applies the plan to a copy of the whole file in memory.
 * writeWithStreamReplaced sends a large stream's new file to a sink block by block and can patch
 * other same-sized streams in place. Every check reports through fail, and the reads after each
 * check rely on fail not returning.
 */
#include "spreadsheet/container/cfb/cfb.h"

#include <algorithm>
#include <cstring>

#include "spreadsheet/error/error.h"
#include "spreadsheet/io/bytes.h"
#include "spreadsheet/text/ascii.h"

namespace spreadsheet::cfb {
namespace {

using detail::put32;
using detail::u16;
using detail::u32;

// Special values for FAT entries and chain links; any id above kMaxRegular is not an ordinary
// sector number. kNoStream marks an empty child or sibling link in a directory entry.
constexpr std::uint32_t kFree = 0xFFFFFFFF;
constexpr std::uint32_t kEnd = 0xFFFFFFFE;
constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
constexpr std::uint32_t kDifatSector = 0xFFFFFFFC;
constexpr std::uint32_t kMaxRegular = 0xFFFFFFFA;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
// Size in bytes of one mini sector; streams below the cutoff are stored in these units inside the
// root entry's chain.
constexpr std::uint32_t kMiniSize = 64;

// The header's fields, by their offset in its first 512 bytes.
constexpr std::size_t kMajorVersionAt = 26;
constexpr std::size_t kByteOrderAt = 28;
constexpr std::size_t kSectorShiftAt = 30;
constexpr std::size_t kMiniSectorShiftAt = 32;
constexpr std::size_t kFatCountAt = 44;
constexpr std::size_t kDirectoryStartAt = 48;
constexpr std::size_t kMiniCutoffAt = 56;
constexpr std::size_t kMiniFatStartAt = 60;
constexpr std::size_t kMiniFatCountAt = 64;
constexpr std::size_t kDifatStartAt = 68;
constexpr std::size_t kDifatCountAt = 72;
constexpr std::size_t kHeaderDifatAt = 76;  // the first FAT sectors, listed in the header
constexpr std::size_t kHeaderDifat = 109;   // how many it lists

// A directory entry's fields, by their offset in its 128 bytes.
constexpr std::uint32_t kEntryBytes = 128;
constexpr std::size_t kEntryNameLengthAt = 64;
constexpr std::size_t kEntryTypeAt = 66;
constexpr std::size_t kEntryLeftAt = 68;
constexpr std::size_t kEntryRightAt = 72;
constexpr std::size_t kEntryChildAt = 76;
constexpr std::size_t kEntryStartAt = 116;
constexpr std::size_t kEntrySizeAt = 120;      // low 32 bits
constexpr std::size_t kEntrySizeHighAt = 124;  // high 32 bits (version 4 only)

using text::asciiUpper;

}  // namespace

// Both overloads put "compound file, " before the message; the second puts the place (header,
// DIFAT, a stream's name) in the error's part field and keeps the description apart.
void CompoundFile::fail(const std::string& what) const {
    detail::fail(path_, "compound file, " + what);
}

void CompoundFile::fail(const std::string& where, const std::string& what) const {
    detail::fail(path_, {.part = "compound file, " + where}, what);
}

// Works on bytes already in memory; readAt copies from data_, and copyAll passes it to the sink in
// one call.
CompoundFile::CompoundFile(std::string path, std::string_view data)
    : path_(std::move(path)), data_(data), size_(data.size()) {
    load();
}

// Works through an InputFile and reads only the bytes each step asks for; only the file's address
// is kept, so the file must outlive this object.
CompoundFile::CompoundFile(std::string path, const detail::InputFile& file)
    : path_(std::move(path)), file_(&file), size_(file.size()) {
    load();
}

// Reads from whichever source the object was built on. An n of zero returns before touching either
// source. No bounds check is made here, so callers compare at + n against size_ first.
void CompoundFile::readAt(std::uint64_t at, std::size_t n, char* dest) const {
    if (n == 0) return;
    if (file_)
        file_->read(at, n, dest);
    else
        std::memcpy(dest, data_.data() + at, n);
}

std::string CompoundFile::bytesAt(std::uint64_t at, std::size_t n) const {
    std::string out(n, '\0');
    readAt(at, n, out.data());
    return out;
}

// Hands the whole file to sink unchanged. From memory it goes as one view; from a file it goes in
// chunks of 1 MiB through one reused buffer, so a large file never sits in memory whole.
void CompoundFile::copyAll(const detail::ByteSink& sink) const {
    if (!file_) {
        sink(data_);
        return;
    }
    constexpr std::size_t kChunk = std::size_t(1) << 20;
    std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size_)), '\0');
    for (std::uint64_t at = 0; at < size_;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size_ - at));
        file_->read(at, n, buffer.data());
        sink(std::string_view(buffer.data(), n));
        at += n;
    }
}

// Parses the header, DIFAT, FAT and directory in that order, because each step needs the one
// before: the FAT sectors come from the header and the DIFAT, and the directory chain is followed
// through the FAT.
void CompoundFile::load() {
    if (size_ < 512) fail("header", "the file is cut short");
    header_ = bytesAt(0, 512);
    const std::string_view h = header_;
    major_ = u16(h, kMajorVersionAt);
    shift_ = u16(h, kSectorShiftAt);
    // Only version 3 with 512-byte sectors and version 4 with 4096-byte sectors are accepted.
    if (!((major_ == 3 && shift_ == 9) || (major_ == 4 && shift_ == 12))) {
        fail("header", "unsupported version " + std::to_string(major_) + " with sector shift " +
                           std::to_string(shift_));
    }
    if (u16(h, kByteOrderAt) != 0xFFFE) fail("header", "wrong byte order mark");
    if (u16(h, kMiniSectorShiftAt) != 6) fail("header", "unsupported mini sector shift");
    if (u32(h, kMiniCutoffAt) != kMiniStreamCutoff) fail("header", "unsupported mini stream cutoff");
    sectorSize_ = 1u << shift_;
    // Counts the sectors after the header's sector, a partial last one included: a version 3 file
    // of 2600 bytes gives (2600 - 512 + 511) / 512 = 5. A file no longer than one sector has none.
    fileSectors_ = size_ > sectorSize_
                       ? static_cast<std::uint32_t>((size_ - sectorSize_ + sectorSize_ - 1) / sectorSize_)
                       : 0;

    // FAT sectors: the first 109 are listed in the header, the rest in the DIFAT chain.
    const std::uint32_t fatCount = u32(h, kFatCountAt);
    // Each FAT sector must be a sector of the file, so this bounds the count before anything is
    // reserved for it.
    if (fatCount > fileSectors_) fail("header", "FAT sector count beyond the end of the file");
    const std::uint32_t perSector = sectorSize_ / 4;
    // Takes up to 109 ids from the header and stops early when fatCount is smaller, so unused
    // header slots are never read.
    for (std::size_t i = 0; i < kHeaderDifat && fatSectors_.size() < fatCount; ++i) {
        fatSectors_.push_back(u32(h, kHeaderDifatAt + 4 * i));
    }
    std::uint32_t next = u32(h, kDifatStartAt);
    const std::uint32_t difatCount = u32(h, kDifatCountAt);
    // Each DIFAT sector holds perSector - 1 FAT sector ids and, in its last slot, the next DIFAT
    // sector. The walk fails once it has taken as many DIFAT sectors as the header's count or the
    // file's sector count, so a chain that loops cannot run forever.
    while (fatSectors_.size() < fatCount) {
        if (next > kMaxRegular) fail("DIFAT", "the chain ends before all FAT sectors are listed");
        if (difatSectors_.size() >= difatCount || difatSectors_.size() >= fileSectors_) {
            fail("DIFAT", "loop in the sector chain");
        }
        if (sectorOffset(next) + sectorSize_ > size_) {
            fail("DIFAT", "sector " + hexNumber(next) + " beyond the end of the file");
        }
        difatSectors_.push_back(next);
        const std::string sector = bytesAt(sectorOffset(next), sectorSize_);
        for (std::uint32_t i = 0; i + 1 < perSector && fatSectors_.size() < fatCount; ++i) {
            fatSectors_.push_back(u32(sector, 4 * i));
        }
        next = u32(sector, 4 * (perSector - 1));
    }
    // The FAT is every FAT sector's entries in order, so entry s describes sector s; a version 3
    // sector adds 128 entries and a version 4 sector adds 1024.
    fat_.reserve(std::size_t(fatCount) * perSector);
    for (std::uint32_t s : fatSectors_) {
        if (s > kMaxRegular || sectorOffset(s) + sectorSize_ > size_) {
            fail("FAT", "sector " + hexNumber(s) + " beyond the end of the file");
        }
        const std::string sector = bytesAt(sectorOffset(s), sectorSize_);
        for (std::uint32_t i = 0; i < perSector; ++i) fat_.push_back(u32(sector, 4 * i));
    }

    // Directory: 128-byte entries in the chain that starts in the header.
    directoryChain_ = chain(u32(h, kDirectoryStartAt), "directory");
    // A version 3 directory sector holds 4 entries and a version 4 sector holds 32.
    const std::uint32_t perDirSector = sectorSize_ / kEntryBytes;
    entries_.reserve(directoryChain_.size() * perDirSector);
    std::string dirSector;
    // Entry i sits in directoryChain_[i / perDirSector] at (i % perDirSector) * 128. A sector is
    // read once, when its first entry comes up, and reused for the rest. A partial last sector is
    // read only up to the end of the file, and the check before it refuses any entry that lies
    // past that end.
    for (std::size_t i = 0; i < directoryChain_.size() * perDirSector; ++i) {
        const std::uint64_t entryAt = entryOffset(static_cast<int>(i));
        if (entryAt + kEntryBytes > size_)
            fail("directory", "entry " + std::to_string(i) + " beyond the end of the file");
        if (i % perDirSector == 0) {
            const std::uint64_t sectorAt = sectorOffset(directoryChain_[i / perDirSector]);
            dirSector = bytesAt(
                sectorAt, static_cast<std::size_t>(std::min<std::uint64_t>(sectorSize_, size_ - sectorAt)));
        }
        const std::string_view d = dirSector;
        const std::uint64_t at = (i % perDirSector) * kEntryBytes;
        DirectoryEntry e;
        // The stored length counts bytes, the terminator included, and is capped at the 64-byte
        // name field. Characters are taken two bytes at a time up to the first zero, so a name
        // holds at most 32 code units.
        const std::uint16_t nameBytes = std::min<std::uint16_t>(u16(d, at + kEntryNameLengthAt), 64);
        for (std::uint16_t k = 0; k + 1 < nameBytes; k += 2) {
            const char16_t c = u16(d, at + k);
            if (c == 0) break;
            e.name.push_back(c);
        }
        e.type = static_cast<std::uint8_t>(d[at + kEntryTypeAt]);
        e.left = u32(d, at + kEntryLeftAt);
        e.right = u32(d, at + kEntryRightAt);
        e.child = u32(d, at + kEntryChildAt);
        e.start = u32(d, at + kEntryStartAt);
        // Version 3 files keep only the low 32 bits; the high field is ignored for them.
        e.size = major_ == 3
                     ? u32(d, at + kEntrySizeAt)
                     : (u32(d, at + kEntrySizeAt) | std::uint64_t(u32(d, at + kEntrySizeHighAt)) << 32);
        entries_.push_back(std::move(e));
    }
    // Entry 0 must be the root storage: its chain is the mini stream, and its child tree lists the
    // top-level entries.
    if (entries_.empty() || entries_[0].type != 5) fail("directory", "no root entry");

    // The root's children form a tree (red-black, by name); walk it without recursion and
    // refuse an entry seen twice, so a damaged tree cannot loop.
    std::vector<bool> seen(entries_.size(), false);
    // Only the left and right links are followed, never child. rootChildren_ therefore gets the
    // storages and streams (types 1 and 2) directly under the root and nothing nested below them.
    std::vector<std::uint32_t> stack{entries_[0].child};
    seen[0] = true;
    while (!stack.empty()) {
        const std::uint32_t id = stack.back();
        stack.pop_back();
        if (id == kNoStream) continue;
        if (id >= entries_.size()) fail("directory", "entry reference " + hexNumber(id) + " out of range");
        if (seen[id]) fail("directory", "loop in the entry tree");
        seen[id] = true;
        const DirectoryEntry& e = entries_[id];
        if (e.type == 1 || e.type == 2) rootChildren_.push_back(static_cast<int>(id));
        stack.push_back(e.left);
        stack.push_back(e.right);
    }
}

// Gives the position in the file of directory entry index, using the same layout load reads. index
// must be below the entry count.
std::uint64_t CompoundFile::entryOffset(int index) const {
    const std::uint32_t perDirSector = sectorSize_ / kEntryBytes;
    const std::size_t i = static_cast<std::size_t>(index);
    return sectorOffset(directoryChain_[i / perDirSector]) + (i % perDirSector) * kEntryBytes;
}

// Gives a printable form of the entry's name for messages: every character outside printable ASCII
// becomes '?'.
std::string CompoundFile::streamName(int index) const {
    std::string s;
    for (char16_t c : entries_[static_cast<std::size_t>(index)].name) {
        s.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    }
    return s;
}

// Follows FAT links from start until kEnd and returns the sectors in order; a start of kEnd gives
// an empty chain. Any link past the file's sectors or past the FAT fails, and so does a sector
// seen twice, so a damaged table cannot loop or point outside the file. seen is allocated only
// once the chain has a first sector.
std::vector<std::uint32_t> CompoundFile::chain(std::uint32_t start, const std::string& what) const {
    std::vector<std::uint32_t> out;
    std::vector<bool> seen;
    for (std::uint32_t s = start; s != kEnd;) {
        if (s > kMaxRegular || s >= fileSectors_)
            fail(what, "sector " + hexNumber(s) + " beyond the end of the file");
        if (s >= fat_.size()) fail(what, "sector " + hexNumber(s) + " is not covered by the FAT");
        if (seen.empty()) seen.assign(fileSectors_, false);
        if (seen[s]) fail(what, "loop in the sector chain");
        seen[s] = true;
        out.push_back(s);
        s = fat_[s];
    }
    return out;
}

// The mini FAT is read through its own chain in the regular FAT, and the root entry's chain holds
// the mini stream itself. A header start of kEnd or kFree means there is no mini FAT, and a root
// with no start or a size of zero means there is no mini stream. The root's size must fit within
// its chain.
CompoundFile::MiniStream CompoundFile::loadMiniStream() const {
    MiniStream mini;
    const std::uint32_t first = u32(header_, kMiniFatStartAt);
    if (first != kEnd && first != kFree) mini.fatSectors = chain(first, "mini FAT");
    for (std::uint32_t s : mini.fatSectors) {
        const std::uint64_t at = sectorOffset(s);
        if (at + sectorSize_ > size_)
            fail("mini FAT", "sector " + hexNumber(s) + " beyond the end of the file");
        const std::string sector = bytesAt(at, sectorSize_);
        for (std::uint32_t i = 0; i < sectorSize_ / 4; ++i) mini.fat.push_back(u32(sector, 4 * i));
    }
    const DirectoryEntry& root = entries_[0];
    if (root.start != kEnd && root.start != kFree && root.size > 0)
        mini.rootChain = chain(root.start, "mini stream");
    if (root.size > std::uint64_t(mini.rootChain.size()) * sectorSize_) {
        fail("mini stream", "size beyond its sector chain");
    }
    return mini;
}

// Works like chain, but over the mini FAT. A mini sector must be covered by the mini FAT and also
// lie inside the root's size counted in 64-byte units: with a root of 640 bytes, only ids 0 to 9
// are allowed.
std::vector<std::uint32_t> CompoundFile::miniChain(const MiniStream& mini, std::uint32_t start,
                                                   const std::string& what) const {
    std::vector<std::uint32_t> out;
    std::vector<bool> seen;
    const std::uint64_t miniCount = entries_[0].size / kMiniSize;
    for (std::uint32_t s = start; s != kEnd;) {
        if (s >= mini.fat.size() || s >= miniCount) {
            fail(what, "mini sector " + hexNumber(s) + " beyond the end of the mini stream");
        }
        if (seen.empty())
            seen.assign(static_cast<std::size_t>(std::min<std::uint64_t>(miniCount, mini.fat.size())), false);
        if (seen[s]) fail(what, "loop in the mini sector chain");
        seen[s] = true;
        out.push_back(s);
        s = mini.fat[s];
    }
    return out;
}

// Compares case-insensitively over ASCII, widening each byte of name to one UTF-16 unit, so the
// lengths must match unit for unit. Returns -1 when no direct child of the root matches.
int CompoundFile::findRootChild(std::string_view name) const {
    for (int id : rootChildren_) {
        const std::u16string& n = entries_[static_cast<std::size_t>(id)].name;
        if (n.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < n.size() && same; ++i) {
            same = asciiUpper(n[i]) == asciiUpper(static_cast<char16_t>(static_cast<unsigned char>(name[i])));
        }
        if (same) return id;
    }
    return -1;
}

// Streams below the cutoff are assembled from 64-byte mini sectors; the rest are read straight
// from their regular chain. A size of zero returns an empty string without following any chain.
std::string CompoundFile::readStream(int index) const {
    const DirectoryEntry& e = entries_[static_cast<std::size_t>(index)];
    const std::string what = streamName(index) + " stream";
    std::string out;
    if (e.size == 0) return out;
    if (e.size < kMiniStreamCutoff) {
        MiniStream mini = loadMiniStream();
        std::vector<std::uint32_t> c = miniChain(mini, e.start, what);
        if (std::uint64_t(c.size()) * kMiniSize < e.size) fail(what, "sector chain shorter than the stream");
        out.reserve(e.size);
        for (std::uint32_t m : c) {
            if (out.size() >= e.size) break;
            // Maps the mini sector onto the root chain: with 512-byte sectors, mini sector 10 is
            // at 640, which is 128 bytes into rootChain[1]. The index stays in range because
            // miniChain keeps m below the root's size in mini sectors and loadMiniStream keeps
            // that size within the root chain.
            const std::uint64_t pos = std::uint64_t(m) * kMiniSize;  // inside the mini stream
            const std::uint64_t at = sectorOffset(mini.rootChain[pos / sectorSize_]) + pos % sectorSize_;
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(kMiniSize, e.size - out.size()));
            if (at + n > size_) fail(what, "mini sector " + hexNumber(m) + " beyond the end of the file");
            out.append(bytesAt(at, n));
        }
        return out;
    }
    // Checked before the resize, so a damaged size cannot force a huge allocation.
    if (e.size > size_) fail(what, "size beyond the end of the file");
    out.resize(static_cast<std::size_t>(e.size));
    readLargeStream(index, out.data());
    return out;
}

// For large streams, this trusts the chain over the recorded size: with a size of 10000 and a
// chain of 3 sectors of 512, 1536 bytes come back instead of a failure. Small streams go through
// readStream and its strict checks.
std::string CompoundFile::readChainedStream(int index) const {
    const DirectoryEntry& e = entries_[static_cast<std::size_t>(index)];
    if (e.size < kMiniStreamCutoff) return readStream(index);
    const std::uint64_t chained =
        std::uint64_t(chain(e.start, streamName(index) + " stream").size()) * sectorSize_;
    const std::uint64_t size = std::min(e.size, chained);
    if (size > size_) fail(streamName(index) + " stream", "size beyond the end of the file");
    std::string out(static_cast<std::size_t>(size), '\0');
    readLargeStream(index, out.data(), static_cast<std::size_t>(size));
    return out;
}

// Gives the same bytes as readStream, in a LargeBuffer; a small stream is read into a string first
// and then copied.
detail::LargeBuffer CompoundFile::readStreamBuffer(int index) const {
    const DirectoryEntry& e = entries_[static_cast<std::size_t>(index)];
    if (e.size < kMiniStreamCutoff) {
        const std::string small = readStream(index);
        detail::LargeBuffer out(small.size());
        if (!small.empty()) std::memcpy(out.data(), small.data(), small.size());
        return out;
    }
    // Checked before any memory is set aside for it.
    if (e.size > size_) fail(streamName(index) + " stream", "size beyond the end of the file");
    detail::LargeBuffer out(static_cast<std::size_t>(e.size));
    readLargeStream(index, out.data());
    return out;
}

// Reads the entry's whole recorded size, so out must hold that many bytes.
void CompoundFile::readLargeStream(int index, char* out) const {
    readLargeStream(index, out, static_cast<std::size_t>(entries_[static_cast<std::size_t>(index)].size));
}

// Writes the first size bytes of the stream to out, which must have room for them; the chain must
// cover size.
void CompoundFile::readLargeStream(int index, char* out, std::size_t size) const {
    const DirectoryEntry& e = entries_[static_cast<std::size_t>(index)];
    const std::string what = streamName(index) + " stream";
    std::vector<std::uint32_t> c = chain(e.start, what);
    if (std::uint64_t(c.size()) * sectorSize_ < size) fail(what, "sector chain shorter than the stream");
    // Sectors that follow each other in the file are read in one go.
    std::size_t done = 0;
    for (std::size_t i = 0; i < c.size() && done < size;) {
        // A chain of 7, 8, 9, 12 gives one read of three sectors starting at sector 7, then one
        // read of sector 12. The last read stops at size, so nothing past the stream's end is read
        // from its final sector.
        std::size_t run = 1;
        while (i + run < c.size() && c[i + run] == c[i] + run) ++run;
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t(run) * sectorSize_, size - done));
        const std::uint64_t at = sectorOffset(c[i]);
        if (at + n > size_) {
            // Name the first sector that is cut off.
            const std::uint64_t inside = size_ > at ? (size_ - at) / sectorSize_ : 0;
            fail(what, "sector " + hexNumber(c[i + inside]) + " beyond the end of the file");
        }
        readAt(at, n, out + done);
        done += n;
        i += run;
    }
}

// Copies the tables so a rewrite can be planned without changing this object. next, the first
// sector to hand out, starts after the file's last sector and moves past any in-use FAT entry
// beyond it, so new sectors are only ever added at the end.
CompoundFile::FatPlan CompoundFile::planFat() const {
    FatPlan plan;
    plan.fat = fat_;
    plan.fatSectors = fatSectors_;
    plan.difatSectors = difatSectors_;
    plan.oldFatSectorCount = fatSectors_.size();
    plan.next = fileSectors_;
    for (std::size_t i = fileSectors_; i < plan.fat.size(); ++i) {
        if (plan.fat[i] != kFree) plan.next = static_cast<std::uint32_t>(i + 1);
    }
    // This can fail only when the file has more sectors than the FAT has entries, because next
    // moves only within the FAT.
    if (plan.next > plan.fat.size())
        fail("the file has sectors the FAT does not cover; it cannot be rewritten");
    return plan;
}

// Hands out plan.next and advances it. A sector past the FAT's coverage cannot hold data, so it
// becomes a FAT sector, and the loop tries the following one. Once the 109 header slots plus per -
// 1 slots per DIFAT sector can no longer list every FAT sector, the next sector also becomes a
// DIFAT sector: in version 3, the 110th FAT sector brings the first one.
std::uint32_t CompoundFile::allocate(FatPlan& plan) const {
    const std::uint32_t per = sectorSize_ / 4;
    for (;;) {
        const std::uint32_t s = plan.next++;
        if (s >= kMaxRegular) fail("the file grows too large");
        if (s < plan.fat.size()) return s;
        // s becomes a new FAT sector, which covers itself and the next ones.
        plan.fatSectors.push_back(s);
        plan.fat.resize(plan.fat.size() + per, kFree);
        plan.fat[s] = kFatSector;
        if (plan.fatSectors.size() > kHeaderDifat + plan.difatSectors.size() * (per - 1)) {
            const std::uint32_t d = plan.next++;
            plan.difatSectors.push_back(d);
            plan.fat[d] = kDifatSector;
        }
    }
}

// Keeps the first needed sectors of oldChain, frees the rest in the plan's FAT, takes further
// sectors from allocate and links the result with kEnd at its end. A needed of zero frees the
// whole chain and returns an empty one.
std::vector<std::uint32_t> CompoundFile::planChain(FatPlan& plan, const std::vector<std::uint32_t>& oldChain,
                                                   std::size_t needed) const {
    const std::size_t kept = std::min(needed, oldChain.size());
    std::vector<std::uint32_t> newChain(oldChain.begin(),
                                        oldChain.begin() + static_cast<std::ptrdiff_t>(kept));
    newChain.reserve(needed);
    for (std::size_t i = kept; i < oldChain.size(); ++i) plan.fat[oldChain[i]] = kFree;
    while (newChain.size() < needed) newChain.push_back(allocate(plan));
    for (std::size_t i = 0; i < newChain.size(); ++i)
        plan.fat[newChain[i]] = i + 1 < newChain.size() ? newChain[i + 1] : kEnd;
    return newChain;
}

// The k-th FAT sector holds entries k * per through k * per + per - 1 of the plan's FAT; out must
// already extend past offset at by a whole sector.
void CompoundFile::FatPlan::writeFatSector(std::string& out, std::uint64_t at, std::size_t k,
                                           std::uint32_t per) const {
    for (std::uint32_t i = 0; i < per; ++i) put32(out, at + 4 * i, fat[k * per + i]);
}

// The d-th DIFAT sector lists FAT sectors from index 109 + d * (per - 1). Slots past the last FAT
// sector hold kFree, and the last slot links to the next DIFAT sector or holds kEnd.
void CompoundFile::FatPlan::writeDifatSector(std::string& out, std::uint64_t at, std::size_t d,
                                             std::uint32_t per) const {
    for (std::uint32_t k = 0; k + 1 < per; ++k) {
        const std::size_t i = kHeaderDifat + d * (per - 1) + k;
        put32(out, at + 4 * k, i < fatSectors.size() ? fatSectors[i] : kFree);
    }
    put32(out, at + 4 * (per - 1), d + 1 < difatSectors.size() ? difatSectors[d + 1] : kEnd);
}

// The FAT count is always returned. The DIFAT start, the DIFAT count and all 109 header slots are
// added only when difatChanged() holds, and the start only when a DIFAT sector exists.
std::vector<std::pair<std::uint64_t, std::uint32_t>> CompoundFile::FatPlan::headerFields() const {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> fields;
    fields.emplace_back(kFatCountAt, static_cast<std::uint32_t>(fatSectors.size()));
    if (difatChanged()) {
        if (!difatSectors.empty()) fields.emplace_back(kDifatStartAt, difatSectors[0]);
        fields.emplace_back(kDifatCountAt, static_cast<std::uint32_t>(difatSectors.size()));
        for (std::size_t i = 0; i < kHeaderDifat; ++i)
            fields.emplace_back(kHeaderDifatAt + 4 * i, i < fatSectors.size() ? fatSectors[i] : kFree);
    }
    return fields;
}

// Builds the whole new file in memory: the old bytes, the content placed in its new chain, and the
// tables and directory fields that change. The stream may move from the mini stream to regular
// sectors or back, and old sectors that are no longer used are zeroed.
std::string CompoundFile::withStreamReplaced(int index, std::string_view content) const {
    const std::uint32_t ss = sectorSize_;
    const std::uint32_t per = ss / 4;
    const DirectoryEntry& e = entries_[static_cast<std::size_t>(index)];
    const bool wasMini = e.size < kMiniStreamCutoff;
    const bool isMini = content.size() < kMiniStreamCutoff;
    // Sizes are written below as 32-bit fields, and this limit keeps content.size() within that.
    if (content.size() > 0xFFFFFFF0u) fail("the new stream is too large");

    std::string out = bytesAt(0, static_cast<std::size_t>(size_));
    out.resize(std::size_t(ss) * (std::size_t(fileSectors_) + 1), '\0');  // complete a partial last sector
    FatPlan plan = planFat();
    std::vector<std::uint32_t>& fat = plan.fat;
    const std::vector<std::uint32_t>& fatSectors = plan.fatSectors;
    const std::vector<std::uint32_t>& difatSectors = plan.difatSectors;
    // Wraps allocate so out always has room for the sector handed out plus one spare; the resize
    // after planning trims the spare.
    auto allocate = [&]() -> std::uint32_t {
        const std::uint32_t s = this->allocate(plan);
        out.resize(std::max(out.size(), std::size_t(ss) * (std::size_t(plan.next) + 2)), '\0');
        return s;
    };
    auto clearSector = [&](std::uint32_t s) { std::fill_n(out.begin() + sectorOffset(s), ss, '\0'); };

    MiniStream mini;
    std::uint64_t rootSize = entries_[0].size;
    const bool needMini = wasMini || isMini;
    if (needMini) mini = loadMiniStream();
    const std::size_t oldMiniFatCount = mini.fatSectors.size();
    const std::uint32_t oldRootStart = entries_[0].start;
    auto miniAt = [&](std::uint32_t m) {
        const std::uint64_t pos = std::uint64_t(m) * kMiniSize;
        return sectorOffset(mini.rootChain[pos / ss]) + pos % ss;
    };
    // New mini sectors go after both the root's size in 64-byte units and the last used mini FAT
    // entry: a root of 640 bytes with mini FAT entry 12 in use gives 13.
    std::uint32_t miniNext = static_cast<std::uint32_t>((rootSize + kMiniSize - 1) / kMiniSize);
    for (std::size_t i = miniNext; i < mini.fat.size(); ++i) {
        if (mini.fat[i] != kFree) miniNext = static_cast<std::uint32_t>(i + 1);
    }
    // Appends sector s to a regular chain held here (the mini FAT's or the root's), ends that
    // chain at s and zeroes the sector.
    auto linkNew = [&](std::vector<std::uint32_t>& chainOf, std::uint32_t s) {
        if (!chainOf.empty()) fat[chainOf.back()] = s;
        fat[s] = kEnd;
        chainOf.push_back(s);
        clearSector(s);
    };
    // Grows the mini FAT by whole sectors of free entries, and the root chain by whole sectors,
    // until both cover mini sector m; then raises the root's size to include it.
    auto allocateMini = [&]() -> std::uint32_t {
        const std::uint32_t m = miniNext++;
        while (mini.fat.size() <= m) {
            linkNew(mini.fatSectors, allocate());
            mini.fat.resize(mini.fat.size() + per, kFree);
        }
        while (std::uint64_t(mini.rootChain.size()) * ss < std::uint64_t(m + 1) * kMiniSize) {
            linkNew(mini.rootChain, allocate());
        }
        rootSize = std::max<std::uint64_t>(rootSize, std::uint64_t(m + 1) * kMiniSize);
        return m;
    };

    // The old chain, kept as far as the new content needs it when the kind stays.
    const std::string what = streamName(index) + " stream";
    std::vector<std::uint32_t> oldChain;
    if (e.size > 0) oldChain = wasMini ? miniChain(mini, e.start, what) : chain(e.start, what);
    const std::uint32_t unit = isMini ? kMiniSize : ss;
    const std::size_t needed = (content.size() + unit - 1) / unit;
    // Old sectors are reused only when the stream stays mini or stays regular; otherwise every old
    // sector is released.
    const std::size_t kept = wasMini == isMini ? std::min(needed, oldChain.size()) : 0;
    // Each dropped mini sector is freed and zeroed here. Each dropped regular sector is zeroed
    // here and freed in the FAT later, by planChain or, when the stream becomes mini, by the loop
    // below.
    for (std::size_t i = kept; i < oldChain.size(); ++i) {
        if (wasMini) {
            mini.fat[oldChain[i]] = kFree;
            std::fill_n(out.begin() + miniAt(oldChain[i]), kMiniSize, '\0');
        } else {
            clearSector(oldChain[i]);
        }
    }
    std::vector<std::uint32_t> newChain;
    if (isMini) {
        if (!wasMini) {
            for (std::uint32_t s : oldChain) fat[s] = kFree;
        }
        newChain.assign(oldChain.begin(), oldChain.begin() + static_cast<std::ptrdiff_t>(kept));
        while (newChain.size() < needed) newChain.push_back(allocateMini());
    } else {
        newChain = planChain(plan, wasMini ? std::vector<std::uint32_t>() : oldChain, needed);
    }
    // Trims the spare sector left by the allocate wrapper, so the file ends at the last planned
    // sector.
    out.resize(std::size_t(ss) * (std::size_t(plan.next) + 1));

    // Copies each piece of content into its sector with zero padding after the last byte, and sets
    // the links in the table of the stream's kind; for a regular stream, planChain has already set
    // the same links.
    std::vector<std::uint32_t>& links = isMini ? mini.fat : fat;
    for (std::size_t i = 0; i < newChain.size(); ++i) {
        links[newChain[i]] = i + 1 < newChain.size() ? newChain[i + 1] : kEnd;
        const std::size_t from = i * unit;
        const std::size_t n = std::min<std::size_t>(unit, content.size() - from);
        const std::uint64_t at = isMini ? miniAt(newChain[i]) : sectorOffset(newChain[i]);
        std::memcpy(out.data() + at, content.data() + from, n);
        std::fill_n(out.begin() + at + n, unit - n, '\0');
    }

    // Tables back into their sectors.
    for (std::size_t k = 0; k < fatSectors.size(); ++k)
        plan.writeFatSector(out, sectorOffset(fatSectors[k]), k, per);
    if (plan.difatChanged()) {
        for (std::size_t d = 0; d < difatSectors.size(); ++d)
            plan.writeDifatSector(out, sectorOffset(difatSectors[d]), d, per);
    }
    for (const auto& [at, value] : plan.headerFields()) put32(out, at, value);
    // The mini FAT is written back whenever the mini stream took part. The header's mini FAT
    // fields and the root entry's start and size are written only when they changed.
    if (needMini) {
        for (std::size_t i = 0; i < mini.fatSectors.size(); ++i) {
            for (std::uint32_t k = 0; k < per; ++k) {
                put32(out, sectorOffset(mini.fatSectors[i]) + 4 * k, mini.fat[i * per + k]);
            }
        }
        if (mini.fatSectors.size() != oldMiniFatCount) {
            put32(out, kMiniFatStartAt, mini.fatSectors.front());
            put32(out, kMiniFatCountAt, static_cast<std::uint32_t>(mini.fatSectors.size()));
        }
        const std::uint64_t root = entryOffset(0);
        // An empty root chain is stored as kEnd.
        const std::uint32_t rootStart = mini.rootChain.empty() ? kEnd : mini.rootChain.front();
        if (rootStart != oldRootStart) put32(out, root + kEntryStartAt, rootStart);
        if (rootSize != entries_[0].size) {
            put32(out, root + kEntrySizeAt, static_cast<std::uint32_t>(rootSize));
            put32(out, root + kEntrySizeHighAt, 0);
        }
    }

    const std::uint64_t at = entryOffset(index);
    // The replaced entry always gets its new start (kEnd for an empty stream) and its size, which
    // fits in 32 bits because of the limit checked above.
    put32(out, at + kEntryStartAt, newChain.empty() ? kEnd : newChain.front());
    put32(out, at + kEntrySizeAt, static_cast<std::uint32_t>(content.size()));
    put32(out, at + kEntrySizeHighAt, 0);
    return out;
}

// Returns a view of a regular stream inside the in-memory file, without copying, when its sectors
// follow each other. An empty view means no such view is possible and the caller must read the
// stream instead.
std::string_view CompoundFile::contiguousStream(int index) const {
    const DirectoryEntry& e = entries_[static_cast<std::size_t>(index)];
    if (file_ || e.size < kMiniStreamCutoff || e.size > data_.size()) return {};
    std::vector<std::uint32_t> c = chain(e.start, streamName(index) + " stream");
    if (std::uint64_t(c.size()) * sectorSize_ < e.size) return {};
    for (std::size_t i = 1; i < c.size(); ++i) {
        if (c[i] != c[i - 1] + 1) return {};
    }
    const std::uint64_t at = sectorOffset(c.front());
    if (at > data_.size() || e.size > data_.size() - at) return {};
    return data_.substr(at, e.size);
}

// Lists, in stream order, where each piece of the stream lies in the file as a position and a
// length. There is one piece per 64-byte mini sector or per regular sector, and the last is cut at
// the stream's size.
std::vector<std::pair<std::uint64_t, std::size_t>> CompoundFile::streamPieces(int index) const {
    const DirectoryEntry& e = entries_[static_cast<std::size_t>(index)];
    const std::string what = streamName(index) + " stream";
    std::vector<std::pair<std::uint64_t, std::size_t>> pieces;
    std::uint64_t done = 0;
    auto add = [&](std::uint64_t at, std::uint64_t unit) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(unit, e.size - done));
        if (at + n > size_) fail(what, "a sector lies beyond the end of the file");
        pieces.emplace_back(at, n);
        done += n;
    };
    if (e.size == 0) return pieces;
    if (e.size < kMiniStreamCutoff) {
        const MiniStream mini = loadMiniStream();
        const std::vector<std::uint32_t> c = miniChain(mini, e.start, what);
        if (std::uint64_t(c.size()) * kMiniSize < e.size) fail(what, "sector chain shorter than the stream");
        for (std::size_t i = 0; i < c.size() && done < e.size; ++i) {
            const std::uint64_t pos = std::uint64_t(c[i]) * kMiniSize;
            add(sectorOffset(mini.rootChain[pos / sectorSize_]) + pos % sectorSize_, kMiniSize);
        }
        return pieces;
    }
    if (e.size > size_) fail(what, "size beyond the end of the file");
    const std::vector<std::uint32_t> c = chain(e.start, what);
    if (std::uint64_t(c.size()) * sectorSize_ < e.size) fail(what, "sector chain shorter than the stream");
    for (std::size_t i = 0; i < c.size() && done < e.size; ++i) add(sectorOffset(c[i]), sectorSize_);
    return pieces;
}

// Sends to sink the file with stream index replaced by size bytes taken from content. Each
// Overwrite replaces another stream's bytes where they already lie. When either the old or the new
// size is below the cutoff, the file is built whole by withStreamReplaced; otherwise it goes out
// block by block, with only the tables held in memory.
void CompoundFile::writeWithStreamReplaced(int index, std::uint64_t size, const ContentReader& content,
                                           const detail::ByteSink& sink,
                                           const std::vector<Overwrite>& overwrites) const {
    const DirectoryEntry& e = entries_[static_cast<std::size_t>(index)];

    // The overwritten streams' bytes by their place in the file, patched in as the file goes out.
    std::vector<std::pair<std::uint64_t, std::string_view>> overwritten;
    for (const Overwrite& o : overwrites) {
        // An overwrite must name a stream (type 2) other than the root and the replaced one, with
        // content exactly as long as that stream, so it fits the same sectors.
        if (o.index <= 0 || static_cast<std::size_t>(o.index) >= entries_.size() || o.index == index ||
            entries_[static_cast<std::size_t>(o.index)].type != 2 ||
            o.content.size() != entries_[static_cast<std::size_t>(o.index)].size) {
            fail("a stream to overwrite must be another stream of the same size");
        }
        std::size_t done = 0;
        for (const auto& [at, n] : streamPieces(o.index)) {
            overwritten.emplace_back(at, o.content.substr(done, n));
            done += n;
        }
    }
    // After sorting by file position, a piece that starts before the previous one ends means two
    // overwritten streams share bytes, and that is refused.
    std::sort(overwritten.begin(), overwritten.end());
    for (std::size_t i = 1; i < overwritten.size(); ++i) {
        if (overwritten[i].first < overwritten[i - 1].first + overwritten[i - 1].second.size())
            fail("two streams share sectors; the file cannot be rewritten");
    }
    auto shared = [&] {
        fail("a stream shares sectors with the replaced stream or a table; the file cannot be rewritten");
    };
    std::uint64_t written = 0;
    std::size_t nextPatch = 0;
    std::string patched;
    // Copies a chunk only when an overwrite piece falls inside it, then lays the piece's bytes in
    // at their offset. nextPatch skips pieces already written in full, so each chunk checks only
    // pieces that can still reach it. Chunks must arrive in file order, since written counts the
    // bytes sent so far.
    const detail::ByteSink patchingSink = [&](std::string_view chunk) {
        const std::uint64_t end = written + chunk.size();
        bool copied = false;
        for (std::size_t k = nextPatch; k < overwritten.size() && overwritten[k].first < end; ++k) {
            const auto& [at, bytes] = overwritten[k];
            const std::uint64_t from = std::max(at, written),
                                to = std::min<std::uint64_t>(at + bytes.size(), end);
            if (from >= to) continue;
            if (!copied) patched.assign(chunk);
            copied = true;
            std::memcpy(patched.data() + (from - written), bytes.data() + (from - at),
                        static_cast<std::size_t>(to - from));
        }
        while (nextPatch < overwritten.size() &&
               overwritten[nextPatch].first + overwritten[nextPatch].second.size() <= end)
            ++nextPatch;
        written = end;
        sink(copied ? std::string_view(patched) : chunk);
    };

    // The new file is built whole and then parsed again. This checks that each overwritten stream
    // still lies where it did and that none overlaps the replaced stream's new sectors; otherwise
    // a patch would land in the wrong bytes.
    if (e.size < kMiniStreamCutoff || size < kMiniStreamCutoff) {
        std::string bytes(static_cast<std::size_t>(size), '\0');
        content(0, bytes.size(), bytes.data());
        const std::string out = withStreamReplaced(index, bytes);
        if (!overwritten.empty()) {
            // The overwritten streams lie where they lay, apart from the replaced one.
            const CompoundFile after(path_, out);
            for (const Overwrite& o : overwrites) {
                if (after.streamPieces(o.index) != streamPieces(o.index)) shared();
            }
            for (const auto& [at, n] : after.streamPieces(index)) {
                for (const auto& [patchAt, patch] : overwritten) {
                    if (patchAt < at + n && at < patchAt + patch.size()) shared();
                }
            }
        }
        patchingSink(out);
        return;
    }
    if (size > 0xFFFFFFF0u) fail("the new stream is too large");
    const std::uint32_t ss = sectorSize_;
    const std::uint32_t per = ss / 4;

    // The same plan as withStreamReplaced, made on the tables alone.
    FatPlan plan = planFat();
    const std::vector<std::uint32_t>& fatSectors = plan.fatSectors;
    const std::vector<std::uint32_t>& difatSectors = plan.difatSectors;
    const std::vector<std::uint32_t> oldChain = chain(e.start, streamName(index) + " stream");
    // size is at least the cutoff here, so needed is never zero and newChain is never empty.
    const std::size_t needed = static_cast<std::size_t>((size + ss - 1) / ss);
    const std::size_t kept = std::min(needed, oldChain.size());
    const std::vector<std::uint32_t> newChain = planChain(plan, oldChain, needed);
    const bool difatChanged = plan.difatChanged();

    // What each sector of the new file holds.
    enum Role : std::uint8_t { kCopy, kZero, kContent, kFatTable, kDifatTable };
    // total is the planned sector count. Sectors added past the old file start as zeros, and so do
    // the dropped sectors of the old chain. Content and table roles are then laid over these, with
    // slot giving each sector's index in the new chain, in the FAT sectors or in the DIFAT
    // sectors.
    const std::uint32_t total = plan.next;
    std::vector<Role> role(total, kCopy);
    std::vector<std::uint32_t> slot(total, 0);
    for (std::uint32_t s = fileSectors_; s < total; ++s) role[s] = kZero;
    for (std::size_t i = kept; i < oldChain.size(); ++i) role[oldChain[i]] = kZero;
    for (std::size_t i = 0; i < newChain.size(); ++i) {
        role[newChain[i]] = kContent;
        slot[newChain[i]] = static_cast<std::uint32_t>(i);
    }
    for (std::size_t k = 0; k < fatSectors.size(); ++k) {
        role[fatSectors[k]] = kFatTable;
        slot[fatSectors[k]] = static_cast<std::uint32_t>(k);
    }
    if (difatChanged) {
        for (std::size_t d = 0; d < difatSectors.size(); ++d) {
            role[difatSectors[d]] = kDifatTable;
            slot[difatSectors[d]] = static_cast<std::uint32_t>(d);
        }
    }

    // The overwritten streams lie in sectors that are copied.
    for (const auto& [at, bytes] : overwritten) {
        // Each piece must lie within one copied sector, because a sector rewritten as content,
        // table or zeros would undo the patch or be broken by it. A position's sector is at / ss -
        // 1, since the header takes the first ss bytes: with 512-byte sectors, position 1536 is in
        // sector 2.
        const std::uint64_t sector = (at >> shift_) - 1;
        if (at < ss || sector >= total || role[static_cast<std::size_t>(sector)] != kCopy ||
            ((at + bytes.size() - 1) >> shift_) - 1 != sector)
            shared();
    }

    // Header fields and the stream's directory entry, patched as the bytes pass by.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> patches = plan.headerFields();
    const std::uint64_t entryAt = entryOffset(index);
    patches.emplace_back(entryAt + kEntryStartAt, newChain.front());
    patches.emplace_back(entryAt + kEntrySizeAt, static_cast<std::uint32_t>(size));
    patches.emplace_back(entryAt + kEntrySizeHighAt, 0);
    std::sort(patches.begin(), patches.end());

    // Out in blocks of sectors; the header first (one sector long in both versions).
    // 256 KiB a block: few writes, little memory.
    const std::size_t kBlockSectors = (std::size_t(1) << 18) / ss;
    std::string block;
    block.reserve(std::size_t(ss) * kBlockSectors);
    std::uint64_t blockStart = 0;
    // Writes the patches whose four bytes fall within the block, then sends the block through
    // patchingSink, so overwrites are laid on after the header and entry fields.
    auto patchAndFlush = [&] {
        const std::uint64_t blockEnd = blockStart + block.size();
        auto p = std::lower_bound(patches.begin(), patches.end(), std::make_pair(blockStart, 0u));
        for (; p != patches.end() && p->first + 4 <= blockEnd; ++p)
            put32(block, p->first - blockStart, p->second);
        patchingSink(block);
        blockStart = blockEnd;
        block.clear();
    };
    // count sectors from position at of the source, read in one go; past its end, zeros.
    auto copySource = [&](std::uint64_t at, std::size_t count) {
        const std::size_t want = std::size_t(ss) * count;
        const std::size_t have =
            at < size_ ? static_cast<std::size_t>(std::min<std::uint64_t>(want, size_ - at)) : 0;
        const std::size_t start = block.size();
        block.resize(start + want, '\0');
        readAt(at, have, block.data() + start);
    };
    // The header's sector always comes first and always from the source; s = 0 below is the first
    // sector after it, so block holds one sector more than the loop has covered.
    copySource(0, 1);
    for (std::uint32_t s = 0; s < total; ++s) {
        switch (role[s]) {
            case kCopy: {
                // The sectors that stay and follow this one, as far as the block reaches.
                std::size_t run = 1;
                // room is how many more sectors the block can take, so a run never pushes it past
                // kBlockSectors.
                const std::size_t room = kBlockSectors - block.size() / ss;
                while (run < room && s + run < total && role[s + run] == kCopy) ++run;
                copySource(sectorOffset(s), run);
                s += static_cast<std::uint32_t>(run - 1);
                break;
            }
            case kZero:
                block.append(ss, '\0');
                break;
            case kContent: {
                // The content sectors that follow this one in the file and in the stream alike, as
                // far as the block reaches: one read of the new content.
                std::size_t run = 1;
                const std::size_t room = kBlockSectors - block.size() / ss;
                while (run < room && s + run < total && role[s + run] == kContent &&
                       slot[s + run] == slot[s] + run)
                    ++run;
                // from is the first byte of the run in the new content; n stops at size, so the
                // last sector's tail keeps the zeros from the resize.
                const std::uint64_t from = std::uint64_t(slot[s]) * ss;
                const std::size_t n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t(run) * ss, size - from));
                const std::size_t at = block.size();
                block.resize(at + run * ss, '\0');
                content(from, n, block.data() + at);
                s += static_cast<std::uint32_t>(run - 1);
                break;
            }
            case kFatTable: {
                const std::size_t at = block.size();
                block.resize(at + ss);
                plan.writeFatSector(block, at, slot[s], per);
                break;
            }
            case kDifatTable: {
                const std::size_t at = block.size();
                block.resize(at + ss);
                plan.writeDifatSector(block, at, slot[s], per);
                break;
            }
        }
        // The block is sent once it is full; a final partial block goes out after the loop.
        if (block.size() >= std::size_t(ss) * kBlockSectors) patchAndFlush();
    }
    if (!block.empty()) patchAndFlush();
}

}  // namespace spreadsheet::cfb
