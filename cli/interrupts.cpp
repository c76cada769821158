/*
 * Turns SIGINT and SIGTERM into a saved signal number, an atomic flag and a byte on a non-blocking
 * pipe, so any wait that polls the pipe's read end wakes at once. The handler works only on
 * file-scope state. terminalToRestore stores the settings before publishing ttyFd, so a second
 * signal never restores from stale settings.
 */
#include "cli/interrupts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "spreadsheet/io/owntemporaries.h"

namespace cli {

namespace {

volatile std::sig_atomic_t received = 0;
std::atomic<bool> interrupted{false};
int wakeRead = -1, wakeWrite = -1;
std::atomic<int> ttyFd{-1};
termios ttySaved{};

extern "C" void onInterrupt(int signal) {
    // received is set only by the first signal, so a nonzero value here marks the second.
    if (received != 0) {
        // The second signal: at once, leaving no named temporary file and no terminal without echo.
        spreadsheet::removeOwnTemporaries();
        const int tty = ttyFd.load();
        if (tty >= 0) ::tcsetattr(tty, TCSAFLUSH, &ttySaved);
        ::signal(signal, SIG_DFL);
        sigset_t own;
        sigemptyset(&own);
        sigaddset(&own, signal);
        ::pthread_sigmask(SIG_UNBLOCK, &own, nullptr);  // blocked while this handler runs
        ::raise(signal);
        ::_exit(128 + signal);  // process 1: the default action does not apply
    }
    received = signal;
    interrupted = true;
    if (wakeWrite >= 0) {
        const int saved = errno;
        // The pipe is non-blocking, so a full pipe fails this write instead of hanging the
        // handler. errno is kept so the interrupted code sees its own.
        [[maybe_unused]] ssize_t n = ::write(wakeWrite, "!", 1);
        errno = saved;
    }
}

}  // namespace

void catchInterrupts() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead = fds[0];
        wakeWrite = fds[1];
    }
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    action.sa_flags = 0;  // no SA_RESTART: a blocking read returns at once
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

int interruptSignal() {
    return received;
}

const std::atomic<bool>& interruptFlag() {
    return interrupted;
}

int interruptWakeFd() {
    return wakeRead;
}

void terminalToRestore(int fd, const termios* saved) {
    if (!saved) {
        ttyFd = -1;
        return;
    }
    ttySaved = *saved;
    ttyFd = fd;
}

void endAsSignalled() {
    // Without a received signal, the program ends as SIGTERM would, with status 143 where the
    // default action does not apply.
    const int signal = received != 0 ? static_cast<int>(received) : SIGTERM;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::_Exit(128 + signal);
}

}  // namespace cli
