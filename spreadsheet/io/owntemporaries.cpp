#include "spreadsheet/io/owntemporaries.h"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace spreadsheet::detail {

namespace {

// A fixed table, never allocated: the handler may run while the heap is locked. A slot is free,
// being filled, or holds a path.
enum : int { kFree = 0, kFilling = 1, kHeld = 2 };
struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};
// One slot for each save under way; more jobs than this at once only lose the cleanup on a signal.
constexpr int kSlots = 512;
// Zeroed at compile time, so the table lies in pages no one touches until a slot is used: built at
// start-up, its 2 MiB cost every run that many page faults and that much memory.
constinit Slot slots[kSlots] = {};

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the table without locks");

}  // namespace

int rememberTemporary(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
        slots[i].state.store(kHeld);
        return i;
    }
    return -1;
}

void forgetTemporary(int ticket) {
    if (ticket < 0 || ticket >= kSlots) return;
    slots[ticket].state.store(kFree);
}

void removeOwnTemporaries() {
    for (Slot& slot : slots) {
        if (slot.state.load() == kHeld) ::unlink(slot.path);
    }
}

}  // namespace spreadsheet::detail
