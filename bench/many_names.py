#!/usr/bin/python3
"""Peak memory of vellumark-cli against the number of distinct files a run names, up to a million:
the run remembers every file it has read and every result it has claimed (so that it processes a
file named twice once and never saves over an input or an earlier result), and that memory must
not grow with the list. N empty files named .xlsx (distinct files, cheap to make; each fails to
open, after its identity and its result's place were recorded) in folders of 1,000, one list,
vellumark-cli --dry-run --keep-tree --files-from over the first 10,000, 100,000 and 1,000,000.

Usage: many_names.py CLI [--counts 10000,100000,1000000] [--jobs N] [--work DIR]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

PER_FOLDER = 1000


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("cli")
    ap.add_argument("--counts", default="10000,100000,1000000")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--work", help="scratch folder (default: a temporary one, removed afterwards)")
    args = ap.parse_args()
    cli = os.path.abspath(args.cli)
    counts = sorted(int(c) for c in args.counts.split(","))
    work = args.work or tempfile.mkdtemp(prefix="vm-names-")
    os.makedirs(work, exist_ok=True)
    try:
        start = time.perf_counter()
        paths = []
        for i in range(counts[-1]):
            folder = f"names/d{i // PER_FOLDER:04d}"
            if i % PER_FOLDER == 0:
                os.makedirs(os.path.join(work, folder), exist_ok=True)
            path = f"{folder}/w{i:07d}.xlsx"
            if not os.path.exists(os.path.join(work, path)):
                open(os.path.join(work, path), "wb").close()
            paths.append(path)
        print(f"{len(paths)} files made in {time.perf_counter() - start:.1f} s", file=sys.stderr, flush=True)
        rows = []
        for count in counts:
            listing = os.path.join(work, f"names-{count}.txt")
            with open(listing, "w", encoding="utf-8") as f:
                f.write("".join(p + "\n" for p in paths[:count]))
            cmd = [cli, "--find", "old", "--replace", "new", "--jobs", str(args.jobs), "--dry-run", "--quiet",
                   "--keep-tree", "--base", "names", "--out", "results", "--files-from", listing]
            # The peak comes from GNU time (written to a file, the program's own errors are counted):
            # a child's own ru_maxrss starts from the size of this process, which holds every name.
            peak_file = os.path.join(work, "peak.txt")
            begin = time.perf_counter()
            proc = subprocess.Popen(["/usr/bin/time", "-o", peak_file, "-f", "%x %M", *cmd], cwd=work,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            failures = sum(1 for _ in proc.stderr)
            proc.wait()
            wall = time.perf_counter() - begin
            with open(peak_file, encoding="utf-8") as f:
                code, peak_kib = (int(v) for v in f.read().split()[-2:])
            if code != 1 or failures != count:
                sys.exit(f"{count}: exit status {code}, {failures} failures reported; expected 1 and {count}")
            rows.append((count, wall, peak_kib / 1024.0))
            print(f"{count}: {wall:.1f} s, peak RSS {peak_kib / 1024.0:.1f} MiB", file=sys.stderr, flush=True)
        print(f"vellumark-cli --dry-run --keep-tree --files-from, --jobs {args.jobs}, distinct (empty) files")
        print(f"{'names':>10} {'wall s':>9} {'peak RSS MiB':>13}", flush=True)
        for count, wall, rss in rows:
            print(f"{count:>10} {wall:>9.1f} {rss:>13.1f}", flush=True)
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
