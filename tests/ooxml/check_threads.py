#!/usr/bin/python3
"""Checks a replacement run on threads.xlsx with independent readers (zipfile, ElementTree).

usage: check_threads.py SOURCE RESULT FIND REPLACE [CELL-LEFT-ALONE]...

- every thread text is the source text with FIND replaced by REPLACE (exact case, left to right);
- every mention that no replaced occurrence overlaps is kept with its length and still covers
  the same words (indexes in UTF-16 code units); every overlapped one is gone;
- each placeholder note reads as the saving program would write it for the new texts (its
  notice, labels and line ends kept), except the placeholders of the cells named, which stay
  byte for byte; a thread without a placeholder still has none;
- outside the <t> contents of the comments part, and outside <text> contents and mention
  elements of the threaded part, every byte is as it was.
Prints every problem and exits 1 when there is one.
"""
import os
import re
import sys
import xml.etree.ElementTree as ET
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "threads"))
import make_threads  # noqa: E402

TC = "{http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments}"
MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
COMMENTS = "xl/comments/comment1.xml"
THREADS = "xl/threadedComments/threadedComment1.xml"


def utf16(s):
    return s.encode("utf-16-le")


def words(text, start, length):
    return utf16(text)[2 * start:2 * (start + length)].decode("utf-16-le")


def occurrences(text, find):
    """UTF-16 ranges of the occurrences substitution replaces."""
    out, at = [], text.find(find)
    while at >= 0:
        begin = len(utf16(text[:at])) // 2
        out.append((begin, begin + len(utf16(find)) // 2))
        at = text.find(find, at + len(find))
    return out


def xstring(text):
    """The _xHHHH_ escapes of the format decoded."""
    return re.sub(r"_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m.group(1), 16)), text)


def note_text(comment):
    return xstring("".join(t.text or "" for t in comment.iter(MAIN + "t")))


def main(argv):
    source, result, find, replace = argv[:4]
    left_alone = set(argv[4:])
    problems = []
    with zipfile.ZipFile(source) as z:
        old_c, old_t = z.read(COMMENTS), z.read(THREADS)
    with zipfile.ZipFile(result) as z:
        new_c, new_t = z.read(COMMENTS), z.read(THREADS)

    old_threads = {c.get("id"): c for c in ET.fromstring(old_t)}
    new_threads = {c.get("id"): c for c in ET.fromstring(new_t)}
    texts_by_cell = {}
    for cid, old in old_threads.items():
        new = new_threads[cid]
        ot, nt = (xstring(c.find(TC + "text").text or "") for c in (old, new))
        if nt != ot.replace(find, replace):
            problems.append(f"thread {cid}: text {nt!r}, expected {ot.replace(find, replace)!r}")
        texts_by_cell.setdefault(old.get("ref"), []).append(nt)
        hits = occurrences(ot, find)
        new_mentions = {m.get("mentionId"): m for m in new.iter(TC + "mention")}
        for m in old.iter(TC + "mention"):
            start, length = int(m.get("startIndex")), int(m.get("length"))
            overlapped = any(b < start + length and e > start for b, e in hits)
            got = new_mentions.get(m.get("mentionId"))
            if overlapped:
                if got is not None:
                    problems.append(f"thread {cid}: mention {m.get('mentionId')} kept over replaced words")
                continue
            if got is None:
                problems.append(f"thread {cid}: mention {m.get('mentionId')} lost")
                continue
            if int(got.get("length")) != length:
                problems.append(f"thread {cid}: mention length changed")
            before, after = words(ot, start, length), words(nt, int(got.get("startIndex")), length)
            if before != after:
                problems.append(f"thread {cid}: mention covers {after!r}, was {before!r}")

    # The placeholders, read back.
    old_notes = {c.get("ref"): c for c in ET.fromstring(old_c).iter(MAIN + "comment")}
    new_notes = {c.get("ref"): c for c in ET.fromstring(new_c).iter(MAIN + "comment")}
    for cell, texts, _, lang, line_end, edited in make_threads.THREADS:
        if cell not in old_notes:  # a thread without a placeholder gets none
            if cell in new_notes:
                problems.append(f"placeholder {cell}: made where there was none")
            continue
        got = note_text(new_notes[cell])
        if cell in left_alone or edited:
            want = note_text(old_notes[cell])
        else:
            decoded_end = "\r\n" if line_end == "&#13;&#10;" else "\n"
            want = make_threads.placeholder_text(texts_by_cell[cell], lang, decoded_end)
        if got != want:
            problems.append(f"placeholder {cell}: {got!r}\n  expected {want!r}")

    # Bytes outside what may change.
    def outside_t(xml):
        return re.sub(rb"(<t\b[^>]*>).*?(</t>)", rb"\1\2", xml, flags=re.S)

    def outside_text(xml):
        xml = re.sub(rb"<mention\b[^>]*/>", b"", xml)
        return re.sub(rb"(<text>).*?(</text>)", rb"\1\2", xml, flags=re.S)

    if outside_t(old_c) != outside_t(new_c):
        problems.append("comments part: bytes outside <t> contents differ")
    if outside_text(old_t) != outside_text(new_t):
        problems.append("threaded part: bytes outside <text> contents and mentions differ")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
