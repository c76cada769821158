#!/usr/bin/python3
"""Reads the notes of OpenDocument spreadsheets with python3-odf, a reader independent of ours.

usage: read_notes.py FILE.ods...   prints one JSON object: {FILE: [[sheet, "B2", text], ...]}
Cells are counted with their repeat attributes; paragraphs are joined by line feeds.
"""
import json
import sys

from odf.opendocument import load
from odf.namespaces import TABLENS, OFFICENS, TEXTNS
from odf import teletype


def column_name(n):
    s = ""
    while n > 0:
        n, r = divmod(n - 1, 26)
        s = chr(65 + r) + s
    return s


def notes_of(path):
    doc = load(path)
    out = []
    for table in doc.spreadsheet.childNodes:
        if table.qname != (TABLENS, "table"):
            continue
        name = table.getAttrNS(TABLENS, "name")
        row = 1

        def rows(node):
            for child in node.childNodes:
                if child.qname == (TABLENS, "table-row"):
                    yield child
                elif child.qname in ((TABLENS, "table-header-rows"), (TABLENS, "table-rows"),
                                     (TABLENS, "table-row-group")):
                    yield from rows(child)

        for tr in rows(table):
            repeat = int(tr.getAttrNS(TABLENS, "number-rows-repeated") or 1)
            col = 1
            for cell in tr.childNodes:
                if cell.qname not in ((TABLENS, "table-cell"), (TABLENS, "covered-table-cell")):
                    continue
                for ann in cell.childNodes:
                    if ann.qname == (OFFICENS, "annotation"):
                        paras = [teletype.extractText(p) for p in ann.childNodes if p.qname == (TEXTNS, "p")]
                        out.append([name, column_name(col) + str(row), "\n".join(paras)])
                col += int(cell.getAttrNS(TABLENS, "number-columns-repeated") or 1)
            row += repeat
    return out


print(json.dumps({path: notes_of(path) for path in sys.argv[1:]}, ensure_ascii=False))
