#!/usr/bin/python3
"""Runs vellumark-cli, the openpyxl peer and plain cp side by side over the same corpus and prints
median wall time, files per second, peak RSS and the ratios.

Usage: run_bench.py CLI CORPUS [MORE_CORPORA...] [--runs N] [--peer-runs N] [--no-peer]
Each corpus holds sub-folders (small/, big/, ...); each sub-folder is measured on its own. Peers:
openpyxl for .xlsx folders, LibreOffice opening and saving each workbook for .xls folders.
"""
import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


LO_PROFILE = "file:///tmp/lo-profile-bench"


def measure(cmd):
    """Wall seconds and peak RSS (MiB) of one command."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"command failed ({code}): {' '.join(cmd[:4])} ...\n{err[:2000]}")
    return wall, usage.ru_maxrss / 1024.0


def median_run(make_cmd, runs):
    walls, rss = [], []
    for _ in range(runs):
        out = tempfile.mkdtemp(prefix="vm-bench-")
        try:
            w, m = measure(make_cmd(out))
        finally:
            shutil.rmtree(out)
        walls.append(w)
        rss.append(m)
    return statistics.median(walls), max(rss)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("cli")
    ap.add_argument("corpus")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--peer-runs", type=int, default=3)
    ap.add_argument("--find", default="e")
    ap.add_argument("--replace", default="x")
    ap.add_argument("--no-peer", action="store_true")
    ap.add_argument("--with-report", action="store_true",
                    help="also measure vellumark-cli writing its JSON Lines report (--report)")
    ap.add_argument("corpora", nargs="*", help="more corpus folders measured the same way")
    args = ap.parse_args()

    rows = []
    # LibreOffice builds its profile on first use; do that outside the measurement.
    subprocess.run(["soffice", "-env:UserInstallation=" + LO_PROFILE, "--headless", "--terminate_after_init"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    folders = []
    for corpus in [args.corpus, *args.corpora]:
        for sub in sorted(d for d in os.listdir(corpus) if os.path.isdir(os.path.join(corpus, d))):
            folders.append((f"{os.path.basename(os.path.normpath(corpus))}/{sub}", os.path.join(corpus, sub)))
    for sub, folder in folders:
        files = sorted(glob.glob(os.path.join(folder, "*.xls*")))
        if not files:
            continue
        n = len(files)
        tools = {
            "cp": (lambda out: ["cp", *files, out], args.runs),
            "vellumark-cli --jobs 1": (lambda out: [args.cli, "--find", args.find, "--replace", args.replace,
                                                    "--jobs", "1", "--out", out, *files], args.runs),
            "vellumark-cli --jobs 2": (lambda out: [args.cli, "--find", args.find, "--replace", args.replace,
                                                    "--jobs", "2", "--out", out, *files], args.runs),
        }
        if args.with_report:
            tools["vellumark-cli --jobs 1 --report"] = (
                lambda out: [args.cli, "--find", args.find, "--replace", args.replace, "--jobs", "1",
                             "--report", os.path.join(out, "report.jsonl"), "--out", out, *files], args.runs)
        if not args.no_peer and all(f.endswith(".xls") for f in files):
            # LibreOffice has no batch comment replacement; opening and saving each workbook is
            # the least it must do, so its figure is a lower bound.
            tools["LibreOffice load+save"] = (lambda out: ["soffice", "-env:UserInstallation=" + LO_PROFILE,
                                                           "--headless", "--convert-to", "xls", "--outdir", out,
                                                           *files], args.peer_runs)
        if not args.no_peer and all(f.endswith((".xlsx", ".xlsm")) for f in files):
            tools["openpyxl"] = (lambda out: ["/usr/bin/python3", os.path.join(os.path.dirname(__file__),
                                                                               "peer_openpyxl.py"),
                                              args.find, args.replace, out, *files], args.peer_runs)
        results = {name: median_run(cmd, runs) for name, (cmd, runs) in tools.items()}
        for name, (wall, rss) in results.items():
            rows.append((sub, n, name, wall, n / wall, rss, results))

    print(f"{'corpus':16} {'files':>5}  {'tool':24} {'median s':>9} {'files/s':>9} {'peak MiB':>9}  ratios")
    for sub, n, name, wall, fps, rss, results in rows:
        ratios = []
        if name.startswith("vellumark"):
            if "cp" in results:
                ratios.append(f"{wall / results['cp'][0]:.1f}x cp")
            for peer in ("openpyxl", "LibreOffice load+save"):
                if peer in results:
                    ratios.append(f"{results[peer][0] / wall:.0f}x faster than {peer}")
            if name.endswith("2"):
                ratios.append(f"{results['vellumark-cli --jobs 1'][0] / wall:.2f}x jobs 1")
        print(f"{sub:16} {n:5}  {name:24} {wall:9.4f} {fps:9.1f} {rss:9.1f}  {', '.join(ratios)}")


if __name__ == "__main__":
    main()
