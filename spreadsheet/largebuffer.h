// Memory for a buffer of many megabytes that is filled once, such as a workbook stream read whole.
#pragma once

#include <cstddef>

namespace spreadsheet::detail {

// Uninitialised bytes. From two megabytes on, the buffer asks the system for huge pages where it
// offers them: first touching ten megabytes in 4 KiB pages costs thousands of page faults, which
// on a virtual machine can take longer than all the rest of a save. Smaller buffers come from the
// ordinary heap. Throws std::bad_alloc when there is no memory.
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
    void* mapped_ = nullptr;  // the mapping that holds data_, when it is not from the heap
    std::size_t mappedSize_ = 0;
};

}  // namespace spreadsheet::detail
