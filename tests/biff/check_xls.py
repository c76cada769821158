#!/usr/bin/python3
"""Independent check of an .xls written by Vellumark.

usage: check_xls.py SOURCE OUTPUT EXPECTED.json [--soffice]

EXPECTED.json maps "sheet!row,col" (0-based, as xlrd counts) to the expected note text, for the
notes that were changed; every other note must read as in SOURCE. With "runs" entries
("sheet!row,col" -> [[ich, font], ...]) the formatting runs are checked too.
Checks: xlrd reads both files; every note of OUTPUT is as expected; every stream and storage
other than Workbook is byte for byte the same (olefile), directory metadata (CLSID, state bits,
times) included; optionally LibreOffice converts OUTPUT to csv without complaint.
Prints the first difference and exits 1 on a mismatch.
"""
import fcntl
import json
import os
import subprocess
import sys
import tempfile

import olefile
import xlrd


def notes(path):
    """Notes read by xlrd from the Workbook stream that olefile extracted (xlrd's own container
    reader handles 512-byte sectors only); with 512-byte sectors xlrd also opens the file itself."""
    ole = olefile.OleFileIO(path)
    stream = ole.openstream("Workbook").read()
    small_sectors = ole.sectorsize == 512
    ole.close()
    if small_sectors:
        xlrd.open_workbook(path)
    book = xlrd.open_workbook(file_contents=stream)
    out = {}
    for sheet in book.sheets():
        for (r, c), n in sheet.cell_note_map.items():
            out[f"{sheet.name}!{r},{c}"] = (n.text, [list(x) for x in n.rich_text_runlist])
    return out


def streams(path):
    """Every stream and storage but Workbook: content and directory metadata, by path."""
    ole = olefile.OleFileIO(path)
    out = {}
    for parts in ole.listdir(streams=True, storages=True):
        entry = ole.direntries[ole._find(parts)]
        key = "/".join(parts)
        meta = (entry.entry_type, entry.clsid, entry.dwUserFlags, entry.createTime, entry.modifyTime)
        data = ole.openstream(parts).read() if entry.entry_type == olefile.STGTY_STREAM else None
        out[key] = (meta, data)
    root = ole.root
    out["<root>"] = ((root.clsid, root.dwUserFlags, root.createTime, root.modifyTime), None)
    ole.close()
    return out


def fail(msg):
    print(msg)
    sys.exit(1)


def main():
    source, output, expected_path = sys.argv[1:4]
    expected = json.load(open(expected_path, encoding="utf-8"))
    texts = expected.get("texts", {})
    runs = expected.get("runs", {})

    before = notes(source)
    after = notes(output)
    if set(before) != set(after):
        fail(f"notes differ in position: {sorted(set(before) ^ set(after))}")
    for key, (text, runlist) in after.items():
        want = texts.get(key, before[key][0])
        if text != want:
            i = next((k for k in range(min(len(text), len(want))) if text[k] != want[k]), min(len(text), len(want)))
            fail(f"{key}: note text differs at character {i}: {text[i:i + 30]!r} != {want[i:i + 30]!r}")
        if key in runs and runlist != runs[key]:
            fail(f"{key}: runs {runlist} != {runs[key]}")
        if key not in texts and runlist != before[key][1]:
            fail(f"{key}: runs of an unchanged note changed: {runlist} != {before[key][1]}")

    s_before = streams(source)
    s_after = streams(output)
    if set(s_before) != set(s_after):
        fail(f"streams differ: {sorted(set(s_before) ^ set(s_after))}")
    for name in s_before:
        if name == "Workbook":
            continue
        if s_before[name] != s_after[name]:
            fail(f"stream or storage {name!r} differs")

    if "--soffice" in sys.argv:
        # One LibreOffice at a time per profile: tests may run in parallel.
        lock = open("/tmp/lo-profile-biff-test.lock", "w")
        fcntl.flock(lock, fcntl.LOCK_EX)
        with tempfile.TemporaryDirectory() as tmp:
            r = subprocess.run(["soffice", "-env:UserInstallation=file:///tmp/lo-profile-biff-test", "--headless",
                                "--convert-to", "csv", "--outdir", tmp, output],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            base = os.path.splitext(os.path.basename(output))[0] + ".csv"
            if r.returncode != 0 or not os.path.exists(os.path.join(tmp, base)) or "Error" in r.stderr:
                fail(f"LibreOffice could not convert the output: {r.stdout} {r.stderr}")
    print("ok")


if __name__ == "__main__":
    main()
