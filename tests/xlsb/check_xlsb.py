#!/usr/bin/python3
"""Independent checks of .xlsb workbooks written by Vellumark.

usage: check_xlsb.py CASES.json NODE_MODULES [--soffice]

CASES.json is a list of {"source", "output", "changed": [part names], "expected": {"Sheet!A1": text}}.
For each case: every zip entry other than the changed parts has the source's raw bytes (local
header, compressed data, and the same order); SheetJS (npm xlsx) reads the output's notes as
expected and every other note as in the source. With --soffice, LibreOffice converts every
source and output to .xlsx in one start and openpyxl reads the notes there, checked the same way.
Prints the first difference and exits 1 on a mismatch; prints "ok" otherwise.
"""
import fcntl
import json
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

import openpyxl

HERE = os.path.dirname(os.path.abspath(__file__))


def fail(msg):
    print(msg)
    sys.exit(1)


def raw_entries(path):
    data = open(path, "rb").read()
    with zipfile.ZipFile(path) as z:
        out = []
        for info in z.infolist():
            at = info.header_offset
            name_len = int.from_bytes(data[at + 26:at + 28], "little")
            extra_len = int.from_bytes(data[at + 28:at + 30], "little")
            end = at + 30 + name_len + extra_len + info.compress_size
            out.append((info.filename, data[at:end]))
        return out


def sheetjs_notes(node_modules, paths):
    r = subprocess.run(["node", os.path.join(HERE, "read_notes.js"), node_modules] + paths,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        fail("SheetJS could not read: " + r.stderr)
    return [json.loads(line) for line in r.stdout.splitlines()]


def libreoffice_notes(paths):
    # One LibreOffice at a time per profile: tests may run in parallel.
    lock = open("/tmp/lo-profile-xlsb-test.lock", "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    with tempfile.TemporaryDirectory() as tmp:
        copies = []
        for k, p in enumerate(paths):
            copies.append(os.path.join(tmp, f"case{k}.xlsb"))
            shutil.copyfile(p, copies[-1])
        r = subprocess.run(["soffice", "-env:UserInstallation=file:///tmp/lo-profile-xlsb-test", "--headless",
                            "--convert-to", "xlsx", "--outdir", os.path.join(tmp, "x")] + copies,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        result = []
        for k, p in enumerate(paths):
            x = os.path.join(tmp, "x", f"case{k}.xlsx")
            if not os.path.exists(x):
                fail(f"LibreOffice could not convert {p}: {r.stdout} {r.stderr}")
            notes = {}
            for ws in openpyxl.load_workbook(x):
                for row in ws.iter_rows():
                    for c in row:
                        if c.comment:
                            notes[f"{ws.title}!{c.coordinate}"] = c.comment.text
            result.append(notes)
        return result


def main():
    cases = json.load(open(sys.argv[1], encoding="utf-8"))
    node_modules = sys.argv[2]
    for case in cases:
        before = raw_entries(case["source"])
        after = raw_entries(case["output"])
        if [n for n, _ in before] != [n for n, _ in after]:
            fail(f"{case['output']}: the entries differ in names or order")
        for (name, a), (_, b) in zip(before, after):
            if name not in case["changed"] and a != b:
                fail(f"{case['output']}: entry {name} differs from the source")
            if name in case["changed"] and a == b:
                fail(f"{case['output']}: entry {name} was expected to change")
    # Each reader sees every note of the output as in the source, except those expected to change;
    # a note a reader does not see in the source (SheetJS finds comments parts by their name
    # only) is left to the other reader, but each expected note must be seen by one.
    readers = {"SheetJS": lambda paths: sheetjs_notes(node_modules, paths)}
    if "--soffice" in sys.argv:
        readers["LibreOffice"] = libreoffice_notes
    seen_by_one = [set() for _ in cases]
    for reader, read in readers.items():
        both = read([c["source"] for c in cases] + [c["output"] for c in cases])
        for k, case in enumerate(cases):
            before, after = both[k], both[len(cases) + k]
            want = dict(before)
            for key, text in case["expected"].items():
                if key in before:
                    want[key] = text
                    seen_by_one[k].add(key)
            for key in sorted(set(want) | set(after)):
                if want.get(key) != after.get(key):
                    fail(f"{case['output']}: {reader} reads {key} as {after.get(key)!r}, expected {want.get(key)!r}")
    for case, seen in zip(cases, seen_by_one):
        missing = set(case["expected"]) - seen
        if missing:
            fail(f"{case['output']}: no reader sees {sorted(missing)}")
    print("ok")


if __name__ == "__main__":
    main()
