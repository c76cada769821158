#!/usr/bin/python3
"""Opens workbooks with LibreOffice (python3-uno) and prints each note as
"FILE<TAB>A1<TAB>height in 1/100 mm<TAB>width in 1/100 mm<TAB>text with \\n escaped", one a line.
usage: check_boxes_lo.py FILE..."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "noteboxes"))
from lo_session import LibreOffice  # noqa: E402


def a1(col, row):
    letters = ""
    col += 1
    while col:
        col, r = divmod(col - 1, 26)
        letters = chr(65 + r) + letters
    return "%s%d" % (letters, row + 1)


with LibreOffice() as lo:
    for path in sys.argv[1:]:
        doc = lo.load(path)
        for s in range(doc.Sheets.Count):
            notes = doc.Sheets.getByIndex(s).Annotations
            for i in range(notes.Count):
                note = notes.getByIndex(i)
                size = note.AnnotationShape.Size
                pos = note.Position
                print("%s\t%s\t%d\t%d\t%s" % (os.path.basename(path), a1(pos.Column, pos.Row), size.Height,
                                              size.Width, note.String.replace("\n", "\\n")))
        doc.close(True)
