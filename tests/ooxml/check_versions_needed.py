"""Checks a package's "version needed to extract": 2.0 in both headers of a deflated entry, 1.0
of a stored one, and the comments part deflated.

Usage: check_versions_needed.py PACKAGE
"""
import struct
import sys
import zipfile

data = open(sys.argv[1], 'rb').read()
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
for i in z.infolist():
    local = struct.unpack_from('<H', data, i.header_offset + 4)[0]
    want = 20 if i.compress_type == zipfile.ZIP_DEFLATED else 10
    assert (local, i.extract_version) == (want, want), (i.filename, local, i.extract_version)
assert z.getinfo('xl/comments/comment1.xml').compress_type == zipfile.ZIP_DEFLATED
