#!/usr/bin/env python3
"""Check that each source folder feeds one target.

    folder_targets.py ROOT BUILD

BUILD is a build folder configured with the CMake file API query in place,
as for include_closure.py. Every .cpp and .h that a target compiles or lists
belongs to its folder; a folder whose files go to two targets or more (a
library and the module or tool beside it, a file listed twice) is printed
with its targets, and the check exits 1. The folders in ALLOWED keep more
than one target for the reason given.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from include_closure import load_targets  # noqa: E402

SUFFIXES = (".cpp", ".h")

# Folder relative to ROOT (and the folders below it) -> why it may feed more than one target.
ALLOWED = {
    "bench": "a benchmark program per file",
    "fuzz": "a fuzz target per file",
    "tovra_vpn/main": "the client's one source, built twice: tovra_vpn_local adds TOVRA_LOCAL_RUN",
    "tovra_vpn/platform/windows/win32": "the Win32 layer's cross build makes the native library's stand-ins "
                                        "and test programs beside the Win32 support",
    "tovra_vpn/test": "each suite's folder makes its executable, some a fixture library beside it, "
                      "and some compile a neighbour's fixtures",
}


def allowed(folder):
    return any(folder == key or folder.startswith(key + "/") for key in ALLOWED)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    root = os.path.realpath(sys.argv[1])
    build = os.path.realpath(sys.argv[2])
    source_root, targets = load_targets(build)
    source_root = os.path.realpath(source_root)
    folders = {}
    for target in targets.values():
        if target["name"].endswith("_autogen"):
            continue
        for path in target["sources"]:
            if not path.endswith(SUFFIXES) or not path.startswith(source_root + os.sep):
                continue
            if path.startswith(build + os.sep) or not os.path.isfile(path):
                continue
            folder = os.path.relpath(os.path.dirname(path), root)
            folders.setdefault(folder, set()).add(target["name"])
    shared = {folder: names for folder, names in folders.items() if len(names) > 1 and not allowed(folder)}
    for folder, names in sorted(shared.items()):
        print(f"{folder}: {', '.join(sorted(names))}")
    if shared:
        print(f"folder_targets.py: {len(shared)} folder(s) feed more than one target")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
