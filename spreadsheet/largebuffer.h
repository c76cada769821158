// Memory for a buffer of many megabytes that is filled once, such as a workbook stream read whole.
#pragma once

#include <cstddef>

namespace spreadsheet::detail {

// Uninitialised bytes from the heap. From two megabytes on, the buffer is aligned to huge pages
// and asks the system for them where it offers them: first touching ten megabytes in 4 KiB pages
// costs thousands of page faults, which on a virtual machine can take longer than all the rest of
// a save. Throws std::bad_alloc when there is no memory.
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

}  // namespace spreadsheet::detail
