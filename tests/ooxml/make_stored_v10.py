"""Copies a package with every entry stored (not deflated) and "version needed to extract" 1.0
in both headers of each entry.

Usage: make_stored_v10.py SOURCE TARGET
"""
import struct
import sys
import zipfile

src, dst = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, 'w', zipfile.ZIP_STORED) as zout:
    for i in zin.infolist():
        zout.writestr(i.filename, zin.read(i.filename))
data = bytearray(open(dst, 'rb').read())
z = zipfile.ZipFile(dst)
at = data.rfind(b'PK\x05\x06')
cd = struct.unpack_from('<I', data, at + 16)[0]
for i in z.infolist():
    struct.pack_into('<H', data, i.header_offset + 4, 10)
    struct.pack_into('<H', data, cd + 6, 10)
    cd += 46 + len(i.filename.encode()) + len(i.extra) + len(i.comment)
open(dst, 'wb').write(data)
