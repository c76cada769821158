#include "spreadsheet/io/owntemporaries.h"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace spreadsheet::detail {

namespace {

// A fixed table, never allocated: the handler may run while the heap is locked. A slot is free,
// being filled, or holds a path. The states lie apart from the paths, so that looking for a free
// slot touches one page, not a page of every slot's path.
enum : int { kFree = 0, kFilling = 1, kHeld = 2 };
// One slot for each save under way; more jobs than this at once only lose the cleanup on a signal.
constexpr int kSlots = 512;
// Zeroed at compile time, so the table lies in pages no one touches until a slot is used: built at
// start-up, its 2 MiB cost every run that many page faults and that much memory.
constinit std::atomic<int> states[kSlots] = {};
constinit char paths[kSlots][PATH_MAX] = {};

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the table without locks");

}  // namespace

int rememberTemporary(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!states[i].compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(paths[i], path.c_str(), path.size() + 1);
        states[i].store(kHeld);
        return i;
    }
    return -1;
}

void forgetTemporary(int ticket) {
    if (ticket < 0 || ticket >= kSlots) return;
    states[ticket].store(kFree);
}

void removeOwnTemporaries() {
    for (int i = 0; i < kSlots; ++i) {
        if (states[i].load() == kHeld) ::unlink(paths[i]);
    }
}

}  // namespace spreadsheet::detail
