#!/usr/bin/python3
"""Two workbooks that show how the engine scales with one large input rather than many:

  large-parts.xlsx  eight sheets, each with a comments part of about 100 MiB (20,000 notes of
                    5,000 characters); every note ends in the find text "total", so every part is
                    rewritten.
                    The figure to watch is the peak memory: it should follow the largest part,
                    not the sum of all eight.
  long-note.xlsx    one note of 300,000 characters ("aA" repeated), searched for a find text of
                    5,000 characters that almost matches everywhere (4,999 letters "a", then "b"),
                    with and without match case. A search that compares the find text afresh at
                    each place needs note length times find length steps.
  long-note-de.xlsx the same with "äÄ" and "ä", which takes the Unicode folding path.

Both start as openpyxl workbooks whose comments parts are then replaced by generated ones
(openpyxl would need many GiB to write the large parts itself).

Usage: large_parts.py CLI [--compare OTHER_CLI] [--work DIR] [--runs N]
"""
import argparse
import os
import sys
import tempfile
import zipfile

from openpyxl import Workbook
from openpyxl.comments import Comment

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_bench import median_run  # noqa: E402

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
FIND = "a" * 4999 + "b"
FIND_DE = "ä" * 4999 + "b"


def comments_part(notes, text):
    head = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<comments xmlns="{MAIN}">'
            "<authors><author>Bench</author></authors><commentList>")
    body = "".join(f'<comment ref="A{r}" authorId="0"><text><t>{text}</t></text></comment>'
                   for r in range(1, notes + 1))
    return (head + body + "</commentList></comments>").encode()


def with_parts(src, dst, parts):
    """src with the named parts replaced, deflated at level 1 (as the engine writes)."""
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as zout:
        for info in zin.infolist():
            zout.writestr(info.filename, parts.get(info.filename) or zin.read(info.filename))


def base_workbook(path, sheets):
    wb = Workbook()
    wb.remove(wb.active)
    for s in range(sheets):
        ws = wb.create_sheet(f"Sheet{s + 1}")
        ws["A1"] = "x"
        ws["A1"].comment = Comment("placeholder", "Bench")
    wb.save(path)


def make(work):
    large = os.path.join(work, "large-parts.xlsx")
    if not os.path.exists(large):
        base = os.path.join(work, "base8.xlsx")
        base_workbook(base, 8)
        text = ("level needed seven green ledger " * 160)[:4994] + " total"
        part = comments_part(20000, text)
        names = [n for n in zipfile.ZipFile(base).namelist() if "/comments" in n and n.endswith(".xml")]
        assert len(names) == 8, names
        with_parts(base, large, {n: part for n in names})
    long_note = os.path.join(work, "long-note.xlsx")
    if not os.path.exists(long_note):
        base = os.path.join(work, "base1.xlsx")
        base_workbook(base, 1)
        names = [n for n in zipfile.ZipFile(base).namelist() if "/comments" in n and n.endswith(".xml")]
        with_parts(base, long_note, {names[0]: comments_part(1, "aA" * 150000)})
    long_de = os.path.join(work, "long-note-de.xlsx")
    if not os.path.exists(long_de):
        base = os.path.join(work, "base1.xlsx")
        names = [n for n in zipfile.ZipFile(base).namelist() if "/comments" in n and n.endswith(".xml")]
        with_parts(base, long_de, {names[0]: comments_part(1, "äÄ" * 150000)})
    return large, long_note, long_de


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("cli")
    ap.add_argument("--compare", metavar="CLI", help="another vellumark-cli measured in the same run")
    ap.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "vm-bench-large"))
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    large, long_note, long_de = make(args.work)

    clis = [("this", args.cli)] + ([("before", args.compare)] if args.compare else [])
    rows = []
    for label, cli in clis:
        def run(extra, src):
            return lambda out: [cli, "--jobs", "1", *extra, "--out", out, src]
        w, c, m = median_run(run(["--find", "total", "--replace", "sum"], large), args.runs)
        rows.append((label, "eight 100 MiB parts, every note changed", w, c, m))
        for src, find, script in ((long_note, FIND, "ASCII"), (long_de, FIND_DE, "umlauts")):
            for case, extra in (("ignoring case", []), ("match case", ["--match-case"])):
                w, c, m = median_run(run(["--find", find, "--replace", "x", *extra], src), args.runs)
                rows.append((label, f"5,000-char find, 300,000-char note, {script}, {case}", w, c, m))

    print(f"{'build':8} {'workbook':66} {'wall s':>8} {'cpu s':>8} {'peak MiB':>9}")
    for label, what, w, c, m in rows:
        print(f"{label:8} {what:66} {w:8.2f} {c:8.2f} {m:9.1f}")


if __name__ == "__main__":
    main()
