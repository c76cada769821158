"""Writes a zip archive of 70,000 small stored entries: more than the classic end record counts.

Usage: make_many_entries.py TARGET
"""
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:
    for i in range(70000):
        z.writestr('e/%d.txt' % i, str(i))
