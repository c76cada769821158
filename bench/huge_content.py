#!/usr/bin/python3
"""An .ods whose stored content.xml declares 2,000 MiB (tests/fixtures/realshapes/
make_huge_content.py; the zeros are a hole in the file): it is refused, and the figure to watch is
the memory the refusal takes. It should not follow the part's size: the zip directory declares it
before anything is read.
Usage: huge_content.py CLI [--compare OTHER_CLI] [--work DIR]
"""
import argparse
import os
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MAKER = os.path.join(HERE, "..", "tests", "fixtures", "realshapes", "make_huge_content.py")


def measure(cli, workbook, out):
    """Wall seconds, peak RSS (MiB) and the message of one refused run."""
    start = time.perf_counter()
    r = subprocess.run(["/usr/bin/time", "-f", "peak-kib %M", cli, "-q", "--find", "e", "--replace", "E",
                        "--out", out, workbook], capture_output=True, text=True)
    wall = time.perf_counter() - start
    lines = r.stderr.splitlines()
    peak = [int(line.split()[1]) / 1024.0 for line in lines if line.startswith("peak-kib ")]
    message = next((line for line in lines if "content.xml" in line), "(no message)")
    return wall, peak[-1] if peak else float("nan"), message


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("cli")
    ap.add_argument("--compare", metavar="CLI", help="another vellumark-cli measured in the same run")
    ap.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "vm-bench-huge"))
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    workbook = os.path.join(args.work, "huge-content.ods")
    if not os.path.exists(workbook):
        subprocess.run(["/usr/bin/python3", MAKER, workbook], check=True)
    clis = [("this", args.cli)] + ([("before", args.compare)] if args.compare else [])
    print(f"{'build':8} {'wall s':>8} {'peak MiB':>9}  message")
    for label, cli in clis:
        with tempfile.TemporaryDirectory(prefix="vm-bench-") as out:
            wall, peak, message = measure(cli, workbook, out)
        print(f"{label:8} {wall:8.2f} {peak:9.1f}  {message}")


if __name__ == "__main__":
    main()
