"""An independent reader opens each result: openpyxl for .xlsx (no comment may still hold an
"e"), xlrd for .xls.

Usage: check_results.py RESULT...
"""
import sys

import openpyxl
import xlrd

for p in sys.argv[1:]:
    if p.endswith('.xlsx'):
        wb = openpyxl.load_workbook(p)
        notes = [c.comment.text for ws in wb for row in ws.iter_rows() for c in row if c.comment]
        assert notes and not any('e' in n for n in notes), (p, notes)
    else:
        xlrd.open_workbook(p)
