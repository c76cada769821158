// How the command line's heap serves the large buffers of a batch: workbook files, inflated and
// rewritten parts. They come from the heap and stay there for the next workbook instead of being
// mapped and unmapped for each, and the heap asks for 2 MiB pages where the system offers them
// (transparent huge pages in "madvise" mode). First touching megabytes in 4 KiB pages costs a
// page fault each, which on a virtual machine can outweigh the work on the workbook itself.
#pragma once

namespace cli {

// Once, at the start of main, before any thread starts. Only the main thread's heap gets the
// large pages: the first workbook is the main thread's, and for a batch of small workbooks the
// other jobs' heaps are faster with small pages.
void tuneHeap();

}  // namespace cli
