#include "spreadsheet/largebuffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

namespace spreadsheet::detail {
namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
// Below this the heap serves: a huge page would be partly empty.
constexpr std::size_t kMappedFrom = kHugePage;

}  // namespace

LargeBuffer::LargeBuffer(std::size_t size) : size_(size) {
    if (size == 0) return;
    if (size < kMappedFrom) {
        data_ = new char[size];
        return;
    }
    // One huge page more than needed, so the buffer can start on a huge page boundary; the part
    // never touched takes no memory.
    mappedSize_ = size + kHugePage;
    mapped_ = ::mmap(nullptr, mappedSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped_ == MAP_FAILED) {
        mapped_ = nullptr;
        throw std::bad_alloc();
    }
    const auto base = reinterpret_cast<std::uintptr_t>(mapped_);
    data_ = reinterpret_cast<char*>((base + kHugePage - 1) & ~(kHugePage - 1));
#ifdef MADV_HUGEPAGE
    // Only a hint: without huge pages the buffer works the same, more slowly.
    ::madvise(data_, (size + kHugePage - 1) & ~(kHugePage - 1), MADV_HUGEPAGE);
#endif
}

LargeBuffer::~LargeBuffer() {
    release();
}

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, nullptr)),
      mappedSize_(std::exchange(other.mappedSize_, 0)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, nullptr);
        mappedSize_ = std::exchange(other.mappedSize_, 0);
    }
    return *this;
}

void LargeBuffer::release() noexcept {
    if (mapped_)
        ::munmap(mapped_, mappedSize_);
    else
        delete[] data_;
    data_ = nullptr;
    mapped_ = nullptr;
    size_ = mappedSize_ = 0;
}

}  // namespace spreadsheet::detail
