#!/usr/bin/python3
"""Checks protected results with two independent readers.

check_protected.py CASES.json
CASES.json: [{"source": ..., "result": ..., "password": ..., "replacements": [[find, replace], ...]}, ...]
A case with "libreoffice": false is left to officecrypto-tool (LibreOffice cannot open 40-bit RC4
CryptoAPI workbooks).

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
    office, desktop = lo_session()
    try:
        for case in cases:
            if not case.get("libreoffice", True):
                continue
            before = lo_comments(desktop, case["source"], case["password"])
            after = lo_comments(desktop, case["result"], case["password"])
            if before is None or after is None:
                problems.append("%s: LibreOffice could not open it with the password" % case["result"])
                continue
            for ref, text in before.items():
                want = text if ref.endswith("!cells") else expected(case, text)
                if after.get(ref) != want:
                    problems.append("%s: LibreOffice: %s is %r, expected %r" % (case["result"], ref, after.get(ref), want))
            if lo_comments(desktop, case["result"], case["password"] + "-wrong") is not None:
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
