#!/usr/bin/python3
"""Makes the benchmark corpus with openpyxl: 200 small workbooks (3 sheets, about 200 cells and 20
comments each) and one big workbook (20,000 comments on 2 sheets, about 200,000 cells).

Usage: make_corpus.py OUTDIR [--small N] [--big-comments N]
"""
import argparse
import os
import random

from openpyxl import Workbook
from openpyxl.comments import Comment

WORDS = ("price", "code", "name", "review", "delivery", "the", "level", "needed", "green", "seven",
         "ledger", "owner", "cell", "entry", "value", "note", "deadline", "excellent")


def sentence(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def small_workbook(path, rng):
    wb = Workbook()
    wb.remove(wb.active)
    for s in range(3):
        ws = wb.create_sheet(f"Sheet{s + 1}")
        for r in range(1, 18):
            for c in range(1, 5):
                ws.cell(row=r, column=c, value=rng.randint(0, 1000) if c > 1 else sentence(rng, 2))
        cells = [(r, c) for r in range(1, 18) for c in range(1, 5)]
        for (r, c) in rng.sample(cells, 7 if s < 2 else 6):
            ws.cell(row=r, column=c).comment = Comment(sentence(rng, 8), "Bench Author")
    wb.save(path)


def big_workbook(path, rng, comments):
    wb = Workbook()
    wb.remove(wb.active)
    per_sheet = comments // 2
    for s in range(2):
        ws = wb.create_sheet(f"Data{s + 1}")
        for r in range(1, per_sheet + 1):
            for c in range(1, 11):
                ws.cell(row=r, column=c, value=r * c if c > 1 else f"item {r}")
            ws.cell(row=r, column=2 + (r % 5)).comment = Comment(sentence(rng, 10), "Bench Author")
    wb.save(path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir")
    ap.add_argument("--small", type=int, default=200)
    ap.add_argument("--big-comments", type=int, default=20000)
    args = ap.parse_args()
    rng = random.Random(20261212)
    small_dir = os.path.join(args.outdir, "small")
    big_dir = os.path.join(args.outdir, "big")
    os.makedirs(small_dir, exist_ok=True)
    os.makedirs(big_dir, exist_ok=True)
    for i in range(args.small):
        small_workbook(os.path.join(small_dir, f"book{i:03d}.xlsx"), rng)
    big_workbook(os.path.join(big_dir, "big.xlsx"), rng, args.big_comments)


if __name__ == "__main__":
    main()
