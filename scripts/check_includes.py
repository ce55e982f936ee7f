#!/usr/bin/env python3
"""Holds the folders of the program to their dependency rule.

Each folder may include its own headers and those of the folders listed for it below; a line
`#include "app/..."` or `#include "guard/..."` that reaches anywhere else fails the check and
is printed with its file and line. System and library headers (<...>) are not looked at.

Usage: scripts/check_includes.py [checkout]   (exit status 1 when a rule is broken)
"""
import pathlib
import re
import sys

# The one failure kind is a leaf header that every layer above the formats may throw.
ERRORS = "app/errors.hpp"

# Folder -> the folders (besides itself) it may include from. The most specific folder of a
# file decides: app/api/http is the HTTP frame under the endpoint groups of app/api.
ALLOWED = {
    "app/formats": [],
    "guard": ["app/formats"],
    "app/platform": ["app/formats", "guard", ERRORS],
    "app/rules": ["app/formats", "app/platform", "guard", ERRORS],
    "app/store": ["app/rules", "app/formats", "app/platform", "guard", ERRORS],
    "app/window": ["app/formats", "app/platform", "guard", ERRORS],
    "app/api/http": ["app/formats", "app/platform", "guard", ERRORS],
    "app/api": ["app/api/http", "app/store", "app/rules", "app/formats", "app/platform", "guard",
                ERRORS],
    "gateway": ["app/platform", "app/formats", "guard", ERRORS],
    # The start-up sequence and the first-run data sit on top of everything.
    "app": ["app/api", "app/api/http", "app/store", "app/rules", "app/formats", "app/platform",
            "app/window", "guard", ERRORS],
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"((?:app|guard)/[^"]+)"')


def folder_of(path: str) -> str | None:
    """The most specific ruled folder that holds `path` directly or below."""
    best = None
    for folder in ALLOWED:
        if path.startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return best


def allowed(source: str, target: str) -> bool:
    source_folder = folder_of(source)
    if source_folder is None:
        return True
    if source == ERRORS:
        return False  # the leaf includes nothing of the program
    target_folder = folder_of(target)
    if target_folder == source_folder:
        return True
    for permitted in ALLOWED[source_folder]:
        if permitted.endswith(".hpp"):
            if target == permitted:
                return True
        elif target_folder == permitted:
            return True
    return False


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    broken = []
    for pattern in ("app/**/*.[ch]pp", "guard/**/*.[ch]pp", "gateway/**/*.[ch]pp"):
        for file in sorted(root.glob(pattern)):
            source = file.relative_to(root).as_posix()
            for number, line in enumerate(file.read_text(encoding="utf-8").splitlines(), 1):
                match = INCLUDE.match(line)
                if match and not allowed(source, match.group(1)):
                    broken.append(f"{source}:{number}: includes {match.group(1)} "
                                  f"({folder_of(source)} may not include from "
                                  f"{folder_of(match.group(1)) or match.group(1)})")
    for line in broken:
        print(line)
    if broken:
        print(f"{len(broken)} include(s) break the folder rule (see docs/ARCHITECTURE.md).")
        return 1
    print("Folder rule held.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
