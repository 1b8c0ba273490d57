#!/usr/bin/env python3
"""Checks every $backup.zip below a destination tree with three independent readers.

Usage: check_archives.py DESTINATION SOURCE
Prints one line per archive, "<dir relative to DESTINATION>: <names, sorted>", and a
line starting with "FAIL" for every archive that a reader rejects or whose entry bytes
differ from the file of the same name in the matching source directory.
"""
import os
import subprocess
import sys
import zipfile

destination, source = sys.argv[1], sys.argv[2]
lines = []
for directory, _, files in sorted(os.walk(destination)):
    if "$backup.zip" not in files:
        continue
    relative = os.path.relpath(directory, destination)
    archive = os.path.join(directory, "$backup.zip")
    try:
        with zipfile.ZipFile(archive) as zf:
            bad = zf.testzip()
            if bad is not None:
                lines.append(f"FAIL {relative}: zipfile CRC error in {bad}")
            names = sorted(zf.namelist())
            for name in names:
                path = os.path.join(source, relative, name)
                if os.path.isfile(path):
                    with open(path, "rb") as f:
                        if f.read() != zf.read(name):
                            lines.append(f"FAIL {relative}: {name} differs from the source")
    except Exception as error:  # noqa: BLE001 - any reader failure is a finding
        lines.append(f"FAIL {relative}: zipfile: {error}")
        continue
    tar = subprocess.run(["bsdtar", "-tf", archive], capture_output=True, text=True)
    if tar.returncode != 0 or sorted(tar.stdout.split("\n")[:-1]) != names:
        lines.append(f"FAIL {relative}: bsdtar: {tar.returncode} {tar.stderr.strip()} {tar.stdout!r}")
    seven = subprocess.run(["7z", "t", archive], capture_output=True, text=True)
    if seven.returncode != 0 or "Everything is Ok" not in seven.stdout:
        lines.append(f"FAIL {relative}: 7z: {seven.stdout[-300:]}")
    lines.append(f"{relative}: {' '.join(names)}")
print("\n".join(lines))
