#include "cli/heap.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace cli {
namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
// The stretch of heap set aside at the start. Only this block is advised: memory the heap takes
// beyond it gets the system's default pages.
constexpr std::size_t kBlock = std::size_t(24) << 20;
// Its first part keeps small pages: a batch of small workbooks needs no more heap than this, and
// a huge page there would only add to its memory.
constexpr std::size_t kSmallPagesFirst = std::size_t(4) << 20;

// Advises the 2 MiB pages in a block of the calling thread's heap (after its first part), then
// gives the block back to the heap, which keeps it, and the advice, for the buffers to come.
void adviseHeapBlock() {
    char* block = static_cast<char*>(std::malloc(kBlock));
    if (!block) return;
    const auto start = reinterpret_cast<std::uintptr_t>(block) + kSmallPagesFirst;
    const auto begin = (start + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(block) + kBlock) & ~(kHugePage - 1);
#ifdef MADV_HUGEPAGE
    // Only a hint: where the system has no huge pages everything works the same.
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
    std::free(block);
}

}  // namespace

void tuneHeap() {
    // Buffers up to 64 MiB from the heap, not from mappings of their own; freed memory is kept
    // (up to 128 MiB) for the next workbook, and the heap grows 16 MiB at a time.
    ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 128 << 20);
    ::mallopt(M_TOP_PAD, 16 << 20);
    adviseHeapBlock();
}

}  // namespace cli
