#include "spreadsheet/io/largebuffer.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace spreadsheet {
namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
// The stretch of heap set aside at the start. Only this block is advised: memory the heap takes
// beyond it gets the system's default pages.
constexpr std::size_t kHeapBlock = std::size_t(24) << 20;
// Its first part keeps small pages: a batch of small workbooks needs no more heap than this, and
// a huge page there would only add to its memory.
constexpr std::size_t kSmallPagesFirst = std::size_t(4) << 20;

// Advises the 2 MiB pages in a block of the calling thread's heap (after its first part), then
// gives the block back to the heap, which keeps it, and the advice, for the buffers to come.
void adviseHeapBlock() {
    char* block = static_cast<char*>(std::malloc(kHeapBlock));
    if (!block) return;
    const auto start = reinterpret_cast<std::uintptr_t>(block) + kSmallPagesFirst;
    const auto begin = (start + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(block) + kHeapBlock) & ~(kHugePage - 1);
#ifdef MADV_HUGEPAGE
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
    std::free(block);
}

}  // namespace

void tuneHeapForLargeBuffers() {
    // Buffers up to 64 MiB from the heap, not from mappings of their own; freed memory is kept
    // (up to 128 MiB) for the next workbook, and the heap grows 16 MiB at a time.
    ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 128 << 20);
    ::mallopt(M_TOP_PAD, 16 << 20);
    adviseHeapBlock();
}

namespace detail {

LargeBuffer::LargeBuffer(std::size_t size) : size_(size) {
    if (size == 0) return;
    if (size < kHugePage) {
        data_ = new char[size];
        return;
    }
    // From the heap, so a program that keeps freed memory for reuse (the command line does)
    // hands the same pages to the next workbook; aligned to whole huge pages.
    const std::size_t rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
    data_ = static_cast<char*>(std::aligned_alloc(kHugePage, rounded));
    if (!data_) throw std::bad_alloc();
    aligned_ = true;
#ifdef MADV_HUGEPAGE
    // Only a hint: without huge pages the buffer works the same, more slowly.
    ::madvise(data_, rounded, MADV_HUGEPAGE);
#endif
}

LargeBuffer::~LargeBuffer() {
    release();
}

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      aligned_(std::exchange(other.aligned_, false)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        aligned_ = std::exchange(other.aligned_, false);
    }
    return *this;
}

void LargeBuffer::release() noexcept {
    if (aligned_)
        std::free(data_);
    else
        delete[] data_;
    data_ = nullptr;
    size_ = 0;
    aligned_ = false;
}

}  // namespace detail
}  // namespace spreadsheet
