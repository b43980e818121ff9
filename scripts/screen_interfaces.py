#!/usr/bin/env python3
"""Check that no screen source reaches an implementation header.

    screen_interfaces.py ROOT

A screen reads state through the providers and calls holders; it builds
against interfaces. Following #include "..." through the source tree (beside
the including file, then from the include roots below), no source or header
under the screen folders may reach a header of the Windows service, the
HTTP or backend clients or the store's and repositories' implementations,
not even through a provider header; the few screens that send a backend
request themselves include that client by name and are listed in ALLOWED.
Exits 1 and prints each screen file with the include chain that reaches the
first such header.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)

SCREENS = ["tovra_vpn/presentation/mobile/screens"]
# Where "..." includes resolve from, after the including file's folder.
INCLUDE_ROOTS = [".", "tovra_core/src"]

# The Windows service layer: the headers directly in this folder, and the
# updater's. Application discovery (discovery/, win32/) is what the split
# tunnelling screens list applications with, so it stays open to them.
WINDOWS_SERVICE = "tovra_vpn/platform/windows/"
WINDOWS_UPDATER = "tovra_vpn/platform/windows/updater/"
IMPLEMENTATION_FILES = {
    "tovra_vpn/data/datasources/local/storage_data_source_impl.h",
    "tovra_vpn/data/datasources/local/preferences_store.h",
    "tovra_vpn/data/datasources/remote/api_client.h",
    "tovra_vpn/data/datasources/remote/http_client.h",
    "tovra_vpn/platform/windows/discovery/installed_apps_source_windows.h",
}

# (screen file, implementation header) relative to ROOT -> why it may stay.
ALLOWED = {
    ("tovra_vpn/presentation/mobile/screens/auth/qr_auth_screen.cpp",
     "tovra_vpn/data/datasources/remote/api_client.h"):
        "sends a key to a TV through the backend's QR transfer requests itself, as the sign-in screens do",
    ("tovra_vpn/presentation/mobile/screens/keys/key_add_qr_screen.cpp",
     "tovra_vpn/data/datasources/remote/api_client.h"):
        "receives a key from the backend's QR transfer requests itself, as the sign-in screens do",
}


def is_implementation(rel):
    if rel in IMPLEMENTATION_FILES:
        return True
    if rel.startswith("tovra_vpn/data/") and rel.endswith("_impl.h"):
        return True
    if rel.startswith(WINDOWS_UPDATER):
        return True
    return rel.startswith(WINDOWS_SERVICE) and "/" not in rel[len(WINDOWS_SERVICE):]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = os.path.realpath(sys.argv[1])
    roots = [os.path.join(root, r) for r in INCLUDE_ROOTS]
    includes_of = {}

    def includes(path):
        if path not in includes_of:
            found = []
            text = open(path, encoding="utf-8", errors="replace").read()
            for name in INCLUDE.findall(text):
                for folder in [os.path.dirname(path)] + roots:
                    candidate = os.path.normpath(os.path.join(folder, name))
                    if os.path.isfile(candidate):
                        found.append(candidate)
                        break
            includes_of[path] = found
        return includes_of[path]

    def first_leak(start):
        # Breadth first, so the chain printed is a shortest one.
        start_rel = os.path.relpath(start, root)
        parent = {start: None}
        queue = [start]
        while queue:
            path = queue.pop(0)
            for header in includes(path):
                if header in parent:
                    continue
                parent[header] = path
                rel = os.path.relpath(header, root)
                if (start_rel, rel) in ALLOWED:
                    # Allowed where the screen includes it itself; what it
                    # includes further is the header's own business.
                    if path == start:
                        continue
                if is_implementation(rel):
                    chain = [header]
                    while parent[chain[-1]] is not None:
                        chain.append(parent[chain[-1]])
                    return [os.path.relpath(p, root) for p in reversed(chain)]
                queue.append(header)
        return None

    leaks = []
    for screens in SCREENS:
        for folder, _, files in os.walk(os.path.join(root, screens)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")):
                    continue
                chain = first_leak(os.path.join(folder, name))
                if chain:
                    leaks.append(" -> ".join(chain))
    for leak in sorted(leaks):
        print(leak)
    if leaks:
        print(f"screen_interfaces.py: {len(leaks)} screen file(s) reach an implementation header")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
