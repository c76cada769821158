#include "spreadsheet/largebuffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>
#include <utility>

namespace spreadsheet::detail {
namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

}  // namespace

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

}  // namespace spreadsheet::detail
