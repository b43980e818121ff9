#!/usr/bin/env python3
"""Check that every project include stays inside its target's link closure.

    include_closure.py ROOT BUILD

BUILD is a build folder configured with the CMake file API query
.cmake/api/v1/query/codemodel-v2 in place (scripts/test writes it before it
configures). For every source and header a target lists, each #include that
resolves to a file of the source tree (beside the including file, then
through the target's include folders) must name a file that the target itself
or a target in its link closure lists. Every target of tovra_vpn shares one
include root, so a header of a higher layer compiles from below as long as it
needs no object file; this keeps the layering from eroding that way.

Files that no target lists (generated headers, files outside the targets)
are not judged here: scripts/unlisted_sources.py covers the lists. Exits 1
and prints each leak as `target: file -> header (owned by ...)`.
"""
import glob
import json
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]', re.M)

# (including file, included file) relative to ROOT -> why it may stay.
ALLOWED = {
    ("tovra_vpn/main/main.cpp", "tovra_vpn/main/local_run.h"):
        "included only under #ifdef TOVRA_LOCAL_RUN, which only tovra_vpn_local defines, and it lists the header",
    # A module loaded at run time and the target that loads it share the
    # header of its entry point: plain types and the function's type, no
    # object code; the module links nothing of its loader.
    ("tovra_vpn/presentation/common/platform/code_reader_module/code_reader_module.cpp",
     "tovra_vpn/presentation/common/platform/code_reader.h"):
        "the code reader module's entry point, declared by the frame that loads it",
    ("tovra_vpn/platform/windows/updater/sftp_module/sftp_module.cpp",
     "tovra_vpn/platform/windows/updater/sftp_transfer.h"):
        "the SFTP module's entry point, declared by the updater that loads it",
}


def load_targets(build):
    reply = os.path.join(build, ".cmake", "api", "v1", "reply")
    models = glob.glob(os.path.join(reply, "codemodel-v2-*.json"))
    if not models:
        sys.exit(f"include_closure.py: no codemodel reply in {reply}; write "
                 f"{os.path.join(build, '.cmake/api/v1/query/codemodel-v2')} and configure again")
    # The newest reply: an older one may remain after a reconfigure.
    model = json.load(open(max(models, key=os.path.getmtime)))
    source_root = model["paths"]["source"]
    targets = {}
    for entry in model["configurations"][0]["targets"]:
        data = json.load(open(os.path.join(reply, entry["jsonFile"])))
        includes = []
        for group in data.get("compileGroups", []):
            for inc in group.get("includes", []):
                if inc["path"] not in includes:
                    includes.append(inc["path"])
        sources = []
        for source in data.get("sources", []):
            path = source["path"]
            if not os.path.isabs(path):
                path = os.path.join(source_root, path)
            sources.append(os.path.normpath(path))
        targets[data["id"]] = {
            "name": data["name"],
            "type": data["type"],
            "sources": sources,
            "includes": includes,
            "dependencies": [d["id"] for d in data.get("dependencies", [])],
        }
    return source_root, targets


def closure(targets, start):
    seen, todo = {start}, [start]
    while todo:
        for dep in targets[todo.pop()]["dependencies"]:
            if dep in targets and dep not in seen:
                seen.add(dep)
                todo.append(dep)
    return seen


def resolve(name, including, include_dirs):
    for folder in [os.path.dirname(including)] + include_dirs:
        candidate = os.path.normpath(os.path.join(folder, name))
        if os.path.isfile(candidate):
            return candidate
    return None


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    root = os.path.realpath(sys.argv[1])
    build = os.path.realpath(sys.argv[2])
    source_root, targets = load_targets(build)
    source_root = os.path.realpath(source_root)

    def in_tree(path):
        return path.startswith(source_root + os.sep) and not path.startswith(build + os.sep)

    owners = {}
    for target_id, target in targets.items():
        for path in target["sources"]:
            owners.setdefault(path, set()).add(target_id)

    leaks = []
    texts = {}
    for target_id, target in sorted(targets.items(), key=lambda item: item[1]["name"]):
        reach = closure(targets, target_id)
        for path in target["sources"]:
            if not in_tree(path) or not os.path.isfile(path):
                continue
            if path not in texts:
                texts[path] = open(path, encoding="utf-8", errors="replace").read()
            for name in INCLUDE.findall(texts[path]):
                header = resolve(name, path, target["includes"])
                if header is None or not in_tree(header) or header not in owners:
                    continue
                if owners[header] & reach:
                    continue
                pair = (os.path.relpath(path, root), os.path.relpath(header, root))
                if pair in ALLOWED:
                    continue
                names = ", ".join(sorted(targets[o]["name"] for o in owners[header]))
                leaks.append(f"{target['name']}: {pair[0]} -> {pair[1]} (owned by {names})")
    for leak in leaks:
        print(leak)
    if leaks:
        print(f"include_closure.py: {len(leaks)} include(s) reach a header outside the including target's link closure")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
