#!/usr/bin/python3
"""Independent check of command-line results with openpyxl: prints every comment of every sheet as
SHEET!REF=TEXT, one a line, so the test can compare them."""
import sys

from openpyxl import load_workbook

for path in sys.argv[1:]:
    wb = load_workbook(path)
    for ws in wb.worksheets:
        for row in ws.iter_rows():
            for cell in row:
                if cell.comment is not None:
                    print(f"{ws.title}!{cell.coordinate}={cell.comment.text}")
