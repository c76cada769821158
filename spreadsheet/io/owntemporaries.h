// The named temporary files this process is writing, kept where a signal handler can reach them:
// a program that ends at once on a signal removes them first, so that only a kill it cannot catch
// (SIGKILL, a crash, a power cut) leaves one behind, for the next writer's sweep.
#pragma once

#include <string>

namespace spreadsheet::detail {

// Records path as a named temporary file of this process. Returns a ticket for
// forgetTemporary, or -1 when the table is full (the file then is only swept by a later run).
int rememberTemporary(const std::string& path);
// Forgets the file of ticket (it was renamed into place or removed). A ticket of -1 is ignored.
void forgetTemporary(int ticket);

// Removes every file still remembered. Async-signal-safe: for a signal handler that ends the
// program.
void removeOwnTemporaries();

}  // namespace spreadsheet::detail

namespace spreadsheet {
using detail::removeOwnTemporaries;
}  // namespace spreadsheet
