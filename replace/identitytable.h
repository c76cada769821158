// The memory a batch keeps of the files it has seen, flat whatever the number of workbooks: a
// table of 128-bit digests, each with a 64-bit value, that lives in memory while it is small and
// in an unnamed temporary file once it grows (read and written in place, slot by slot, so the
// process holds only what it looks at), and the names it was given, kept the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace replace {

struct Digest128 {
    std::uint64_t a = 0, b = 0;
    bool operator==(const Digest128&) const = default;
};

// Two independent 64-bit hashes (FNV-1a and a multiply-rotate mix) of text.
Digest128 digestOf(const std::string& text);

// Bytes that live in memory until they pass a limit, then in an unnamed temporary file (in TMPDIR
// or /tmp). Where no temporary file can be made they stay in memory.
class SpillFile {
  public:
    explicit SpillFile(std::size_t memoryLimit) : limit_(memoryLimit) {}
    ~SpillFile();
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;

    std::uint64_t size() const { return size_; }
    // Makes the content n bytes long; new bytes are zero.
    void resize(std::uint64_t n);
    void read(std::uint64_t at, void* into, std::size_t n) const;
    void write(std::uint64_t at, const void* from, std::size_t n);
    bool spilled() const { return fd_ >= 0; }

  private:
    void spill();
    std::size_t limit_;
    std::vector<char> memory_;
    int fd_ = -1;
    bool spillFailed_ = false;
    std::uint64_t size_ = 0;
};

// A hash table of digests with a value each (open addressing, linear probing, at most half full).
class IdentityTable {
  public:
    // memoryLimit: bytes of slots kept in memory before the table moves to a temporary file.
    explicit IdentityTable(std::size_t memoryLimit = std::size_t(2) << 20);

    // Adds key with value; when key is there already, leaves it and returns its value.
    std::optional<std::uint64_t> insert(Digest128 key, std::uint64_t value);
    std::optional<std::uint64_t> find(Digest128 key) const;
    // Sets the value of a key that is there (insert it first).
    void update(Digest128 key, std::uint64_t value);
    std::size_t size() const { return count_; }
    bool spilled() const { return slots_->spilled(); }

  private:
    struct Slot {
        std::uint64_t a, b, value;
    };
    static Digest128 stored(Digest128 key);  // never the empty slot's (0, 0)
    // The index of key's slot, or of the empty slot where it would go.
    std::uint64_t probe(Digest128 key, Slot& slot) const;
    void grow();

    std::size_t memoryLimit_;
    std::unique_ptr<SpillFile> slots_;
    std::uint64_t capacity_ = 0;  // slots, a power of two
    std::size_t count_ = 0;
};

// Names appended one after the other, each known by a 64-bit handle (its place and length).
class NameLog {
  public:
    explicit NameLog(std::size_t memoryLimit = std::size_t(1) << 20) : bytes_(memoryLimit) {}
    std::uint64_t add(const std::string& name);
    std::string name(std::uint64_t handle) const;

  private:
    SpillFile bytes_;
};

// Paths one after the other, read back in the order added; kept as SpillFile keeps bytes.
class PathLog {
  public:
    explicit PathLog(std::size_t memoryLimit = std::size_t(1) << 20) : bytes_(memoryLimit) {}
    void add(const std::string& path);
    bool empty() const { return bytes_.size() == 0; }
    // Calls each with every path in turn, then forgets them all.
    void drain(const std::function<void(const std::string&)>& each);

  private:
    SpillFile bytes_;
};

}  // namespace replace
