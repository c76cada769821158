#!/usr/bin/python3
"""Independent check of a vellumark-cli JSON Lines report against the workbooks themselves.

usage: check_report.py REPORT

Reads REPORT with Python's json module and the source and result workbooks with openpyxl (.xlsx
family) or xlrd (.xls). Checks:
- every line is one JSON object with a known "type";
- each comment record's "before" is the source's note at that sheet and cell; when the workbook
  was saved, its "after" is the result's note there;
- each workbook record lists exactly the notes that differ between source and result (saved),
  "changed" is that number, "unchanged" results read like their source, and failed workbooks
  carry errors; a result said to be written exists;
- the closing summary counts the workbook records.
Prints "ok" and exits 0, or prints the first difference and exits 1.
"""
import collections
import json
import os
import sys


def notes(path):
    """{(sheet, cell): text} of every note, read independently of Vellumark."""
    if path.lower().endswith((".xls", ".xlt")):
        import xlrd
        book = xlrd.open_workbook(path)
        out = {}
        for sheet in book.sheets():
            for (r, c), n in sheet.cell_note_map.items():
                out[(sheet.name, xlrd.cellname(r, c))] = n.text
        return out
    from openpyxl import load_workbook
    wb = load_workbook(path)
    out = {}
    for ws in wb.worksheets:
        for row in ws.iter_rows():
            for cell in row:
                if cell.comment is not None:
                    out[(ws.title, cell.coordinate)] = cell.comment.text
    return out


def fail(message):
    print(message)
    sys.exit(1)


def main():
    comments = collections.defaultdict(dict)
    workbooks = []
    summary = None
    with open(sys.argv[1], encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            record = json.loads(line)
            kind = record.get("type")
            if summary is not None:
                fail(f"line {number}: a record after the summary")
            if kind == "comment":
                key = (record["sheet"], record["cell"])
                if key in comments[record["workbook"]]:
                    fail(f"line {number}: {key} reported twice")
                comments[record["workbook"]][key] = (record["before"], record["after"])
            elif kind == "workbook":
                workbooks.append(record)
            elif kind == "summary":
                summary = record
            else:
                fail(f"line {number}: unknown type {kind!r}")
    if summary is None:
        fail("no summary")

    counts = collections.Counter(w["status"] for w in workbooks)
    expected = {"workbooks": len(workbooks), "saved": counts["saved"], "unchanged": counts["unchanged"],
                "failed": counts["failed"], "passed_over": counts["passed-over"],
                "comments_changed": sum(w["changed"] for w in workbooks)}
    for key, value in expected.items():
        if summary[key] != value:
            fail(f"summary {key}: {summary[key]} where the records give {value}")

    for w in workbooks:
        path, changes = w["path"], comments.pop(w["path"], {})
        if w["changed"] != len(changes):
            fail(f"{path}: changed {w['changed']} but {len(changes)} comment records")
        if not w["dry_run"] and w["written"] and not os.path.exists(w["target"]):
            fail(f"{path}: written, but there is no {w['target']}")
        if w["status"] == "failed":
            if not w["errors"]:
                fail(f"{path}: failed without errors")
            continue
        if w["errors"]:
            fail(f"{path}: errors but status {w['status']}")
        source = notes(path)
        for key, (before, _) in changes.items():
            if source.get(key) != before:
                fail(f"{path} {key}: before {before!r}, the source has {source.get(key)!r}")
        if w["dry_run"] or w["status"] == "passed-over":
            continue
        result = notes(w["target"])
        differ = {k for k in set(source) | set(result) if source.get(k) != result.get(k)}
        if differ != set(changes):
            fail(f"{path}: notes that differ {sorted(differ)}, reported {sorted(changes)}")
        for key, (_, after) in changes.items():
            if result.get(key) != after:
                fail(f"{path} {key}: after {after!r}, the result has {result.get(key)!r}")
        if (w["status"] == "unchanged") != (not changes):
            fail(f"{path}: status {w['status']} with {len(changes)} changes")
    if comments:
        fail(f"comment records without a workbook record: {sorted(comments)}")
    print("ok")


if __name__ == "__main__":
    main()
