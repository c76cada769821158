// Large buffers are written all at once right after they are made (a file read, a part inflated
// or rendered, a part deflated). Their pages are made resident in one system call first: touched
// one by one, each 4 KiB page costs a page fault, which on virtual machines costs more than the
// work done on it.
#pragma once

#include <cstddef>

namespace spreadsheet::detail {

// Makes the whole pages inside [data, data + size) resident and writable. Only a hint: small
// buffers, and systems without the means, are left as they are.
void prefault(void* data, std::size_t size);

}  // namespace spreadsheet::detail
