#!/usr/bin/python3
"""Checks protected results with two independent readers.

check_protected.py CASES.json
CASES.json: [{"source": ..., "result": ..., "password": ..., "replacements": [[find, replace], ...]}, ...]
A case with "libreoffice": false is left to officecrypto-tool (LibreOffice cannot open 40-bit RC4
CryptoAPI workbooks); one with "libreoffice_source" has LibreOffice read that file in place of a
source it refuses. A case with "properties": {"title": ..., "author": ...} has its document
properties enciphered in an "encryption" stream (RC4 CryptoAPI); neither reader deciphers that
stream, so this script does (SHA-1 and RC4 of its own) with the password and the result's salt.

officecrypto-tool (npm) decrypts source and result: for packages every entry but the comments
parts must be byte-identical, for legacy workbooks every stream but Workbook; the comment texts
(openpyxl for packages) must be the source's with each find replaced in turn. LibreOffice, started once for
all cases, opens each result with the password, shows the same comment texts, and refuses a
wrong password. Prints one line per problem; exit status 1 when there is any.
"""
import json
import os
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures", "crypto")
NODE_MODULES = os.path.join(HERE, "..", "tools", "node_modules")

problems = []


def expected(case, text):
    for find, replace in case["replacements"]:
        text = text.replace(find, replace)
    return text


def decrypt(path, password, out):
    env = dict(os.environ, NODE_PATH=NODE_MODULES)
    r = subprocess.run(["node", os.path.join(FIXTURES, "decrypt.js"), path, out, password], env=env,
                       capture_output=True, text=True)
    if r.returncode != 0:
        problems.append("%s: officecrypto-tool could not decrypt it: %s" % (path, r.stderr.strip()))
        return False
    return True


def openpyxl_comments(path):
    import openpyxl
    wb = openpyxl.load_workbook(path)
    found = {}
    for ws in wb.worksheets:
        for row in ws.iter_rows():
            for cell in row:
                if cell.comment is not None:
                    found["%s!%s" % (ws.title, cell.coordinate)] = cell.comment.text
    return found


def compare_packages(case, src, res):
    a, b = zipfile.ZipFile(src), zipfile.ZipFile(res)
    if a.namelist() != b.namelist():
        problems.append("%s: the decrypted package's entries differ" % case["result"])
        return
    for name in a.namelist():
        if a.read(name) != b.read(name) and "comments" not in name.lower():
            problems.append("%s: %s changed" % (case["result"], name))
    before, after = openpyxl_comments(src), openpyxl_comments(res)
    for ref, text in before.items():
        want = expected(case, text)
        if after.get(ref) != want:
            problems.append("%s: openpyxl: %s is %r, expected %r" % (case["result"], ref, after.get(ref), want))


def compare_compound(case, src, res):
    import olefile
    a, b = olefile.OleFileIO(src), olefile.OleFileIO(res)
    names = sorted("/".join(p) for p in a.listdir())
    if names != sorted("/".join(p) for p in b.listdir()):
        problems.append("%s: the decrypted file's streams differ" % case["result"])
        return
    for name in names:
        if name != "Workbook" and a.openstream(name).read() != b.openstream(name).read():
            problems.append("%s: stream %s changed" % (case["result"], name))


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 255
        s[i], s[j] = s[j], s[i]
    out = bytearray()
    i = j = 0
    for b in data:
        i = (i + 1) & 255
        j = (j + s[i]) & 255
        s[i], s[j] = s[j], s[i]
        out.append(b ^ s[(s[i] + s[j]) & 255])
    return bytes(out)


def encrypted_properties(path, password):
    """Title and author from the "encryption" stream of an RC4 CryptoAPI .xls, or a problem text."""
    import hashlib
    import olefile
    import struct
    ole = olefile.OleFileIO(path)
    if not ole.exists("encryption"):
        return "no encryption stream"
    if ole.exists("\x05SummaryInformation"):
        return "a summary information stream in the clear"
    wb = ole.openstream("Workbook").read()
    fp = 4 + struct.unpack_from("<H", wb, 2)[0] + 4  # the FilePass record's data
    header_size = struct.unpack_from("<I", wb, fp + 10)[0]
    key_bits = struct.unpack_from("<I", wb, fp + 14 + 16)[0] or 40
    salt = wb[fp + 14 + header_size + 4:fp + 14 + header_size + 20]
    h0 = hashlib.sha1(salt + password.encode("utf-16-le")).digest()

    def block_key(block):
        k = hashlib.sha1(h0 + struct.pack("<I", block)).digest()[:key_bits // 8]
        return k + bytes(11) if key_bits == 40 else k

    data = ole.openstream("encryption").read()
    table_at = struct.unpack_from("<I", data, 0)[0]
    table = rc4(block_key(0), data[table_at:])
    streams, at = {}, 4
    for _ in range(struct.unpack_from("<I", table, 0)[0]):
        offset, size, block, name_size = struct.unpack_from("<IIHB", table, at)
        name = table[at + 16:at + 16 + 2 * name_size].decode("utf-16-le")
        streams[name] = rc4(block_key(block), data[offset:offset + size])
        at += 16 + 2 * name_size + 2
    summary = streams.get("\x05SummaryInformation")
    if summary is None or summary[:2] != b"\xfe\xff":
        return "no readable summary information in it"
    section = struct.unpack_from("<I", summary, 44)[0]
    found = {}
    for k in range(struct.unpack_from("<I", summary, section + 4)[0]):
        pid, offset = struct.unpack_from("<II", summary, section + 8 + 8 * k)
        kind, length = struct.unpack_from("<II", summary, section + offset)
        if kind == 0x1E and pid in (2, 4):
            text = summary[section + offset + 8:section + offset + 8 + length].rstrip(b"\0").decode("cp1252")
            found["title" if pid == 2 else "author"] = text
    return found


def lo_session():
    import uno
    profile = tempfile.mkdtemp(prefix="lo-crypto-check-")
    pipe = "vellumark_crypto_check_%d" % os.getpid()
    office = subprocess.Popen(["soffice", "--headless", "--invisible", "--norestore",
                               "-env:UserInstallation=file://" + profile,
                               "--accept=pipe,name=%s;urp;" % pipe],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    for _ in range(1200):
        try:
            ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
            return office, ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
        except Exception:
            time.sleep(0.1)
    office.kill()
    raise RuntimeError("LibreOffice did not start")


def lo_comments(desktop, path, password):
    import uno
    from com.sun.star.beans import PropertyValue

    def prop(name, value):
        p = PropertyValue()
        p.Name, p.Value = name, value
        return p

    try:
        doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(path)), "_blank", 0,
                                           (prop("Hidden", True), prop("Password", password)))
    except Exception:
        return None
    if doc is None:
        return None
    found = {}
    sheets = doc.getSheets()
    for i in range(sheets.getCount()):
        sheet = sheets.getByIndex(i)
        # The cells too: a record deciphered wrong shows there.
        cursor = sheet.createCursor()
        cursor.gotoEndOfUsedArea(False)
        end = cursor.getRangeAddress()
        cells = sheet.getCellRangeByPosition(0, 0, end.EndColumn, end.EndRow).getDataArray()
        found["%s!cells" % sheet.getName()] = repr(cells)
        notes = sheet.getAnnotations()
        for k in range(notes.getCount()):
            n = notes.getByIndex(k)
            pos = n.getPosition()
            found["%s!%d,%d" % (sheet.getName(), pos.Row, pos.Column)] = n.getString()
    doc.close(True)
    return found


def main():
    cases = json.load(open(sys.argv[1], encoding="utf-8"))
    with tempfile.TemporaryDirectory() as tmp:
        for i, case in enumerate(cases):
            ext = os.path.splitext(case["result"])[1]
            src, res = os.path.join(tmp, "src%d%s" % (i, ext)), os.path.join(tmp, "res%d%s" % (i, ext))
            if decrypt(case["source"], case["password"], src) and decrypt(case["result"], case["password"], res):
                if zipfile.is_zipfile(src):
                    compare_packages(case, src, res)
                else:
                    compare_compound(case, src, res)
            if "properties" in case:
                for path in (case["source"], case["result"]):
                    try:
                        found = encrypted_properties(path, case["password"])
                    except Exception as e:  # a table deciphered wrong
                        found = "unreadable: %s" % e
                    if found != case["properties"]:
                        problems.append("%s: encrypted document properties: %r, expected %r"
                                        % (path, found, case["properties"]))
    office, desktop = lo_session()
    try:
        for case in cases:
            if not case.get("libreoffice", True):
                continue
            before = lo_comments(desktop, case.get("libreoffice_source", case["source"]), case["password"])
            after = lo_comments(desktop, case["result"], case["password"])
            if before is None or after is None:
                problems.append("%s: LibreOffice could not open it with the password" % case["result"])
                continue
            for ref, text in before.items():
                want = text if ref.endswith("!cells") else expected(case, text)
                if after.get(ref) != want:
                    problems.append("%s: LibreOffice: %s is %r, expected %r" % (case["result"], ref, after.get(ref), want))
            # Excel's default password opens without asking, so no password is a wrong one.
            if case["password"] != "VelvetSweatshop" and \
                    lo_comments(desktop, case["result"], case["password"] + "-wrong") is not None:
                problems.append("%s: LibreOffice opened it with a wrong password" % case["result"])
    finally:
        try:
            desktop.terminate()
        except Exception:
            pass
        try:
            office.wait(timeout=30)
        except subprocess.TimeoutExpired:
            office.kill()
    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
