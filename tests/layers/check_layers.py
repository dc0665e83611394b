#!/usr/bin/env python3
"""The source folders' layers three ways, held to each other: the chart in
README's source layout, the folders CMake links (layer_edges.txt, written
when the build is configured) and the folders each folder's #include lines
reach. Also: each folder uses only folders below it in the chart.

check_layers.py README.md layer_edges.txt SRC_DIR
Exit status 0 when all agree; otherwise each difference on standard error.
"""
import pathlib
import re
import sys

ARROW = "\u2192"


def chart(readme):
    """The chart's folders from the top, each with the folders it uses."""
    text = pathlib.Path(readme).read_text(encoding="utf-8")
    layout = text.split("## Source layout", 1)[1]
    block = layout.split("```", 2)[1]
    folders = []
    for line in block.splitlines():
        if ARROW not in line:
            continue
        left, right = line.split(ARROW, 1)
        names = re.findall(r"([a-z_]+)/", left)
        if len(names) != 1:
            sys.exit(f"check_layers: a chart line that names no one folder: {line.strip()}")
        uses = set() if "(nothing)" in right else set(right.split())
        folders.append((names[0], uses))
    return folders


def linked(path):
    edges = {}
    for line in pathlib.Path(path).read_text(encoding="utf-8").splitlines():
        folder, _, uses = line.partition(":")
        edges[folder.strip()] = set(uses.split())
    return edges


def included(src, folders):
    edges = {}
    for folder in folders:
        uses = set()
        for file in sorted((pathlib.Path(src) / folder).glob("*")):
            if file.suffix not in (".h", ".cpp", ".in"):
                continue
            for name in re.findall(r'^\s*#include "([a-z_]+)/', file.read_text(encoding="utf-8"), re.M):
                if name != folder:
                    uses.add(name)
        edges[folder] = uses
    return edges


def main():
    readme, edges_file, src = sys.argv[1:4]
    drawn = chart(readme)
    order = [folder for folder, _ in drawn]
    drawn_uses = dict(drawn)
    on_disk = sorted(p.parent.name for p in pathlib.Path(src).glob("*/CMakeLists.txt"))
    cmake = linked(edges_file)
    includes = included(src, on_disk)
    faults = []
    if sorted(order) != on_disk or len(order) != len(set(order)):
        faults.append(f"the chart has {sorted(order)}, src/ has {on_disk}")
    for position, (folder, uses) in enumerate(drawn):
        above = set(order[: position + 1]) & uses
        if above:
            faults.append(f"{folder}/ uses {sorted(above)}, not below it in the chart")
        unknown = uses - set(order)
        if unknown:
            faults.append(f"{folder}/ uses {sorted(unknown)}, which the chart does not have")
    for folder in on_disk:
        uses = drawn_uses.get(folder, set())
        if folder in cmake and cmake[folder] != uses:
            faults.append(f"{folder}/: CMake links {sorted(cmake[folder])}, the chart says {sorted(uses)}")
        if includes[folder] != uses:
            faults.append(f"{folder}/: its #include lines reach {sorted(includes[folder])}, the chart says {sorted(uses)}")
    for fault in faults:
        print("check_layers: " + fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
