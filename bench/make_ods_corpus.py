#!/usr/bin/python3
"""Writes a benchmark corpus of OpenDocument spreadsheets, laid out as LibreOffice lays out its own
(styled spans in the notes, text:s for runs of spaces, repeated empty cells and rows).

Usage: make_ods_corpus.py OUT_DIR

  OUT_DIR/ods-small/  200 workbooks, 3 sheets of 20 rows, a note every 7th cell
  OUT_DIR/ods-large/  one workbook with 20,000 notes among 400,000 filled cells (content.xml of
                      48 MiB, 2.3 MB zipped)
  OUT_DIR/ods-flat/   the same as a flat .fods
The notes hold "e" (the default find text of run_bench.py) so nearly every one changes.
"""
import os
import sys
import zipfile

NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
      'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
      'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
      'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
      'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" '
      'xmlns:dc="http://purl.org/dc/elements/1.1/" '
      'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
      'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"')
MIME = "application/vnd.oasis.opendocument.spreadsheet"
STYLES = ('<office:automatic-styles><style:style style:name="T1" style:family="text">'
          '<style:text-properties fo:font-weight="bold"/></style:style></office:automatic-styles>')


def note(n):
    return ('<office:annotation draw:style-name="gr1" svg:width="1.1in" svg:height="0.4in">'
            '<dc:creator>Reviewer</dc:creator><dc:date>2024-05-06T07:08:09</dc:date>'
            f'<text:p><text:span text:style-name="T1">Reviewer:</text:span> note {n} here,<text:s text:c="2"/>'
            'please check the entries</text:p><text:p>second line of the note</text:p></office:annotation>')


def sheet(name, rows, columns, every, start):
    out = [f'<table:table table:name="{name}"><table:table-column table:number-columns-repeated="{columns + 1}"/>']
    n = start
    for r in range(rows):
        out.append("<table:table-row>")
        for c in range(columns):
            k = r * columns + c
            out.append(f'<table:table-cell office:value-type="float" office:value="{k}"><text:p>{k}</text:p>')
            if k % every == 0:
                out.append(note(n))
                n += 1
            out.append("</table:table-cell>")
        out.append('<table:table-cell table:number-columns-repeated="1000"/></table:table-row>')
    out.append('<table:table-row table:number-rows-repeated="1048000"><table:table-cell '
               'table:number-columns-repeated="1024"/></table:table-row></table:table>')
    return "".join(out), n


def body(sheets):
    return f"<office:body><office:spreadsheet>{''.join(sheets)}</office:spreadsheet></office:body>"


def write_ods(path, sheets):
    content = (f'<?xml version="1.0" encoding="UTF-8"?>\n<office:document-content {NS} office:version="1.3">'
               f"{STYLES}{body(sheets)}</office:document-content>")
    manifest = ('<?xml version="1.0" encoding="UTF-8"?>\n<manifest:manifest '
                'xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.3">'
                f'<manifest:file-entry manifest:full-path="/" manifest:media-type="{MIME}"/>'
                '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
                '</manifest:manifest>')
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), MIME, compress_type=zipfile.ZIP_STORED)
        z.writestr("content.xml", content, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("META-INF/manifest.xml", manifest, compress_type=zipfile.ZIP_DEFLATED)
    return len(content)


def write_fods(path, sheets):
    with open(path, "w", encoding="utf-8") as f:
        f.write(f'<?xml version="1.0" encoding="UTF-8"?>\n<office:document {NS} office:version="1.3" '
                f'office:mimetype="{MIME}">{STYLES}{body(sheets)}</office:document>')


def main():
    out = sys.argv[1]
    small = os.path.join(out, "ods-small")
    large = os.path.join(out, "ods-large")
    flat = os.path.join(out, "ods-flat")
    for d in (small, large, flat):
        os.makedirs(d, exist_ok=True)
    for i in range(200):
        sheets, n = [], 0
        for s in range(3):
            text, n = sheet(f"Sheet{s + 1}", 20, 10, 7, n)
            sheets.append(text)
        write_ods(os.path.join(small, f"book{i:03}.ods"), sheets)
    text, n = sheet("Data", 4000, 100, 20, 0)
    size = write_ods(os.path.join(large, "big.ods"), [text])
    write_fods(os.path.join(flat, "big.fods"), [text])
    print(f"{small}: 200 workbooks; {large}: {n} notes, content.xml {size / 2**20:.1f} MiB")


if __name__ == "__main__":
    main()
