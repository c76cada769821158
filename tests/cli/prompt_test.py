#!/usr/bin/env python3
"""--ask-password on a real terminal (a pseudo-terminal): Ctrl-C at the prompt ends the run at once
with the signal, also with several jobs, and the line is ended; a wrong password is asked again, up
to three tries.

Usage: prompt_test.py VELLUMARK_CLI CRYPTO_FIXTURES"""
import os
import pty
import select
import shutil
import signal
import sys
import tempfile
import time

CLI, FIXTURES = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
PASSWORD = "Secret-1"  # standard.xlsx (make_fixtures.py)
failures = []


def run(args, replies, work):
    """Runs the program on a terminal; replies: (text awaited, text typed) in turn. Returns the
    wait status and everything the terminal showed."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(work)
        os.execv(CLI, [CLI] + args)
    shown = b""
    deadline = time.monotonic() + 30
    pending = list(replies)
    while time.monotonic() < deadline:
        if pending and pending[0][0].encode() in shown:
            time.sleep(0.2)  # the prompt is waiting for the line
            os.write(fd, pending.pop(0)[1].encode())
        ready, _, _ = select.select([fd], [], [], 0.1)
        if not ready:
            continue
        try:
            data = os.read(fd, 4096)
        except OSError:  # the program has ended: the terminal is gone
            data = b""
        if not data:
            os.close(fd)
            return os.waitpid(pid, 0)[1], shown.decode("utf-8", "replace")
        shown += data
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    os.close(fd)
    return None, shown.decode("utf-8", "replace")


def check(name, condition, shown):
    if not condition:
        failures.append(name)
        print("FAIL: " + name + "\n--- terminal ---\n" + shown + "\n---")


work = tempfile.mkdtemp()
try:
    for i in range(4):
        shutil.copy(os.path.join(FIXTURES, "standard.xlsx"), os.path.join(work, "Locked%d.xlsx" % i))
    first = "password for protected workbooks: "
    base = ["--find", "e", "--replace", "x", "-o", "out", "--ask-password"]

    # Ctrl-C at the prompt, three times with four jobs: the run ends with SIGINT, nothing is saved,
    # and the next line starts on a line of its own.
    for attempt in range(3):
        shutil.rmtree(os.path.join(work, "out"), ignore_errors=True)
        status, shown = run(base + ["-j", "4", "."], [(first, "\x03")], work)
        check("Ctrl-C at the prompt, try %d: ends with SIGINT" % attempt,
              status is not None and os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGINT, shown)
        check("Ctrl-C at the prompt, try %d: the line is ended" % attempt,
              first + "\r\n" in shown or first + "^C\r\n" in shown, shown)
        check("Ctrl-C at the prompt, try %d: no result" % attempt,
              not os.path.isdir(os.path.join(work, "out")) or not os.listdir(os.path.join(work, "out")), shown)

    # A mistyped password is asked again; the right one then opens every workbook.
    shutil.rmtree(os.path.join(work, "out"), ignore_errors=True)
    again = ": the password does not open it; try again (2 of 3): "
    status, shown = run(base + ["-j", "1", "."], [(first, "wrong\n"), (again, PASSWORD + "\n")], work)
    check("a mistyped password is asked again", again in shown, shown)
    check("then every workbook is saved",
          status is not None and os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0
          and "4 workbooks: 4 saved" in shown, shown)

    # Three wrong tries: the workbook fails, the run goes on and says so.
    shutil.rmtree(os.path.join(work, "out"), ignore_errors=True)
    third = ": the password does not open it; try again (3 of 3): "
    status, shown = run(base + ["Locked0.xlsx"], [(first, "a\n"), (again, "b\n"), (third, "c\n")], work)
    check("three wrong tries fail the workbook",
          status is not None and os.WIFEXITED(status) and os.WEXITSTATUS(status) == 1
          and "Locked0.xlsx: password-protected: none of the given passwords opens it" in shown, shown)
finally:
    shutil.rmtree(work, ignore_errors=True)
sys.exit(1 if failures else 0)
