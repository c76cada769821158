#!/usr/bin/python3
"""Runs vellumark-cli, the openpyxl peer and plain cp side by side over the same corpus and prints
median wall time, files per second, peak RSS and the ratios.

Usage: run_bench.py CLI CORPUS [MORE_CORPORA...] [--runs N] [--peer-runs N] [--no-peer] [--no-floor]
                    [--compare OTHER_CLI]
Each corpus holds sub-folders (small/, big/, ...); each sub-folder is measured on its own. Peers:
openpyxl for .xlsx folders, LibreOffice opening and saving each workbook for .xls folders (and
saving each .xlsb as .xlsx, since it cannot write .xlsb).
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
    """Wall seconds, CPU seconds (user + system) and peak RSS (MiB) of one command."""
    # The peak comes from GNU time: a child's own ru_maxrss starts from the size of the Python
    # process it was forked from, which hides every figure below that.
    start = time.perf_counter()
    proc = subprocess.Popen(["/usr/bin/time", "-f", "peak-kib %M", *cmd], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"command failed ({code}): {' '.join(cmd[:4])} ...\n{err[:2000]}")
    peak = [line for line in err.splitlines() if line.startswith("peak-kib ")]
    rss = int(peak[-1].split()[1]) / 1024.0 if peak else usage.ru_maxrss / 1024.0
    return wall, usage.ru_utime + usage.ru_stime, rss


def median_run(make_cmd, runs):
    walls, cpus, rss = [], [], []
    for _ in range(runs):
        out = tempfile.mkdtemp(prefix="vm-bench-")
        try:
            w, c, m = measure(make_cmd(out))
        finally:
            shutil.rmtree(out)
        walls.append(w)
        cpus.append(c)
        rss.append(m)
    return statistics.median(walls), statistics.median(cpus), max(rss)


def build_zlib_floor():
    """Compiles zlib_floor.c (the zlib-based floor) into a temporary folder; None without a compiler."""
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "zlib_floor.c")
    target = os.path.join(tempfile.mkdtemp(prefix="vm-bench-floor-"), "zlib_floor")
    try:
        subprocess.run(["cc", "-O2", "-o", target, source, "-lz"], check=True, stderr=subprocess.PIPE)
    except (OSError, subprocess.CalledProcessError) as e:
        print(f"zlib floor not built: {e}", file=sys.stderr)
        return None
    return target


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
    ap.add_argument("--no-floor", action="store_true", help="leave out the zlib floor")
    ap.add_argument("--compare", metavar="CLI", help="another vellumark-cli measured in the same run "
                    "(the build before a change), as \"before --jobs N\"")
    args = ap.parse_args()

    rows = []
    floor = None if args.no_floor else build_zlib_floor()
    # LibreOffice builds its profile on first use; do that outside the measurement.
    if not args.no_peer:
        subprocess.run(["soffice", "-env:UserInstallation=" + LO_PROFILE, "--headless",
                        "--terminate_after_init"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    folders = []
    for corpus in [args.corpus, *args.corpora]:
        for sub in sorted(d for d in os.listdir(corpus) if os.path.isdir(os.path.join(corpus, d))):
            folders.append((f"{os.path.basename(os.path.normpath(corpus))}/{sub}", os.path.join(corpus, sub)))
    for sub, folder in folders:
        files = sorted(f for pattern in ("*.xls*", "*.ods", "*.fods") for f in glob.glob(os.path.join(folder, pattern)))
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
        if args.compare:
            for j in (1, 2):
                tools[f"before --jobs {j}"] = (
                    lambda out, j=j: [args.compare, "--find", args.find, "--replace", args.replace, "--jobs",
                                      str(j), "--out", out, *files], args.runs)
        if floor and all(f.endswith((".xlsx", ".xlsm")) for f in files):
            # Read, inflate the comments parts, replace, deflate at level 1, write: the least any
            # zlib-based rewriter must do (zlib_floor.c).
            tools["zlib floor"] = (lambda out: [floor, args.find, args.replace, out, *files], args.runs)
        if not args.no_peer and all(f.endswith(".xls") for f in files):
            # LibreOffice has no batch comment replacement; opening and saving each workbook is
            # the least it must do, so its figure is a lower bound.
            tools["LibreOffice load+save"] = (lambda out: ["soffice", "-env:UserInstallation=" + LO_PROFILE,
                                                           "--headless", "--convert-to", "xls", "--outdir", out,
                                                           *files], args.peer_runs)
        if not args.no_peer and all(f.endswith(".xlsb") for f in files):
            # LibreOffice reads .xlsb but cannot write it: opening each workbook and saving it as
            # .xlsx is the least it can do, so its figure is a lower bound as well.
            tools["LibreOffice load+save"] = (lambda out: ["soffice", "-env:UserInstallation=" + LO_PROFILE,
                                                           "--headless", "--convert-to", "xlsx", "--outdir", out,
                                                           *files], args.peer_runs)
        for kind in ("ods", "fods"):
            if not args.no_peer and all(f.endswith("." + kind) for f in files):
                # The same lower bound for OpenDocument: LibreOffice opening and saving each one.
                tools["LibreOffice load+save"] = (
                    lambda out, kind=kind: ["soffice", "-env:UserInstallation=" + LO_PROFILE, "--headless",
                                            "--convert-to", kind, "--outdir", out, *files], args.peer_runs)
        if not args.no_peer and all(f.endswith((".xlsx", ".xlsm")) for f in files):
            tools["openpyxl"] = (lambda out: ["/usr/bin/python3", os.path.join(os.path.dirname(__file__),
                                                                               "peer_openpyxl.py"),
                                              args.find, args.replace, out, *files], args.peer_runs)
        results = {name: median_run(cmd, runs) for name, (cmd, runs) in tools.items()}
        for name, (wall, cpu, rss) in results.items():
            rows.append((sub, n, name, wall, cpu, n / wall, rss, results))

    # Wall time is what users wait; CPU time (user + system, median) is steadier on a busy machine.
    print(f"{'corpus':16} {'files':>5}  {'tool':24} {'median s':>9} {'cpu s':>7} {'files/s':>9} "
          f"{'peak MiB':>9}  ratios")
    for sub, n, name, wall, cpu, fps, rss, results in rows:
        ratios = []
        if name.startswith(("vellumark", "before")):
            if "cp" in results:
                ratios.append(f"{wall / results['cp'][0]:.1f}x cp")
            if "zlib floor" in results:
                ratios.append(f"{wall / results['zlib floor'][0]:.2f}x floor")
            for peer in ("openpyxl", "LibreOffice load+save"):
                if peer in results:
                    ratios.append(f"{results[peer][0] / wall:.0f}x faster than {peer}")
            if name.endswith("2"):
                one = name[:-1] + "1"
                ratios.append(f"{results[one][0] / wall:.2f}x jobs 1")
        print(f"{sub:16} {n:5}  {name:24} {wall:9.4f} {cpu:7.3f} {fps:9.1f} {rss:9.1f}  {', '.join(ratios)}")


if __name__ == "__main__":
    main()
