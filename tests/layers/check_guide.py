#!/usr/bin/env python3
"""Checks the unit tables of docs/developer-guide.md against the files of src/.

Each layer's table follows a line that starts with the layer's folder in backticks
("`src/main/`: ..."). The first cell of a row names files in backticks; a bare suffix
(".cpp") is the name before it with that suffix instead. Every file of src/ (but the
source lists) must be named in its folder's table, and every file named must exist.

Usage: check_guide.py [REPOSITORY]   (default: this repository)
Prints one line per fault and exits with 1 when there is any.
"""

import os
import re
import sys

GUIDE = os.path.join("docs", "developer-guide.md")
# The files of src/ that are lists of the others, not units.
NOT_UNITS = {"CMakeLists.txt", "sources.cmake"}
TABLE_FOLDER = re.compile(r"^`src/(\w+)/`")
NAME = re.compile(r"`([^`]+)`")


def guide_units(text):
    """The files each folder's table names: {folder: {file name: line number}}."""
    units = {}
    folder = None
    for number, line in enumerate(text.splitlines(), 1):
        match = TABLE_FOLDER.match(line)
        if match:
            folder = match.group(1)
            units.setdefault(folder, {})
            continue
        if folder is None:
            continue
        if not line.startswith("|"):
            # Prose after the rows ends the table.
            if line.strip() and units[folder]:
                folder = None
            continue
        cells = line.split("|")
        if len(cells) < 3 or set(cells[1].strip()) <= {"-", ":"}:
            continue
        previous = None
        for name in NAME.findall(cells[1]):
            if name.startswith(".") and previous:
                name = os.path.splitext(previous)[0] + name
            units[folder][name] = number
            previous = name
    return units


def faults_in(repository):
    """The faults of the guide at `repository`, as text lines."""
    with open(os.path.join(repository, GUIDE), encoding="utf-8") as f:
        units = guide_units(f.read())
    faults = []
    source = os.path.join(repository, "src")
    for folder in sorted(os.listdir(source)):
        path = os.path.join(source, folder)
        if not os.path.isdir(path):
            continue
        named = units.get(folder, {})
        for name in sorted(os.listdir(path)):
            if name not in NOT_UNITS and name not in named:
                faults.append("src/%s/%s: not in the guide's table of src/%s/" % (folder, name, folder))
    for folder, named in sorted(units.items()):
        for name, number in sorted(named.items()):
            if not os.path.isfile(os.path.join(source, folder, name)):
                faults.append("%s:%d: src/%s/%s is named but does not exist" % (GUIDE, number, folder, name))
    return faults


def main(arguments):
    repository = arguments[1] if len(arguments) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    faults = faults_in(repository)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
