#!/usr/bin/python3
"""Makes the files that ship beside the program: data/Samples/*, data/HAND-M.CUR, data/drag.ico.

Run with Debian's interpreter (it has python3-openpyxl):

    /usr/bin/python3 scripts/make_data_files.py

The .xlsx sample is written by openpyxl; the .xlsm and .xls samples are converted from a second
openpyxl workbook by LibreOffice (soffice --headless), so every sample comes from an independent
writer. The pointer files are drawn here from small character pictures and written byte by byte.
Comments are full of the letter "e": the sample button fills in the find text "e".
"""

import datetime
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import openpyxl
from openpyxl.comments import Comment

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "data")
SAMPLES = os.path.join(DATA, "Samples")
FIXED_TIME = datetime.datetime(2024, 5, 17, 9, 30, 0)


def note(text, author="Vellumark"):
    c = Comment(text, author)
    c.width = 260
    c.height = 110
    return c


def fixed_properties(wb):
    wb.properties.creator = "Vellumark"
    wb.properties.lastModifiedBy = "Vellumark"
    wb.properties.created = FIXED_TIME
    wb.properties.modified = FIXED_TIME


def budget_workbook():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Expenses"
    rows = [
        ("Item", "Quarter", "Expense"),
        ("Rent", "Q1", 4200),
        ("Electricity", "Q1", 310),
        ("Telephone", "Q2", 145),
        ("Stationery", "Q2", 88),
        ("Travel fees", "Q3", 960),
    ]
    for r in rows:
        ws.append(r)
    ws["A1"].comment = note("Every expense here needs a receipt before the end of the quarter.")
    ws["C2"].comment = note("Rent rose three percent; the lease renews every September.")
    ws["A3"].comment = note("Electricity: the meter reading was estimated, check the next statement.")
    ws["C6"].comment = note("Travel fees include the conference entrance fee and the hotel.")
    ws2 = wb.create_sheet("Revenue")
    ws2.append(("Customer", "Revenue"))
    ws2.append(("Greene Ltd", 12500))
    ws2.append(("Ellesmere Press", 7300))
    ws2["A2"].comment = note("Greene Ltd prefers an emailed invoice; never send paper.")
    ws2["B3"].comment = note("Revenue here excludes the December credit note.")
    fixed_properties(wb)
    return wb


def inventory_workbook():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Stock"
    ws.append(("Article", "Shelf", "Pieces"))
    ws.append(("Envelopes", "E1", 1200))
    ws.append(("Pencil sets", "E2", 85))
    ws.append(("Kettles", "E3", 12))
    ws["A2"].comment = note("Envelopes: reorder when fewer than three hundred remain.")
    ws["C4"].comment = note("Seven kettles were returned; see the delivery sheet.")
    ws["B3"].comment = note("Shelf E2 sits beside the entrance; keep the sets there.")
    fixed_properties(wb)
    return wb


def schedule_workbook():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Schedule"
    ws.append(("Week", "Event", "Venue"))
    ws.append((1, "Team meeting", "Greenhouse"))
    ws.append((2, "Release review", "Meeting room three"))
    ws.append((3, "Customer evening", "Terrace"))
    ws["B2"].comment = note("Every member attends; the meeting begins at eleven.")
    ws["B3"].comment = note("Release review: bring the test results and the release notes.")
    ws["C4"].comment = note("The terrace needs heaters when the evening gets cold.")
    fixed_properties(wb)
    return wb


def soffice_convert(source, target_ext, filter_name, out_dir):
    profile = "file:///tmp/lo-profile-filelist"
    subprocess.run(
        ["soffice", "--headless", "-env:UserInstallation=" + profile, "--convert-to",
         target_ext + ":" + filter_name, "--outdir", out_dir, source],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    produced = os.path.join(out_dir, os.path.splitext(os.path.basename(source))[0] + "." + target_ext)
    if not os.path.exists(produced):
        sys.exit("LibreOffice did not produce " + produced)
    return produced


def make_samples():
    os.makedirs(SAMPLES, exist_ok=True)
    budget_workbook().save(os.path.join(SAMPLES, "Budget.xlsx"))
    with tempfile.TemporaryDirectory() as tmp:
        inv = os.path.join(tmp, "Inventory.xlsx")
        inventory_workbook().save(inv)
        xlsm = soffice_convert(inv, "xlsm", "Calc MS Excel 2007 VBA XML", tmp)
        shutil.copyfile(xlsm, os.path.join(SAMPLES, "Inventory.xlsm"))
        sched = os.path.join(tmp, "Schedule.xlsx")
        schedule_workbook().save(sched)
        xls = soffice_convert(sched, "xls", "MS Excel 97", tmp)
        shutil.copyfile(xls, os.path.join(SAMPLES, "Schedule.xls"))


# ---- pointer files -------------------------------------------------------------------------------
# '#' black outline, '.' white fill, ' ' transparent. 32 x 32.

HAND = """
          ##
         #..#
         #..#
         #..#
         #..#
         #..###
         #..#..###
         #..#..#..##
      ## #..#..#..#.#
     #..##........#..#
     #...#...........#
      #..#...........#
      #..............#
       #.............#
       #.............#
        #...........#
        #...........#
         #.........#
         #.........#
         ###########
"""

DRAG = """
#
##
#.#
#..#
#...#
#....#
#.....#
#......#
#.......#
#........#
#.....#####
#..#..#
#.# #..#
##  #..#
#    #..#
     #..#
      ##
         ############
         #..........#
         #.#######..#
         #..........#
         #.#####....#
         #..........#
         ############
"""


def picture(text, size=32):
    lines = text.strip("\n").split("\n")
    rows = []
    for y in range(size):
        line = lines[y] if y < len(lines) else ""
        rows.append([line[x] if x < len(line) else " " for x in range(size)])
    return rows


def dib(rows):
    """BITMAPINFOHEADER + 32-bit BGRA pixels + 1-bit AND mask, both bottom-up."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    mask = bytearray()
    for row in reversed(rows):
        bits = 0
        for x, ch in enumerate(row):
            if ch == "#":
                pixels += bytes((0, 0, 0, 255))
            elif ch == ".":
                pixels += bytes((255, 255, 255, 255))
            else:
                pixels += bytes((0, 0, 0, 0))
                bits |= 1 << (31 - x)
        mask += struct.pack(">I", bits)  # one 32-pixel row is exactly one 4-byte line
    return header + bytes(pixels) + bytes(mask)


def icon_file(rows, kind, hotspot):
    """kind 1 = icon, 2 = cursor (the directory entry then holds the hotspot)."""
    image = dib(rows)
    size = len(rows)
    if kind == 2:
        field1, field2 = hotspot
    else:
        field1, field2 = 1, 32  # planes, bits per pixel
    directory = struct.pack("<HHH", 0, kind, 1)
    entry = struct.pack("<BBBBHHII", size, size, 0, 0, field1, field2, len(image), 6 + 16)
    return directory + entry + image


def make_pointers():
    with open(os.path.join(DATA, "HAND-M.CUR"), "wb") as f:
        f.write(icon_file(picture(HAND), 2, (11, 0)))
    with open(os.path.join(DATA, "drag.ico"), "wb") as f:
        f.write(icon_file(picture(DRAG), 1, (0, 0)))


if __name__ == "__main__":
    os.makedirs(DATA, exist_ok=True)
    make_pointers()
    make_samples()
