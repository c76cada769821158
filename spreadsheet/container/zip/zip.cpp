#include "spreadsheet/container/zip/zip.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>

#include "spreadsheet/error/error.h"
#include "spreadsheet/io/bytes.h"
#include "spreadsheet/text/ascii.h"

namespace spreadsheet::zip {
namespace {

using detail::append16;
using detail::append32;
using detail::append64;
using detail::put16;
using detail::put32;
using detail::u16;
using detail::u32;
using detail::u64;

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kLocator64Sig = 0x07064b50;
constexpr std::uint32_t kDescriptorSig = 0x08074b50;
constexpr std::uint32_t k32Max = 0xFFFFFFFF;
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint16_t kFlagDescriptor = 0x0008;
constexpr std::uint16_t kFlagEncrypted = 0x0001;

std::string foldName(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c == '\\')
            c = '/';
        else
            c = text::asciiLower(c);
    }
    std::size_t start = out.find_first_not_of('/');
    return start == std::string::npos ? std::string() : out.substr(start);
}

struct ExtraBlock {
    std::uint16_t id;
    std::string_view body;
};

// Splits an extra field into its blocks; a truncated tail is kept as an unknown block so that
// nothing is lost when the field is written back.
std::vector<ExtraBlock> splitExtra(std::string_view extra, std::string_view& tail) {
    std::vector<ExtraBlock> blocks;
    std::size_t at = 0;
    while (at + 4 <= extra.size()) {
        std::uint16_t id = u16(extra, at);
        std::uint16_t len = u16(extra, at + 2);
        if (at + 4 + len > extra.size()) break;
        blocks.push_back({id, extra.substr(at + 4, len)});
        at += 4 + len;
    }
    tail = extra.substr(at);
    return blocks;
}

// The extra field with its ZIP64 block replaced by zip64 (dropped when zip64 is empty). When the
// field had no ZIP64 block and one is needed, it goes first.
std::string replaceZip64(std::string_view extra, const std::string& zip64) {
    std::string_view tail;
    std::vector<ExtraBlock> blocks = splitExtra(extra, tail);
    std::string out;
    bool placed = false;
    auto putZip64 = [&] {
        if (!zip64.empty()) {
            append16(out, kZip64Extra);
            append16(out, zip64.size());
            out += zip64;
        }
        placed = true;
    };
    bool hadZip64 =
        std::any_of(blocks.begin(), blocks.end(), [](const ExtraBlock& b) { return b.id == kZip64Extra; });
    if (!hadZip64) putZip64();
    for (const ExtraBlock& b : blocks) {
        if (b.id == kZip64Extra) {
            if (!placed) putZip64();
            continue;
        }
        append16(out, b.id);
        append16(out, b.body.size());
        out += b.body;
    }
    out += tail;
    return out;
}

// libdeflate works on whole buffers, which suits parts: the directory gives every size in
// advance. Its (de)compressors are a few hundred KiB of tables each, so every thread keeps one
// of each for all the workbooks it handles; they hold no data between calls.
struct Compressors {
    libdeflate_compressor* deflate = nullptr;
    libdeflate_decompressor* inflate = nullptr;
    std::unique_ptr<char[]> scratch;  // compressed output, reused
    std::size_t scratchSize = 0;
    ~Compressors() {
        if (deflate) libdeflate_free_compressor(deflate);
        if (inflate) libdeflate_free_decompressor(inflate);
    }
};

Compressors& compressors() {
    thread_local Compressors c;
    return c;
}

// Level 1 keeps large comments parts quick; the parts are small next to the rest. The result
// lives in a buffer of the thread, valid until the next call.
std::string_view deflateRaw(std::string_view in) {
    Compressors& c = compressors();
    if (!c.deflate) c.deflate = libdeflate_alloc_compressor(1);
    if (!c.deflate) throw Error("cannot start compressing");
    const std::size_t bound = libdeflate_deflate_compress_bound(c.deflate, in.size());
    if (c.scratchSize < bound) {
        c.scratch.reset();
        c.scratch = std::make_unique_for_overwrite<char[]>(bound);
        c.scratchSize = bound;
    }
    const std::size_t n =
        libdeflate_deflate_compress(c.deflate, in.data(), in.size(), c.scratch.get(), bound);
    if (n == 0) throw Error("compression failed");
    return {c.scratch.get(), n};
}

std::uint32_t crcOf(std::string_view data) {
    return libdeflate_crc32(0, data.data(), data.size());
}

// "Version needed to extract" of an entry written deflated: at least 2.0 for deflate, 4.5 when
// it needs ZIP64; a higher version the entry already asked for stays.
std::uint16_t versionNeeded(std::uint16_t stored, bool zip64) {
    // The high byte names the host system in "version made by" only; here it is always 0.
    return std::max<std::uint16_t>(stored, zip64 ? 45 : 20);
}

// Output buffers larger than this are not kept between parts.
constexpr std::size_t kKeptScratchSize = std::size_t(64) << 20;

// Deflate cannot expand data by more than about 1032 to 1; a recorded size beyond that cannot
// be true, and is refused before any memory is set aside for it.
constexpr std::uint64_t kMaxInflateRatio = 1032;

}  // namespace

void ZipArchive::damaged(const std::string& what) const {
    detail::fail(path_, "damaged zip: " + what);
}

ZipArchive::ZipArchive(std::string path, detail::OwnedBytes data)
    : path_(std::move(path)), bytes_(std::move(data)), data_(bytes_.view()) {
    parseDirectory();
}

void ZipArchive::parseDirectory() {
    const std::string_view d = data_;
    const std::uint64_t size = d.size();
    if (size < 22) damaged("the file is too short to be a zip archive");

    // End of central directory: searched backwards, as the archive comment may follow it.
    std::uint64_t eocd = 0;
    bool found = false;
    const std::uint64_t lowest = size >= 22 + 65535 ? size - 22 - 65535 : 0;
    std::uint64_t fallback = 0;
    bool haveFallback = false;
    for (std::uint64_t at = size - 22 + 1; at-- > lowest;) {
        if (u32(d, at) != kEndSig) continue;
        const std::uint64_t end = at + 22 + u16(d, at + 20);
        if (end == size) {
            eocd = at;
            found = true;
            break;
        }
        if (end < size && !haveFallback) {
            fallback = at;
            haveFallback = true;
        }
    }
    if (!found && haveFallback) {
        eocd = fallback;
        found = true;
    }
    if (!found) damaged("no end of central directory record");

    std::uint64_t count = u16(d, eocd + 10);
    std::uint64_t cdSize = u32(d, eocd + 12);
    std::uint64_t cdOffset = u32(d, eocd + 16);
    archiveComment_ = d.substr(eocd + 22, std::min<std::uint64_t>(u16(d, eocd + 20), size - eocd - 22));
    if (u16(d, eocd + 4) != 0 || u16(d, eocd + 6) != 0) {
        if (u16(d, eocd + 4) != 0xFFFF || u16(d, eocd + 6) != 0xFFFF)
            damaged("split archives are not supported");
    }
    std::uint64_t cdLimit = eocd;
    if (eocd >= 20 && u32(d, eocd - 20) == kLocator64Sig) {
        const std::uint64_t rec = u64(d, eocd - 20 + 8);
        if (rec > eocd - 20 || eocd - 20 - rec < 56 || u32(d, rec) != kEnd64Sig) {
            damaged("the ZIP64 end of central directory record is missing");
        }
        count = u64(d, rec + 32);
        cdSize = u64(d, rec + 40);
        cdOffset = u64(d, rec + 48);
        cdLimit = rec;
    }
    if (cdOffset > cdLimit || cdSize > cdLimit - cdOffset)
        damaged("the central directory lies outside the file");
    centralStart_ = cdOffset;

    // The directory is walked by its recorded size, not its recorded count: a count that
    // disagrees (wrapped past 65,535 by a writer without ZIP64, or plainly wrong) must not make
    // entries disappear, which a writer copying the archive would then leave out.
    entries_.reserve(static_cast<std::size_t>(std::min(count, cdSize / 46)));
    std::uint64_t at = cdOffset;
    const std::uint64_t cdEnd = cdOffset + cdSize;
    while (at < cdEnd) {
        const std::size_t i = entries_.size();
        if (cdEnd - at < 46 || u32(d, at) != kCentralSig) {
            damaged("central directory entry " + std::to_string(i + 1) + " is broken");
        }
        ZipEntry e;
        e.flags = u16(d, at + 8);
        e.method = u16(d, at + 10);
        e.crc = u32(d, at + 16);
        e.compressedSize = u32(d, at + 20);
        e.size = u32(d, at + 24);
        const std::uint64_t nameLen = u16(d, at + 28), extraLen = u16(d, at + 30),
                            commentLen = u16(d, at + 32);
        e.localOffset = u32(d, at + 42);
        e.centralOffset = at;
        e.centralLength = 46 + nameLen + extraLen + commentLen;
        if (e.centralLength > cdEnd - at)
            damaged("central directory entry " + std::to_string(i + 1) + " is broken");
        e.name.assign(d.substr(at + 46, nameLen));
        std::string_view tail;
        for (const ExtraBlock& b : splitExtra(d.substr(at + 46 + nameLen, extraLen), tail)) {
            if (b.id != kZip64Extra) continue;
            std::size_t p = 0;
            auto take = [&](std::uint64_t& field) {
                if (field != k32Max) return;
                if (p + 8 > b.body.size()) damaged(e.name + ": the ZIP64 extra field is too short");
                field = u64(b.body, p);
                p += 8;
            };
            take(e.size);
            take(e.compressedSize);
            take(e.localOffset);
        }
        at += e.centralLength;

        // The local header: its name and extra lengths may differ from the central record's.
        const std::uint64_t lo = e.localOffset;
        if (lo > size || size - lo < 30 || u32(d, lo) != kLocalSig)
            damaged(e.name + ": local header not found");
        const std::uint64_t localExtraLen = u16(d, lo + 28);
        e.dataOffset = lo + 30 + u16(d, lo + 26) + localExtraLen;
        if (e.dataOffset > size || e.compressedSize > size - e.dataOffset) {
            damaged(e.name + ": the compressed data lies outside the file");
        }
        std::uint64_t end = e.dataOffset + e.compressedSize;
        if (e.flags & kFlagDescriptor) {
            bool zip64 = e.compressedSize >= k32Max || e.size >= k32Max;
            std::string_view localTail;
            for (const ExtraBlock& b :
                 splitExtra(d.substr(lo + 30 + u16(d, lo + 26), localExtraLen), localTail)) {
                if (b.id == kZip64Extra) zip64 = true;
            }
            std::uint64_t len = (zip64 ? 20 : 12);
            if (size - end >= 4 && u32(d, end) == kDescriptorSig) len += 4;
            if (len > size - end) damaged(e.name + ": the data descriptor lies outside the file");
            end += len;
        }
        e.recordEnd = end;
        // Readers disagree on which of two entries of one name counts; guessing could change
        // one part and leave the part another program shows.
        if (!exact_.emplace(e.name, static_cast<int>(entries_.size())).second)
            damaged("two entries are named " + e.name);
        folded_.emplace(foldName(e.name), static_cast<int>(entries_.size()));
        entries_.push_back(std::move(e));
    }
    if (entries_.size() < count) {
        // Fewer entries than counted: the rest may lie beyond the recorded size, where nothing
        // says where the directory really ends.
        damaged("the end of central directory record counts " + std::to_string(count) +
                " entries, but the central directory holds " + std::to_string(entries_.size()));
    }
}

int ZipArchive::find(std::string_view name) const {
    if (auto it = exact_.find(std::string(name)); it != exact_.end()) return it->second;
    if (auto it = folded_.find(foldName(name)); it != folded_.end()) return it->second;
    return -1;
}

std::string ZipArchive::read(int index) const {
    std::string out;
    read(index, out);
    return out;
}

void ZipArchive::read(int index, std::string& out) const {
    const ZipEntry& e = entries_.at(static_cast<std::size_t>(index));
    const std::size_t room = roomFor(e);
    // The buffer keeps its capacity from the last part read into it.
    out.reserve(room);
    out.resize(room);
    out.resize(readTo(e, out.data(), room));
}

detail::OwnedBytes ZipArchive::readBuffer(int index) const {
    const ZipEntry& e = entries_.at(static_cast<std::size_t>(index));
    const std::size_t room = roomFor(e);
    detail::LargeBuffer out(room);
    const std::size_t size = readTo(e, out.data(), room);
    return {std::move(out), size};
}

std::size_t ZipArchive::roomFor(const ZipEntry& e) const {
    if (e.flags & kFlagEncrypted) detail::fail(path_, {.part = e.name}, "the part is encrypted");
    if (e.size > maxPartSize) detail::fail(path_, {.part = e.name}, tooLargeToRead(e.size));
    // One byte more than recorded tells a part that inflates beyond its size from one that
    // fits exactly.
    return static_cast<std::size_t>(e.size) + 1;
}

std::size_t ZipArchive::readTo(const ZipEntry& e, char* out, std::size_t room) const {
    const std::string_view in = data_.substr(e.dataOffset, e.compressedSize);
    std::size_t produced = 0;
    if (e.method == 0) {
        if (e.compressedSize != e.size) damaged(e.name + ": stored sizes do not agree");
        std::memcpy(out, in.data(), in.size());
        produced = in.size();
    } else if (e.method == 8) {
        if (e.size > (e.compressedSize + 1) * kMaxInflateRatio)
            damaged(e.name + ": the part is shorter than its recorded size");
        Compressors& c = compressors();
        if (!c.inflate) c.inflate = libdeflate_alloc_decompressor();
        if (!c.inflate) damaged(e.name + ": cannot start decompressing");
        const libdeflate_result rc =
            libdeflate_deflate_decompress(c.inflate, in.data(), in.size(), out, room, &produced);
        if (rc == LIBDEFLATE_BAD_DATA) damaged(e.name + ": invalid compressed data");
        if (rc == LIBDEFLATE_INSUFFICIENT_SPACE || produced > e.size)
            damaged(e.name + ": the part inflates beyond its recorded size");
        if (rc != LIBDEFLATE_SUCCESS) damaged(e.name + ": invalid compressed data");
        if (produced != e.size) damaged(e.name + ": the part is shorter than its recorded size");
    } else {
        detail::fail(path_,
                     e.name + ": compression method " + std::to_string(e.method) + " is not supported");
    }
    const std::uint32_t crc = crcOf(std::string_view(out, produced));
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // (Fuzzing builds skip the check, so that changed bytes reach the XML behind it.)
    if (crc != e.crc) damaged(e.name + ": CRC mismatch");
#else
    (void)crc;
#endif
    return produced;
}

DeflatedPart deflatePart(std::string_view content) {
    DeflatedPart out;
    out.data = std::string(deflateRaw(content));
    out.crc = crcOf(content);
    out.size = content.size();
    // The thread's output buffer is kept for the next part, but not at the size of a huge one.
    Compressors& c = compressors();
    if (c.scratchSize > kKeptScratchSize) {
        c.scratch.reset();
        c.scratchSize = 0;
    }
    return out;
}

std::string inflatePart(const DeflatedPart& part) {
    Compressors& c = compressors();
    if (!c.inflate) c.inflate = libdeflate_alloc_decompressor();
    if (!c.inflate) throw Error("cannot start decompressing");
    std::string out(static_cast<std::size_t>(part.size), '\0');
    std::size_t produced = 0;
    if (libdeflate_deflate_decompress(c.inflate, part.data.data(), part.data.size(), out.data(), out.size(),
                                      &produced) != LIBDEFLATE_SUCCESS ||
        produced != part.size) {
        throw Error("a rewritten part does not inflate to what was deflated");
    }
    return out;
}

void ZipArchive::write(const detail::ByteSink& sink, const std::map<int, std::string_view>& replaced) const {
    write(sink, [&replaced](int index) -> std::optional<NewContent> {
        auto it = replaced.find(index);
        if (it == replaced.end()) return std::nullopt;
        return NewContent{it->second};
    });
}

void ZipArchive::write(const detail::ByteSink& sink, const EntryContent& content) const {
    const std::string_view d = data_;
    std::uint64_t offset = 0;
    // Small pieces (headers, central records) are gathered so that the sink sees few, large writes.
    constexpr std::size_t kChunk = std::size_t(256) << 10;
    std::string buffer;
    buffer.reserve(std::min<std::size_t>(kChunk, data_.size() + 4096));
    auto flush = [&] {
        if (!buffer.empty()) sink(buffer);
        buffer.clear();
    };
    auto emit = [&](std::string_view bytes) {
        offset += bytes.size();
        if (buffer.size() + bytes.size() <= kChunk) {
            buffer.append(bytes);
            return;
        }
        flush();
        if (bytes.size() >= kChunk / 4)
            sink(bytes);
        else
            buffer.append(bytes);
    };

    struct Written {
        std::uint64_t offset = 0;
        bool replaced = false;
        std::uint32_t crc = 0;
        std::uint64_t compressedSize = 0;
        std::uint64_t size = 0;
    };
    std::vector<Written> written(entries_.size());

    // Entries in the order their data lies in the file.
    std::vector<std::size_t> order(entries_.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return entries_[a].localOffset < entries_[b].localOffset;
    });

    for (std::size_t i : order) {
        const ZipEntry& e = entries_[i];
        Written& w = written[i];
        w.offset = offset;
        const std::optional<NewContent> fresh = content(static_cast<int>(i));
        if (!fresh) {
            emit(d.substr(e.localOffset, e.recordEnd - e.localOffset));
            continue;
        }
        w.replaced = true;
        std::string_view compressed = fresh->bytes;
        if (fresh->deflated) {
            w.crc = fresh->crc;
            w.size = fresh->size;
        } else {
            w.crc = crcOf(fresh->bytes);
            w.size = fresh->bytes.size();
            compressed = deflateRaw(fresh->bytes);
        }
        w.compressedSize = compressed.size();
        const bool zip64 = w.size >= k32Max || w.compressedSize >= k32Max;
        std::string zip64Body;
        if (zip64) {
            append64(zip64Body, w.size);
            append64(zip64Body, w.compressedSize);
        }
        const std::uint64_t lo = e.localOffset;
        const std::uint16_t nameLen = u16(d, lo + 26), extraLen = u16(d, lo + 28);
        std::string extra = replaceZip64(d.substr(lo + 30 + nameLen, extraLen), zip64Body);
        std::string header;
        append32(header, kLocalSig);
        append16(header, versionNeeded(u16(d, lo + 4), zip64));
        append16(header, u16(d, lo + 6) & ~kFlagDescriptor);
        append16(header, 8);
        append16(header, u16(d, lo + 10));
        append16(header, u16(d, lo + 12));
        append32(header, w.crc);
        append32(header, zip64 ? k32Max : w.compressedSize);
        append32(header, zip64 ? k32Max : w.size);
        append16(header, nameLen);
        append16(header, extra.size());
        header.append(d.substr(lo + 30, nameLen));
        header += extra;
        emit(header);
        emit(compressed);
    }

    // The central directory, in its own order, each record copied with what moved patched.
    const std::uint64_t cdOffset = offset;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const ZipEntry& e = entries_[i];
        const Written& w = written[i];
        std::string_view rec = d.substr(e.centralOffset, e.centralLength);
        const std::uint16_t nameLen = u16(rec, 28), extraLen = u16(rec, 30);
        std::string_view extra = rec.substr(46 + nameLen, extraLen);
        std::string_view tail;
        std::vector<ExtraBlock> blocks = splitExtra(extra, tail);
        const bool hadZip64 = std::any_of(blocks.begin(), blocks.end(),
                                          [](const ExtraBlock& b) { return b.id == kZip64Extra; });

        // Which values go to the ZIP64 block: replaced entries only when they must; copied ones
        // as they were, plus the offset when it no longer fits.
        std::uint64_t size = w.replaced ? w.size : e.size;
        std::uint64_t compressedSize = w.replaced ? w.compressedSize : e.compressedSize;
        bool bigSize = w.replaced ? size >= k32Max : u32(rec, 24) == k32Max;
        bool bigCompressed = w.replaced ? compressedSize >= k32Max : u32(rec, 20) == k32Max;
        bool bigOffset = w.offset >= k32Max || (!w.replaced && u32(rec, 42) == k32Max);
        bool bigDisk = u16(rec, 34) == 0xFFFF;
        std::string zip64Body;
        std::uint32_t diskInZip64 = 0;
        if (bigDisk) {
            // Keep the disk number the record carried in its ZIP64 block.
            for (const ExtraBlock& b : blocks) {
                if (b.id != kZip64Extra) continue;
                std::size_t p =
                    8 * ((u32(rec, 24) == k32Max) + (u32(rec, 20) == k32Max) + (u32(rec, 42) == k32Max));
                if (p + 4 <= b.body.size()) diskInZip64 = u32(b.body, p);
            }
        }
        if (bigSize) append64(zip64Body, size);
        if (bigCompressed) append64(zip64Body, compressedSize);
        if (bigOffset) append64(zip64Body, w.offset);
        if (bigDisk) append32(zip64Body, diskInZip64);

        std::string out(rec.substr(0, 46));
        if (w.replaced) {
            put16(out, 6, versionNeeded(u16(rec, 6), bigSize || bigCompressed || bigOffset));
            put16(out, 8, u16(rec, 8) & ~kFlagDescriptor);
            put16(out, 10, 8);
            put32(out, 16, w.crc);
        }
        put32(out, 20, bigCompressed ? k32Max : compressedSize);
        put32(out, 24, bigSize ? k32Max : size);
        put32(out, 42, bigOffset ? k32Max : w.offset);
        std::string newExtra =
            (hadZip64 || !zip64Body.empty()) ? replaceZip64(extra, zip64Body) : std::string(extra);
        put16(out, 30, newExtra.size());
        out.append(rec.substr(46, nameLen));
        out += newExtra;
        out.append(rec.substr(46 + nameLen + extraLen));
        emit(out);
    }
    const std::uint64_t cdSize = offset - cdOffset;
    const std::uint64_t count = entries_.size();

    std::string end;
    const bool zip64 = count >= 0xFFFF || cdSize >= k32Max || cdOffset >= k32Max;
    if (zip64) {
        const std::uint64_t recordOffset = offset;
        append32(end, kEnd64Sig);
        append64(end, 44);
        append16(end, 45);
        append16(end, 45);
        append32(end, 0);
        append32(end, 0);
        append64(end, count);
        append64(end, count);
        append64(end, cdSize);
        append64(end, cdOffset);
        append32(end, kLocator64Sig);
        append32(end, 0);
        append64(end, recordOffset);
        append32(end, 1);
    }
    append32(end, kEndSig);
    append16(end, 0);
    append16(end, 0);
    append16(end, zip64 ? 0xFFFF : count);
    append16(end, zip64 ? 0xFFFF : count);
    append32(end, zip64 && cdSize >= k32Max ? k32Max : cdSize);
    append32(end, zip64 && cdOffset >= k32Max ? k32Max : cdOffset);
    append16(end, archiveComment_.size());
    end.append(archiveComment_);
    emit(end);
    flush();
}

std::vector<std::string_view> entryNames(std::string_view d) {
    std::vector<std::string_view> names;
    if (d.size() < 22) return names;
    const std::size_t lowest = d.size() >= 22 + 65535 ? d.size() - 22 - 65535 : 0;
    for (std::size_t at = d.size() - 22 + 1; at-- > lowest;) {
        if (u32(d, at) != kEndSig) continue;
        // A ZIP64 directory's offset is a placeholder here: such an archive lists nothing.
        std::size_t pos = u32(d, at + 16);
        const std::size_t count = u16(d, at + 10);
        for (std::size_t i = 0; i < count && pos + 46 <= at && u32(d, pos) == kCentralSig; ++i) {
            const std::size_t nameLength = u16(d, pos + 28);
            if (pos + 46 + nameLength > at) break;
            names.push_back(d.substr(pos + 46, nameLength));
            pos += 46 + nameLength + u16(d, pos + 30) + u16(d, pos + 32);
        }
        break;
    }
    return names;
}

std::optional<std::uint64_t> declaredSize(const detail::InputFile& file, std::string_view name) {
    const std::uint64_t size = file.size();
    if (size < 22) return std::nullopt;
    const std::uint64_t tailAt = size >= 22 + 65535 ? size - 22 - 65535 : 0;
    std::string tail(static_cast<std::size_t>(size - tailAt), '\0');
    file.read(tailAt, tail.size(), tail.data());
    const std::string_view t = tail;
    for (std::size_t at = t.size() - 22 + 1; at-- > 0;) {
        if (u32(t, at) != kEndSig) continue;
        const std::uint64_t cdSize = u32(t, at + 12), cdOffset = u32(t, at + 16);
        if (cdOffset + cdSize > tailAt + at || cdSize > (std::uint64_t(16) << 20)) return std::nullopt;
        std::string directory(static_cast<std::size_t>(cdSize), '\0');
        file.read(cdOffset, directory.size(), directory.data());
        const std::string_view d = directory;
        for (std::size_t pos = 0; pos + 46 <= d.size() && u32(d, pos) == kCentralSig;) {
            const std::size_t nameLength = u16(d, pos + 28);
            if (pos + 46 + nameLength > d.size()) break;
            if (d.substr(pos + 46, nameLength) == name) {
                const std::uint32_t declared = u32(d, pos + 24);
                if (declared == 0xFFFFFFFFu) return std::nullopt;
                return declared;
            }
            pos += 46 + nameLength + u16(d, pos + 30) + u16(d, pos + 32);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::string tooLargeToRead(std::uint64_t size) {
    return "the part is too large to read (" + std::to_string(size >> 20) + " MiB; at most " +
           std::to_string(maxPartSize >> 20) + " MiB)";
}

}  // namespace spreadsheet::zip
