// The one policy for the memory of large buffers (workbook files, a Workbook stream read whole,
// inflated and rendered parts). First touching megabytes in 4 KiB pages costs a page fault each,
// which on a virtual machine can outweigh the work on the workbook itself, so:
//   - a buffer of 2 MiB or more is aligned to 2 MiB pages and asks the system for them;
//   - a program that runs batches (the command line) tunes the heap once at its start, so large
//     buffers come from the heap and stay there for the next workbook, and the heap's first block
//     gets 2 MiB pages too.
// Both only hint: where the system has no transparent huge pages everything works the same.
// bench/README.md ("Memory pages") has the figures that keep them; reading pages in ahead of use
// (MADV_POPULATE_WRITE) measured no gain and is not done.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace spreadsheet {

// Once, at the start of a program that processes many workbooks, before any thread starts. Only
// the calling thread's heap gets the large pages: the first workbook is the main thread's, and for
// a batch of small workbooks the other jobs' heaps are faster with small pages. Changes the whole
// process's allocator (glibc's mallopt), so a library user decides whether to call it.
void tuneHeapForLargeBuffers();

namespace detail {

// Uninitialised bytes from the heap; from 2 MiB on aligned to huge pages and advised to get them.
// Throws std::bad_alloc when there is no memory.
class LargeBuffer {
  public:
    LargeBuffer() = default;
    explicit LargeBuffer(std::size_t size);
    ~LargeBuffer();
    LargeBuffer(LargeBuffer&& other) noexcept;
    LargeBuffer& operator=(LargeBuffer&& other) noexcept;
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;

    char* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    void release() noexcept;

    char* data_ = nullptr;
    std::size_t size_ = 0;
    bool aligned_ = false;  // from aligned_alloc, not new[]
};

// The bytes of a file or part that an object keeps and reads in place: a string it was given, or
// the first size bytes of a buffer they were read into. Either way they are taken over, not copied.
class OwnedBytes {
  public:
    OwnedBytes() = default;
    OwnedBytes(std::string text) : text_(std::move(text)) {}
    OwnedBytes(LargeBuffer buffer, std::size_t size)
        : buffer_(std::move(buffer)), used_(std::min(size, buffer_.size())) {}

    const char* data() const { return buffer_.data() ? buffer_.data() : text_.data(); }
    std::size_t size() const { return buffer_.data() ? used_ : text_.size(); }
    std::string_view view() const { return {data(), size()}; }

  private:
    std::string text_;
    LargeBuffer buffer_;
    std::size_t used_ = 0;
};

}  // namespace detail
}  // namespace spreadsheet
