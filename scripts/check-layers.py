#!/usr/bin/env python3
"""Checks that every #include "..." of the project points down its layers, never up or sideways.

The layers, lowest first, are listed below; a folder may include its own files and those of any
lower layer. Folders on one line are siblings: none may include another. Prints each edge that
breaks the rule (file, line, included header) and any circle between folders, and exits 1 then.
"""
import os
import re
import sys

# Lowest first. A layer is a set of sibling folders.
LAYERS = [
    ["spreadsheet/error"],
    ["spreadsheet/io"],
    ["spreadsheet/text"],
    ["spreadsheet/xml", "spreadsheet/notebox", "spreadsheet/container/zip", "spreadsheet/container/cfb"],
    ["spreadsheet/document"],
    ["spreadsheet/crypto"],
    ["spreadsheet/formats/ooxml", "spreadsheet/formats/xlsb", "spreadsheet/formats/biff", "spreadsheet/formats/odf"],
    ["spreadsheet/engine"],
    ["replace"],
    ["desktop", "cli"],
    ["filelist", "sets"],
    ["app"],
]
RANK = {folder: rank for rank, layer in enumerate(LAYERS) for folder in layer}
# Tests, fuzz targets and benchmarks sit above everything and may reach any layer.
UNCHECKED = ("tests", "fuzz", "bench", "build", "packaging", "deploy", "data", "docs", "scripts", ".git")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path):
    """The longest listed folder that holds path, or None."""
    best = None
    for folder in RANK:
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def main(root):
    problems = []
    edges = {}
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root)
        if rel_dir.split(os.sep)[0] in UNCHECKED or rel_dir.startswith("build"):
            dirnames[:] = []
            continue
        for name in filenames:
            if not name.endswith((".h", ".cpp", ".c")):
                continue
            rel = os.path.normpath(os.path.join(rel_dir, name))
            source = folder_of(rel)
            if source is None:
                problems.append(f"{rel}: the file lies in no layer (add its folder to scripts/check-layers.py)")
                continue
            with open(os.path.join(root, rel), encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = folder_of(m.group(1))
                    if target is None:
                        continue  # a header of a library or of a folder outside the layers
                    if target != source:
                        edges.setdefault(source, set()).add(target)
                    if target == source or RANK[target] < RANK[source]:
                        continue
                    way = "up" if RANK[target] > RANK[source] else "sideways"
                    problems.append(f"{rel}:{number}: includes {m.group(1)}: {way} from {source} to {target}")
    # A circle can only form through an edge reported above; name them anyway, as folders.
    def circle_from(start):
        stack, seen = [(start, [start])], set()
        while stack:
            node, path = stack.pop()
            for nxt in sorted(edges.get(node, ())):
                if nxt == start:
                    return path + [start]
                if nxt not in seen:
                    seen.add(nxt)
                    stack.append((nxt, path + [nxt]))
        return None
    circles = set()
    for folder in sorted(edges):
        c = circle_from(folder)
        if c:
            k = min(range(len(c) - 1), key=lambda i: c[i])
            circles.add(" -> ".join(c[k:-1] + c[:k] + [c[k]]))
    for c in sorted(circles):
        problems.append(f"circle: {c}")
    for p in problems:
        print(p)
    folders = sum(len(layer) for layer in LAYERS)
    if problems:
        print(f"check-layers: {len(problems)} problem(s)")
        return 1
    print(f"check-layers: {folders} folders in {len(LAYERS)} layers, "
          f"{sum(len(v) for v in edges.values())} edges between folders, all downwards, no circle")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")))
