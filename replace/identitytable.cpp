/*
 * Keeps a batch's record of files in flat storage. SpillFile holds a byte range in a vector until
 * it outgrows its limit, then in an unnamed temporary file that is read and written by offset.
 * IdentityTable lays 24-byte slots (two digest halves and a value) over one SpillFile, probing
 * linearly and doubling into a new SpillFile when half full. NameLog and PathLog append names and
 * NUL-ended paths to their own SpillFile; NameLog returns offset-and-length handles, while PathLog
 * is read back once in order and emptied.
 */
#include "replace/identitytable.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace replace {

Digest128 digestOf(const std::string& text) {
    std::uint64_t a = 0xcbf29ce484222325ull;
    std::uint64_t b = 0x2545F4914F6CDD1Dull ^ text.size();
    for (unsigned char c : text) {
        a = (a ^ c) * 0x100000001b3ull;
        b = (b + c) * 0xff51afd7ed558ccdull;
        b ^= b >> 29;
    }
    return {a, b};
}

// ---- SpillFile ----

namespace {

int unnamedTemporary() {
    const char* dir = std::getenv("TMPDIR");
    const std::string folder = dir && *dir ? dir : "/tmp";
#ifdef O_TMPFILE
    // O_TMPFILE gives a file with no name at all; where the file system lacks it, open fails and
    // the named fallback below is used.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    std::string name = folder + "/vellumark-identities-XXXXXX";
    int fd2 = ::mkostemp(name.data(), O_CLOEXEC);
    // The name is removed at once, and the open descriptor keeps the file until it is closed. When
    // both attempts fail, -1 is returned with errno set.
    if (fd2 >= 0) ::unlink(name.c_str());
    return fd2;
}

[[noreturn]] void failed(const char* what) {
    // Reads errno, so it must be called straight after the call that failed.
    throw std::runtime_error(std::string("cannot keep the run's list of files in a temporary file: ") + what +
                             ": " + std::strerror(errno));
}

}  // namespace

SpillFile::~SpillFile() {
    if (fd_ >= 0) ::close(fd_);
}

void SpillFile::spill() {
    // Tried only once: after a failure, spillFailed_ keeps the bytes in memory whatever their
    // size.
    fd_ = unnamedTemporary();
    if (fd_ < 0) {
        spillFailed_ = true;  // stays in memory
        return;
    }
    // The content so far is copied to the file first. Swapping with an empty vector then frees the
    // capacity, which clear would keep.
    write(0, memory_.data(), memory_.size());
    std::vector<char>().swap(memory_);
}

void SpillFile::resize(std::uint64_t n) {
    // Spilling comes before the size changes, so memory_ still holds the old size. Example: a
    // table with the default 2 MiB limit that grows to 131072 slots needs 3145728 bytes and moves
    // to a file.
    if (fd_ < 0 && !spillFailed_ && n > limit_) spill();
    if (fd_ >= 0) {
        // ftruncate pads with zero bytes, as vector resize does, so both stores keep the zero-fill
        // rule.
        if (::ftruncate(fd_, static_cast<off_t>(n)) != 0) failed("resize");
    } else {
        memory_.resize(static_cast<std::size_t>(n));
    }
    size_ = n;
}

void SpillFile::read(std::uint64_t at, void* into, std::size_t n) const {
    if (fd_ < 0) {
        // There is no bounds check: callers keep at + n within size().
        std::memcpy(into, memory_.data() + at, n);
        return;
    }
    auto* p = static_cast<char*>(into);
    while (n > 0) {
        const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        // A return of 0 means the file ended before n bytes were read, which is treated as an
        // error.
        if (got <= 0) failed("read");
        p += got;
        at += static_cast<std::uint64_t>(got);
        n -= static_cast<std::size_t>(got);
    }
}

void SpillFile::write(std::uint64_t at, const void* from, std::size_t n) {
    if (fd_ < 0) {
        std::memcpy(memory_.data() + at, from, n);
        return;
    }
    const auto* p = static_cast<const char*>(from);
    while (n > 0) {
        const ssize_t put = ::pwrite(fd_, p, n, static_cast<off_t>(at));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) failed("write");
        p += put;
        at += static_cast<std::uint64_t>(put);
        n -= static_cast<std::size_t>(put);
    }
}

// ---- IdentityTable ----

IdentityTable::IdentityTable(std::size_t memoryLimit)
    : memoryLimit_(memoryLimit), slots_(std::make_unique<SpillFile>(memoryLimit)) {
    // A power of two, as probe's mask needs: 1024 slots of 24 bytes.
    capacity_ = 1024;
    slots_->resize(capacity_ * sizeof(Slot));
}

Digest128 IdentityTable::stored(Digest128 key) {
    // A (0, 0) digest becomes (1, 0), so it shares an entry with a real (1, 0).
    if (key.a == 0 && key.b == 0) key.a = 1;
    return key;
}

std::uint64_t IdentityTable::probe(Digest128 key, Slot& slot) const {
    std::uint64_t i = (key.a ^ (key.b * 0x9E3779B97F4A7C15ull)) & (capacity_ - 1);
    while (true) {
        slots_->read(i * sizeof(Slot), &slot, sizeof slot);
        // Terminates because the table is never more than half full, so an empty slot is always
        // reached.
        if ((slot.a == 0 && slot.b == 0) || (slot.a == key.a && slot.b == key.b)) return i;
        i = (i + 1) & (capacity_ - 1);
    }
}

std::optional<std::uint64_t> IdentityTable::insert(Digest128 key, std::uint64_t value) {
    key = stored(key);
    Slot slot{};
    std::uint64_t i = probe(key, slot);
    // When the key is already present, its stored value is returned and the new value is dropped.
    if (slot.a != 0 || slot.b != 0) return slot.value;
    // Grows before the insert that would pass half full. With 1024 slots, 512 keys fit and the
    // 513th doubles the table to 2048.
    if (2 * (count_ + 1) > capacity_) {
        grow();
        // The slot index depends on capacity, so the key is probed again.
        i = probe(key, slot);
    }
    slot = {key.a, key.b, value};
    slots_->write(i * sizeof(Slot), &slot, sizeof slot);
    ++count_;
    return std::nullopt;
}

std::optional<std::uint64_t> IdentityTable::find(Digest128 key) const {
    key = stored(key);
    Slot slot{};
    probe(key, slot);
    if (slot.a == 0 && slot.b == 0) return std::nullopt;
    return slot.value;
}

void IdentityTable::update(Digest128 key, std::uint64_t value) {
    key = stored(key);
    Slot slot{};
    const std::uint64_t i = probe(key, slot);
    // An absent key is ignored.
    if (slot.a == 0 && slot.b == 0) return;
    slot.value = value;
    slots_->write(i * sizeof(Slot), &slot, sizeof slot);
}

// Twice the slots, in a new store: the old one is read in chunks and dropped.
void IdentityTable::grow() {
    // Moving the old store out first makes probe look at the new, empty one; the old store and its
    // file go when old leaves scope.
    auto old = std::move(slots_);
    const std::uint64_t oldCapacity = capacity_;
    capacity_ *= 2;
    slots_ = std::make_unique<SpillFile>(memoryLimit_);
    slots_->resize(capacity_ * sizeof(Slot));
    // Slots are copied 4096 (98304 bytes) at a time, so growing holds little in memory.
    std::vector<Slot> chunk(4096);
    for (std::uint64_t at = 0; at < oldCapacity; at += chunk.size()) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), oldCapacity - at));
        old->read(at * sizeof(Slot), chunk.data(), n * sizeof(Slot));
        for (std::size_t k = 0; k < n; ++k) {
            const Slot& s = chunk[k];
            if (s.a == 0 && s.b == 0) continue;
            Slot place{};
            // Keys in the old table are distinct, so probe always lands on an empty slot, and
            // count_ is unchanged.
            const std::uint64_t i = probe({s.a, s.b}, place);
            slots_->write(i * sizeof(Slot), &s, sizeof s);
        }
    }
}

// ---- NameLog ----

std::uint64_t NameLog::add(const std::string& name) {
    const std::uint64_t at = bytes_.size();
    // Names longer than 65535 bytes are cut to that length, since the handle keeps only 16 bits
    // for it.
    const std::size_t length = std::min<std::size_t>(name.size(), 0xFFFF);
    bytes_.resize(at + length);
    bytes_.write(at, name.data(), length);
    // The offset goes in the high 48 bits and the length in the low 16: "ab" added after 10 bytes
    // gives (10 << 16) | 2 = 655362.
    return (at << 16) | length;
}

std::string NameLog::name(std::uint64_t handle) const {
    std::string text(static_cast<std::size_t>(handle & 0xFFFF), '\0');
    bytes_.read(handle >> 16, text.data(), text.size());
    return text;
}

// ---- PathLog ----

void PathLog::add(const std::string& path) {
    const std::uint64_t at = bytes_.size();
    // One byte more than the path, for its terminator.
    bytes_.resize(at + path.size() + 1);
    bytes_.write(at, path.c_str(), path.size() + 1);  // NUL-separated: no path holds a NUL
}

void PathLog::drain(const std::function<void(const std::string&)>& each) {
    std::string pending;
    std::vector<char> chunk(65536);
    const std::uint64_t size = bytes_.size();
    for (std::uint64_t at = 0; at < size;) {
        // Reads 64 KiB at a time; a path split across two chunks carries on in pending.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - at));
        bytes_.read(at, chunk.data(), n);
        at += n;
        for (std::size_t k = 0; k < n; ++k) {
            if (chunk[k] != '\0') {
                pending += chunk[k];
                continue;
            }
            // Every path ends with a NUL, so pending is empty when the loop ends.
            each(pending);
            pending.clear();
        }
    }
    // Reached only if each throws nothing; otherwise the paths are kept.
    bytes_.resize(0);
}

}  // namespace replace
