#!/usr/bin/python3
"""Checks a rewritten workbook with independent readers (openpyxl and zipfile).

usage: check_result.py SOURCE RESULT [--changed PART]... [--expect SHEET!CELL=TEXT]...

Every zip entry of SOURCE that is not a changed part must be in RESULT, in the same order,
with the same name, method, CRC and raw compressed bytes. Every expected comment text must be
what openpyxl reads. Prints the first difference and exits 1 on a mismatch.
"""
import struct
import sys
import zipfile

import openpyxl


def raw_entry(path, info):
    with open(path, "rb") as f:
        f.seek(info.header_offset)
        header = f.read(30)
        name_len, extra_len = struct.unpack("<HH", header[26:30])
        f.seek(info.header_offset + 30 + name_len + extra_len)
        return f.read(info.compress_size)


def main(argv):
    source, result = argv[0], argv[1]
    changed, expect = set(), []
    i = 2
    while i < len(argv):
        if argv[i] == "--changed":
            changed.add(argv[i + 1])
        elif argv[i] == "--expect":
            cell, _, text = argv[i + 1].partition("=")
            expect.append((cell, text))
        else:
            raise SystemExit("unknown argument " + argv[i])
        i += 2

    problems = []
    with zipfile.ZipFile(source) as zs, zipfile.ZipFile(result) as zr:
        bad = zr.testzip()
        if bad is not None:
            problems.append(f"{bad}: CRC error in the result")
        src_infos, res_infos = zs.infolist(), zr.infolist()
        if [i.filename for i in src_infos] != [i.filename for i in res_infos]:
            problems.append("entry names or order differ")
        if zs.comment != zr.comment:
            problems.append("archive comment differs")
        for si, ri in zip(src_infos, res_infos):
            if si.filename in changed:
                continue
            if (si.compress_type, si.CRC, si.file_size) != (ri.compress_type, ri.CRC, ri.file_size):
                problems.append(f"{si.filename}: method, CRC or size differs")
            elif raw_entry(source, si) != raw_entry(result, ri):
                problems.append(f"{si.filename}: compressed bytes differ")
        for name in changed:
            if zs.read(name) == zr.read(name):
                problems.append(f"{name}: expected a change, found none")

    wb = openpyxl.load_workbook(result) if expect else None
    for cell, text in expect:
        sheet, _, ref = cell.rpartition("!")
        comment = wb[sheet][ref].comment
        got = comment.text if comment is not None else None
        if got != text:
            problems.append(f"{cell}: expected {text!r}, openpyxl reads {got!r}")

    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
