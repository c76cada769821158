#!/usr/bin/python3
"""Peak memory and throughput of vellumark-cli as the number of workbooks grows: a tree of N small
workbooks (copies of a few sources: hard links would be one file, which a batch processes once), listed in one file and
processed with --files-from --keep-tree, at several counts in the same run. Flat memory and steady
workbooks per second show that the list is streamed, not held.

Usage: many_workbooks.py CLI [--counts 1000,10000,100000] [--jobs N] [--work DIR] [--dry-run] [SOURCE...]
SOURCE: workbooks to link (default: the small fixtures of tests/fixtures/cli/tree).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_SOURCES = [
    os.path.join(HERE, "..", "tests", "fixtures", "cli", "tree", "Alpha.xlsx"),
    os.path.join(HERE, "..", "tests", "fixtures", "cli", "tree", "sub", "Beta.xlsx"),
    os.path.join(HERE, "..", "tests", "fixtures", "cli", "tree", "other", "Alpha.xlsx"),
]
PER_FOLDER = 500


def make_tree(root, sources, count):
    """root/dNNNN/wNNNNNN.xlsx for count workbooks; returns the list of relative paths."""
    paths = []
    for i in range(count):
        folder = os.path.join(root, f"d{i // PER_FOLDER:04d}")
        if i % PER_FOLDER == 0:
            os.makedirs(folder, exist_ok=True)
        source = sources[i % len(sources)]
        name = f"w{i:06d}" + os.path.splitext(source)[1]
        target = os.path.join(folder, name)
        shutil.copyfile(source, target)
        paths.append(os.path.relpath(target, os.path.dirname(root)))
    return paths


def measure(cmd, cwd):
    """Wall seconds, peak RSS (MiB) and the summary of one run."""
    # The peak comes from GNU time (written to a file): a child's own ru_maxrss starts from the
    # size of this process, which holds the whole list of paths.
    peak_file = os.path.join(cwd, "peak.txt")
    start = time.perf_counter()
    proc = subprocess.Popen(["/usr/bin/time", "-o", peak_file, "-f", "%x %M", *cmd], cwd=cwd,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = (b.decode(errors="replace") for b in proc.communicate())
    wall = time.perf_counter() - start
    with open(peak_file, encoding="utf-8") as f:
        code, peak_kib = (int(v) for v in f.read().split()[-2:])
    if code != 0:
        sys.exit(f"vellumark-cli failed ({code}):\n{out}\n{err[:2000]}")
    lines = err.strip().splitlines()
    return wall, peak_kib / 1024.0, (out.strip() + "\n" + (lines[-1] if lines else "")).strip()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("cli")
    ap.add_argument("sources", nargs="*")
    ap.add_argument("--counts", default="1000,10000,100000")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--find", default="old")
    ap.add_argument("--replace", default="new")
    ap.add_argument("--work", help="scratch folder (default: a temporary one, removed afterwards)")
    ap.add_argument("--dry-run", action="store_true",
                    help="run with --dry-run: every workbook read and its result claimed, nothing written "
                         "(for counts whose results would not fit on the disk)")
    args = ap.parse_args()
    cli = os.path.abspath(args.cli)
    sources = [os.path.abspath(s) for s in (args.sources or DEFAULT_SOURCES)]
    counts = sorted(int(c) for c in args.counts.split(","))
    work = args.work or tempfile.mkdtemp(prefix="vm-many-")
    os.makedirs(work, exist_ok=True)
    try:
        tree = os.path.join(work, "workbooks")
        start = time.perf_counter()
        paths = make_tree(tree, sources, counts[-1])
        print(f"tree of {len(paths)} workbooks made in {time.perf_counter() - start:.1f} s "
              f"(copies of {len(sources)} sources)", file=sys.stderr)
        rows = []
        for count in counts:
            listing = os.path.join(work, f"list-{count}.txt")
            with open(listing, "w", encoding="utf-8") as f:
                f.write("".join(p + "\n" for p in paths[:count]))
            out = os.path.join(work, "results")
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            cmd = [cli, "--find", args.find, "--replace", args.replace, "--jobs", str(args.jobs),
                   "--keep-tree", "--base", "workbooks", "--out", "results", "--files-from", listing]
            if args.dry_run:
                cmd.append("--dry-run")
            wall, rss, summary = measure(cmd, work)
            written = sum(len(files) for _, _, files in os.walk(out))
            if args.dry_run and (written != 0 or f"{count} workbooks: " not in summary or " 0 failed" not in summary):
                sys.exit(f"{count}: the dry run wrote {written} files or did not take every workbook\n{summary}")
            if not args.dry_run and written != count:
                sys.exit(f"{count}: {written} results written, not {count}\n{summary}")
            rows.append((count, wall, count / wall, rss))
            print(f"{count}: {wall:.1f} s, peak RSS {rss:.1f} MiB: {summary}", file=sys.stderr, flush=True)
            shutil.rmtree(out)
        print(f"vellumark-cli --files-from --keep-tree, --jobs {args.jobs}, "
              f"{os.path.getsize(sources[0])}-byte workbooks")
        print(f"{'workbooks':>10} {'wall s':>9} {'workbooks/s':>12} {'peak RSS MiB':>13}", flush=True)
        for count, wall, rate, rss in rows:
            print(f"{count:>10} {wall:>9.1f} {rate:>12.0f} {rss:>13.1f}", flush=True)
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)



if __name__ == "__main__":
    main()
