// SIGINT and SIGTERM as the command line takes them: the first lets the workbooks under way
// finish and starts no others; a second ends the program at once, also as process 1 of a
// container (where a signal's default action does not apply), after removing the named temporary
// files of the saves under way and giving the terminal back its echo.
#pragma once

#include <termios.h>

#include <atomic>

namespace cli {

// Installs the handlers and makes the wake-up pipe. Once, before any thread starts.
void catchInterrupts();

// The first signal received; 0 while none was.
int interruptSignal();
// True once a signal was received; a batch stops taking workbooks when it is.
const std::atomic<bool>& interruptFlag();
// A descriptor that becomes readable, and stays so, when a signal arrives: a wait (for the next
// line of a list, for a typed password) polls it beside its own. -1 before catchInterrupts.
int interruptWakeFd();

// While a prompt has the terminal's echo off: the settings the second signal puts back. Nothing
// (nullptr) once the prompt has put them back itself.
void terminalToRestore(int fd, const termios* saved);

// Ends the program as the first signal would have ended it: by the signal itself, or, where its
// default action does not apply (process 1), with the status a shell gives it (128 + signal).
[[noreturn]] void endAsSignalled();

}  // namespace cli
