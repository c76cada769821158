#include "spreadsheet/prefault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace spreadsheet::detail {

void prefault(void* data, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
    // Below this a buffer spans few pages, most of them already resident in the heap.
    constexpr std::size_t kFrom = std::size_t(256) << 10;
    if (size < kFrom) return;
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
    // Pages already resident are passed over; a kernel without the advice refuses it, harmlessly.
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace spreadsheet::detail
