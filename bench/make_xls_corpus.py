#!/usr/bin/python3
"""Turns a benchmark corpus of .xlsx workbooks into the same corpus as legacy .xls workbooks, with
LibreOffice headless, so the binary reader and writer can be measured on the same content.

Usage: make_xls_corpus.py CORPUS_DIR OUT_DIR

Every .xlsx under CORPUS_DIR (any depth) becomes OUT_DIR/<same relative folder>/<name>.xls. Files
of one folder are converted in one LibreOffice call. LibreOffice uses a private profile, so it
does not clash with a desktop LibreOffice or other conversions. Converting the workbook with 20,000
comments takes minutes; the small ones a fraction of a second each.
"""
import argparse
import os
import subprocess
import sys

PROFILE = "file:///tmp/lo-profile-xls-corpus"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("corpus")
    parser.add_argument("out")
    args = parser.parse_args()

    by_folder = {}
    for root, _dirs, files in os.walk(args.corpus):
        for name in sorted(files):
            if name.lower().endswith(".xlsx") and not name.startswith("~$"):
                rel = os.path.relpath(root, args.corpus)
                by_folder.setdefault(rel, []).append(os.path.join(root, name))

    failed = 0
    for rel, files in sorted(by_folder.items()):
        outdir = os.path.normpath(os.path.join(args.out, rel))
        os.makedirs(outdir, exist_ok=True)
        cmd = ["soffice", "-env:UserInstallation=" + PROFILE, "--headless", "--convert-to", "xls",
               "--outdir", outdir] + files
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for f in files:
            target = os.path.join(outdir, os.path.splitext(os.path.basename(f))[0] + ".xls")
            if not os.path.exists(target):
                print(f"not converted: {f}", file=sys.stderr)
                failed += 1
        print(f"{rel}: {len(files)} workbooks")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
