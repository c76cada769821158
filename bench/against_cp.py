#!/usr/bin/python3
"""vellumark-cli against plain `cp` in one run: 2,000 small workbooks (one job and two) and any big
workbooks given, each next to a copy of the same files. Prints median wall and CPU time (user +
system, steadier than wall time on a shared machine), minor page faults, peak RSS and the ratio to cp.

Usage: against_cp.py CLI [--compare NAME=CLI ...] [--count 2000] [--runs 5] [--big FILE ...]
                     [--no-fsync] [SOURCE...]
SOURCE: small workbooks to copy into the tree (default: the small fixtures of tests/fixtures/cli/tree).
--compare adds the rows of another build (for instance one without a tuning, to see what it pays);
NAME=CLI may be followed by its own options after spaces ("each=build/bin/vellumark-cli --durable=each").
The machine's load (os.getloadavg) is printed before and after the run.
--no-fsync runs vellumark-cli with fsync made a no-op (bench/no_fsync.c), as cp does not flush.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from many_workbooks import DEFAULT_SOURCES, make_tree  # noqa: E402


def measure(cmd, cwd, env):
    """Wall s, CPU s, minor faults and peak RSS (MiB, from GNU time) of one command."""
    start = time.perf_counter()
    proc = subprocess.Popen(["/usr/bin/time", "-f", "peak-kib %M", *cmd], cwd=cwd, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(cmd)}\n{err[:2000]}")
    peak = [line for line in err.splitlines() if line.startswith("peak-kib ")]
    rss = int(peak[-1].split()[1]) / 1024.0 if peak else 0.0
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_minflt, rss


def median_run(make_cmd, runs, work, env):
    rows = []
    for _ in range(runs):
        out = os.path.join(work, "results")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        rows.append(measure(make_cmd("results"), work, env))
    shutil.rmtree(os.path.join(work, "results"), ignore_errors=True)
    wall, cpu, faults, _ = (statistics.median(column) for column in zip(*rows))
    return wall, cpu, faults, max(r[3] for r in rows)


def no_fsync_library(work):
    lib = os.path.join(work, "no_fsync.so")
    subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", lib, os.path.join(HERE, "no_fsync.c")],
                   check=True)
    return lib


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("cli")
    ap.add_argument("sources", nargs="*")
    ap.add_argument("--compare", action="append", default=[], metavar="NAME=CLI")
    ap.add_argument("--count", type=int, default=2000)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--big", action="append", default=[])
    ap.add_argument("--no-fsync", action="store_true")
    ap.add_argument("--find", default="old")
    ap.add_argument("--replace", default="new")
    args = ap.parse_args()
    clis = [("vellumark-cli", [os.path.abspath(args.cli)])]
    for item in args.compare:
        name, _, command = item.partition("=")
        path, *extra = command.split()
        clis.append((name, [os.path.abspath(path), *extra]))
    sources = [os.path.abspath(s) for s in (args.sources or DEFAULT_SOURCES)]
    work = tempfile.mkdtemp(prefix="vm-against-cp-")
    try:
        make_tree(os.path.join(work, "workbooks"), sources, args.count)
        env = dict(os.environ)
        cli_env = dict(env)
        if args.no_fsync:
            cli_env["LD_PRELOAD"] = no_fsync_library(work)
        for big in args.big:
            shutil.copyfile(big, os.path.join(work, os.path.basename(big)))

        table = []  # (what, tool, wall, cpu, faults, rss, cp wall)
        load_before = os.getloadavg()

        def cli_cmd(cli, inputs, jobs):
            return lambda out: [*cli, "--find", args.find, "--replace", args.replace, "--jobs", str(jobs),
                                "--out", out, *inputs]

        floor = median_run(lambda out: ["cp", "-r", "workbooks", out], args.runs, work, env)
        what = f"{args.count} small"
        table.append((what, "cp -r", *floor, floor[0]))
        for name, cli in clis:
            for jobs in (1, 2):
                row = median_run(cli_cmd(cli, ["workbooks"], jobs), args.runs, work, cli_env)
                table.append((what, f"{name} --jobs {jobs}", *row, floor[0]))
        for big in args.big:
            base = os.path.basename(big)
            floor = median_run(lambda out: ["cp", base, out], args.runs, work, env)
            what = f"{base} ({os.path.getsize(big) / 2**20:.1f} MiB)"
            table.append((what, "cp", *floor, floor[0]))
            for name, cli in clis:
                row = median_run(cli_cmd(cli, [base], 1), args.runs, work, cli_env)
                table.append((what, name, *row, floor[0]))

        print("load average (1, 5, 15 min) before: %.1f %.1f %.1f, after: %.1f %.1f %.1f"
              % (*load_before, *os.getloadavg()))
        print(f"median of {args.runs} runs, --find {args.find}"
              + (", vellumark-cli without fsync" if args.no_fsync else ""))
        print("| workbooks | tool | wall s | cpu s | minor faults | peak MiB | wall / cp |")
        print("|---|---|---:|---:|---:|---:|---:|")
        for what, tool, wall, cpu, faults, rss, cp_wall in table:
            print(f"| {what} | {tool} | {wall:.3f} | {cpu:.3f} | {faults:.0f} | {rss:.1f} | "
                  f"{wall / cp_wall:.2f} |", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
