#!/usr/bin/python3
"""Independent readers agree with the results of the unusual-file table: every note of a result
is its source's note with each "e" made "E" (or each "find" made "replace" where a case says so),
and nothing else moved.

check_unusual.py CASES.json NODE_MODULES
CASES.json: [{"source": ..., "result": ..., "password": ... or null, "find": ..., "replace": ...,
              "report": the run's JSON Lines report}, ...]
Protected workbooks go to tests/crypto/check_protected.py (officecrypto-tool decrypts, openpyxl and
LibreOffice read the notes with the password); .ods to python3-odf (tests/odf/read_notes.py);
.xlsb to SheetJS (tests/xlsb/read_notes.js); .xlsx to openpyxl; .xls to xlrd. In .ods results
python3-odf also finds the notes' markup as it was, but for the changed letters: the same elements
(the text:s of unchanged white space among them) with the same attributes. Prints one line per
problem; exit status 1 if any. The report names the very cells these readers find changed.
"""
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
# LibreOffice refuses a stream declared longer than its sector chain: it reads the file the
# fixture was patched from, which holds the same package.
LIBREOFFICE_SOURCE = {"long-package.xlsx": os.path.join(TESTS, "fixtures", "crypto", "agile.xlsx")}


def notes(kind, files, node_modules):
    if kind == ".xlsx":
        import openpyxl
        out = {}
        for f in files:
            wb = openpyxl.load_workbook(f)
            out[f] = {"%s!%s" % (ws.title, cell.coordinate): cell.comment.text
                      for ws in wb.worksheets for row in ws.iter_rows() for cell in row if cell.comment}
        return out
    if kind == ".xls":
        sys.path.insert(0, os.path.join(TESTS, "biff"))
        import check_xls
        return {f: {ref: text for ref, (text, _) in check_xls.notes(f).items()} for f in files}
    if kind == ".ods":
        out = subprocess.run(["/usr/bin/python3", os.path.join(TESTS, "odf", "read_notes.py"), *files],
                             check=True, capture_output=True, text=True).stdout
        return {f: {"%s!%s" % (sheet, cell): text for sheet, cell, text in found}
                for f, found in json.loads(out).items()}
    out = subprocess.run(["node", os.path.join(TESTS, "xlsb", "read_notes.js"), node_modules, *files],
                         check=True, capture_output=True, text=True).stdout
    return dict(zip(files, (json.loads(line) for line in out.splitlines())))


def ods_markup(path, find, replace):
    """Every annotation's paragraphs as nested (element, attributes, children) with find made
    replace in their character data."""
    from odf.opendocument import load
    from odf.namespaces import OFFICENS

    def tree(node):
        if node.nodeType == node.TEXT_NODE:
            return ("#text", str(node.data).replace(find, replace))
        attrs = sorted((str(k), str(v)) for k, v in node.attributes.items())
        return (node.qname, attrs, [tree(c) for c in node.childNodes])

    found = []

    def walk(node):
        for child in node.childNodes:
            if child.nodeType != child.ELEMENT_NODE:
                continue
            if child.qname == (OFFICENS, "annotation"):
                found.append([tree(c) for c in child.childNodes if c.nodeType == c.ELEMENT_NODE])
            else:
                walk(child)

    walk(load(path).spreadsheet)
    return found


def a1(ref):
    """ "Sheet!B2" as it is; "Sheet!1,1" (xlrd's 0-based row and column) as "Sheet!B2"."""
    sheet, cell = ref.rsplit("!", 1)
    if "," not in cell:
        return ref
    row, col = (int(n) for n in cell.split(","))
    letters = ""
    col += 1
    while col:
        col, r = divmod(col - 1, 26)
        letters = chr(65 + r) + letters
    return "%s!%s%d" % (sheet, letters, row + 1)


def reported(path):
    """The cells the report names changed, by workbook."""
    out = {}
    for line in open(path, encoding="utf-8"):
        item = json.loads(line)
        if item.get("type") == "comment":
            out.setdefault(item["workbook"], set()).add("%s!%s" % (item["sheet"], item["cell"]))
    return out


def main():
    cases = json.load(open(sys.argv[1]))
    node_modules = sys.argv[2]
    problems = []
    protected = [dict(c, replacements=[[c.get("find", "e"), c.get("replace", "E")]])
                 for c in cases if c.get("password")]
    for c in protected:
        if os.path.basename(c["source"]) in LIBREOFFICE_SOURCE:
            c["libreoffice_source"] = LIBREOFFICE_SOURCE[os.path.basename(c["source"])]
    if protected:
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump(protected, f)
        r = subprocess.run(["/usr/bin/python3", os.path.join(TESTS, "crypto", "check_protected.py"), f.name],
                           capture_output=True, text=True)
        os.unlink(f.name)
        if r.returncode != 0:
            problems.append(r.stdout + r.stderr)
    for kind in (".ods", ".xlsb", ".xlsx", ".xls"):
        mine = [c for c in cases if not c.get("password") and c["result"].endswith(kind)]
        if not mine:
            continue
        read = notes(kind, [c["source"] for c in mine] + [c["result"] for c in mine], node_modules)
        for c in mine:
            before, after = read[c["source"]], read[c["result"]]
            want = {ref: text.replace(c.get("find", "e"), c.get("replace", "E")) for ref, text in before.items()}
            if not before or after != want:
                problems.append("%s: notes %r, expected %r" % (c["result"], after, want))
            if c.get("report"):
                changed = {a1(ref) for ref, text in before.items() if want[ref] != text}
                named = reported(c["report"]).get(c["source"], set())
                if named != changed:
                    problems.append("%s: the report names %r, the reader finds %r changed"
                                    % (c["result"], sorted(named), sorted(changed)))
            elif kind == ".ods":
                find, replace = c.get("find", "e"), c.get("replace", "E")
                source, result = ods_markup(c["source"], find, replace), ods_markup(c["result"], "", "")
                for was, now in zip(source, result):
                    if was != now:
                        problems.append("%s: a note's markup moved: %r, expected %r" % (c["result"], now, was))
    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
