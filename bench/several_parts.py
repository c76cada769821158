#!/usr/bin/python3
"""A workbook of several large comments parts, with the engine's helper thread off and on, beside
cp and the zlib floor (zlib_floor.c) in one run, all with one job:

  several-parts.xlsx  eight sheets, each with a comments part of about 10 MiB (2,000 notes of
                      5,000 characters, each ending in "total")

Two replacements: "total" (every part rewritten: its read-back and deflate overlap the reading of
the next sheet) and a text found nowhere (nothing rewritten: the next sheet's part is read and
judged while the current one is searched). Runs are interleaved, so that a change in the
machine's load falls on every row alike; the load average is printed before and after. With
--instructions, each vellumark-cli row's instructions are counted once under valgrind (one
thread at a time there, so the helper's work is counted too), on a twin of 100 notes a part.

The helper thread is off unless VELLUMARK_HELPER_THREAD=1; the rows set it either way.

Usage: several_parts.py CLI [--work DIR] [--runs N] [--notes N] [--instructions]
"""
import argparse
import os
import re
import statistics
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from large_parts import base_workbook, comments_part, with_parts  # noqa: E402
from run_bench import build_zlib_floor, measure  # noqa: E402

import zipfile  # noqa: E402


def make(work, notes):
    path = os.path.join(work, f"several-parts-{notes}.xlsx")
    if not os.path.exists(path):
        base = os.path.join(work, "base8.xlsx")
        base_workbook(base, 8)
        text = ("level needed seven green ledger " * 160)[:4994] + " total"
        part = comments_part(notes, text)
        names = [n for n in zipfile.ZipFile(base).namelist() if "/comments" in n and n.endswith(".xml")]
        assert len(names) == 8, names
        with_parts(base, path, {n: part for n in names})
    return path


def with_env(cmd, helper):
    return ["env", f"VELLUMARK_HELPER_THREAD={1 if helper else 0}", *cmd]


def instructions(cmd):
    env = dict(os.environ)
    if cmd[0] == "env":  # valgrind would follow env's exec only with --trace-children
        name, _, value = cmd[1].partition("=")
        env[name] = value
        cmd = cmd[2:]
    out = subprocess.run(["valgrind", "--tool=lackey", "--basic-counts=yes", *cmd], stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, env=env).stderr
    m = re.search(r"guest instrs\s*:\s*([\d,]+)", out)
    return int(m.group(1).replace(",", "")) if m else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("cli")
    ap.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "vm-bench-several"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--notes", type=int, default=2000)
    ap.add_argument("--instructions", action="store_true")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    src = make(args.work, args.notes)
    floor = build_zlib_floor()
    size = os.path.getsize(src) / 2**20

    rows = {}  # label -> command maker (out folder -> command)
    rows["cp"] = lambda out: ["cp", src, out]
    if floor:
        rows["zlib floor, total -> sum"] = lambda out: [floor, "total", "sum", out, src]
    for find in ("total", "nowhere-found"):
        for helper in (False, True):
            label = f"vellumark-cli --jobs 1, {find} -> sum, helper {'on' if helper else 'off'}"
            rows[label] = (lambda f, h: lambda out: with_env(
                [args.cli, "--jobs", "1", "--find", f, "--replace", "sum", "--out", out, src], h))(find, helper)

    load_before = os.getloadavg()
    results = {label: [] for label in rows}
    for _ in range(args.runs):
        for label, make_cmd in rows.items():
            out = tempfile.mkdtemp(prefix="vm-bench-")
            try:
                results[label].append(measure(make_cmd(out)))
            finally:
                shutil.rmtree(out)
    load_after = os.getloadavg()

    med = {label: (statistics.median(r[0] for r in rs), statistics.median(r[1] for r in rs),
                   max(r[2] for r in rs)) for label, rs in results.items()}
    cp = med["cp"][0]
    fl = med.get("zlib floor, total -> sum", (None,))[0]
    print(f"workbook: {os.path.basename(src)}, {size:.1f} MB, 8 parts of {args.notes} notes; runs {args.runs}")
    print(f"load average before {load_before[0]:.2f} {load_before[1]:.2f} {load_before[2]:.2f}, "
          f"after {load_after[0]:.2f} {load_after[1]:.2f} {load_after[2]:.2f}, cores {os.cpu_count()}")
    print(f"{'row':52} {'wall s':>7} {'cpu s':>7} {'peak MiB':>9} {'x cp':>6} {'x floor':>8}")
    for label, (w, c, m) in med.items():
        ratio_floor = f"{w / fl:8.2f}" if fl else ""
        print(f"{label:52} {w:7.2f} {c:7.2f} {m:9.1f} {w / cp:6.1f} {ratio_floor}")
    if args.instructions:
        # On a small twin of the workbook: valgrind's counting is some hundred times slower.
        small = make(args.work, 100)
        for label, make_cmd in rows.items():
            if not label.startswith("vellumark"):
                continue
            out = tempfile.mkdtemp(prefix="vm-bench-")
            try:
                n = instructions([small if a == src else a for a in make_cmd(out)])
            finally:
                shutil.rmtree(out)
            print(f"instructions {label}: {n:,}" if n else f"instructions {label}: not counted")


if __name__ == "__main__":
    main()
