"""Checks the rewritten 70,000-entry archive: every entry there, the changed one changed.

Usage: check_many_entries.py ARCHIVE
"""
import sys
import zipfile

z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
names = z.namelist()
assert len(names) == 70000, len(names)
assert z.read('e/69999.txt') == b'changed'
assert z.read('e/12345.txt') == b'12345'
