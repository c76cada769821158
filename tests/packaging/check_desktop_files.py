"""The desktop entry, the AppStream metainfo and the icons: the validators pass, the entry offers
exactly the MIME types of the workbook extensions we open, and every icon has its size.

Usage: check_desktop_files.py PACKAGING_DIR PROJECT_VERSION
"""
import configparser
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

APP_ID = "example.vellumark.Vellumark"
# The extensions a folder search takes (cli and the window alike).
WORKBOOK_EXTENSIONS = {"xls", "xlt", "xlm", "xlsx", "xlsm", "xltx", "xltm", "xlsb", "ods", "fods"}
ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256]

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def run(*command):
    result = subprocess.run(command, capture_output=True, text=True)
    check(result.returncode == 0,
          f"{' '.join(command)} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result.stdout + result.stderr


def mime_types_of_extensions():
    """The MIME type shared-mime-info gives each workbook extension (highest weight wins)."""
    best = {}
    for line in Path("/usr/share/mime/globs2").read_text().splitlines():
        if line.startswith("#"):
            continue
        weight, mime, glob = line.split(":")[:3]
        ext = glob[2:] if glob.startswith("*.") else None
        if ext in WORKBOOK_EXTENSIONS and int(weight) > best.get(ext, (-1, ""))[0]:
            best[ext] = (int(weight), mime)
    check(set(best) == WORKBOOK_EXTENSIONS,
          f"shared-mime-info knows no type for {sorted(WORKBOOK_EXTENSIONS - set(best))}")
    return {mime for _, mime in best.values()}


def main():
    packaging, version = Path(sys.argv[1]), sys.argv[2]
    desktop = packaging / f"{APP_ID}.desktop"
    metainfo = packaging / f"{APP_ID}.metainfo.xml"

    out = run("desktop-file-validate", str(desktop))
    check(out.strip() == "", f"desktop-file-validate has remarks:\n{out}")
    run("appstreamcli", "validate", "--no-net", str(metainfo))

    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(desktop)
    e = entry["Desktop Entry"]
    expected = mime_types_of_extensions()
    offered = {m for m in e["MimeType"].split(";") if m}
    check(offered == expected, f"desktop entry MimeType {sorted(offered)} != {sorted(expected)}")
    check(e["Exec"].split()[0] == "vellumark" and "%F" in e["Exec"].split(),
          f"Exec must start vellumark with the files (%F): {e['Exec']}")
    check(set(e["Categories"].split(";")) >= {"Office", "Spreadsheet"}, "Categories lack Office;Spreadsheet;")
    check(e["Icon"] == APP_ID, f"Icon is {e['Icon']}, not {APP_ID}")

    root = ET.parse(metainfo).getroot()
    check(root.findtext("id") == APP_ID, "metainfo id differs from the desktop entry's name")
    check(root.findtext("launchable") == f"{APP_ID}.desktop", "metainfo launchable is not the desktop entry")
    media = {m.text for m in root.iter("mediatype")}
    check(media == offered, f"metainfo mediatypes {sorted(media)} != desktop entry {sorted(offered)}")
    releases = [r.get("version") for r in root.iter("release")]
    check(releases and releases[0] == version,
          f"the newest <release> in {metainfo.name} is {releases[:1]}, the project version is {version}: "
          "add a release entry for it")

    for size in ICON_SIZES:
        png = packaging / "icons" / f"{size}x{size}" / f"{APP_ID}.png"
        data = png.read_bytes() if png.exists() else b""
        check(data[:8] == b"\x89PNG\r\n\x1a\n", f"{png} is not a PNG")
        if len(data) >= 24:
            w, h = struct.unpack(">II", data[16:24])
            check((w, h) == (size, size), f"{png} is {w}x{h}")
    svg = packaging / "icons" / "scalable" / f"{APP_ID}.svg"
    check(ET.parse(svg).getroot().get("viewBox") is not None, f"{svg} has no viewBox")

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
