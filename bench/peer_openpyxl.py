#!/usr/bin/python3
"""The peer: the same comment replacement done with openpyxl. Usage: peer_openpyxl.py FIND REPLACE OUTDIR FILE..."""
import os
import sys

from openpyxl import load_workbook


def main():
    find, replacement, outdir, files = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    for path in files:
        wb = load_workbook(path)
        for ws in wb.worksheets:
            for row in ws.iter_rows():
                for cell in row:
                    if cell.comment is not None and find.lower() in cell.comment.text.lower():
                        cell.comment.text = cell.comment.text.replace(find, replacement)
        wb.save(os.path.join(outdir, os.path.basename(path)))


if __name__ == "__main__":
    main()
