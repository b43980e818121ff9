#!/usr/bin/env python3
"""List the C++ sources that no CMake list names, or that a list of another folder names.

    unlisted_sources.py ROOT

Every .cpp and .h under the source folders (tovra_core, tovra_vpn, bench,
fuzz) must be named in some CMakeLists.txt or *.cmake fragment of the tree:
the build lists its files by hand, so a file added by a merge and not listed
would silently stay out of the build. Prints the unlisted files, relative to
ROOT, and exits 1 when there is one.

A folder feeds one target, so a CMakeLists.txt names only files of its own
folder and of subfolders without a list of their own; each such name is
printed as `list: names file of another folder`, and fails the check too.
The test suites' lists (tovra_vpn/test/) are left out of this: some compile
a neighbour's fixtures.

A name counts when it resolves to the file: relative to the folder of the list
that names it, or through ${CMAKE_CURRENT_SOURCE_DIR}, ${CMAKE_CURRENT_LIST_DIR}
or a variable set to a path (set(VAR <path>), cmake_path(GET ... PARENT_PATH VAR)).
"""
import os
import re
import sys

SOURCE_FOLDERS = ("tovra_core", "tovra_vpn", "bench", "fuzz")
SUFFIXES = (".cpp", ".h")
SKIP_DIRS = {".git", "node_modules", "__pycache__"}
SOURCE_NAME = re.compile(r'[^\s()"]+\.(?:cpp|h)(?=[\s)"]|$)', re.M)
SET_PATH = re.compile(r'\bset\(\s*(\w+)\s+"?([^\s()"]+)"?\s*(?:CACHE\s+\w+\s+"[^"]*"\s*)?\)')
PARENT_PATH = re.compile(r'\bcmake_path\(\s*GET\s+(\w+)\s+PARENT_PATH\s+(\w+)\s*\)')
VARIABLE = re.compile(r"\$\{(\w+)\}")


def walk(root, folder):
    for top, dirs, names in os.walk(os.path.join(root, folder)):
        dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS and not d.startswith("build"))
        for name in sorted(names):
            yield os.path.join(top, name)


def lists(root):
    for top, dirs, names in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS and not d.startswith("build"))
        for name in sorted(names):
            if name == "CMakeLists.txt" or name.endswith(".cmake"):
                yield os.path.join(top, name)


def strip_comments(text):
    return "\n".join(re.sub(r"#.*", "", line) for line in text.splitlines())


def expand(text, local, variables):
    def replace(match):
        name = match.group(1)
        return local.get(name, variables.get(name, match.group(0)))
    for _ in range(5):
        text = VARIABLE.sub(replace, text)
    return text


def local_variables(root, path):
    folder = os.path.dirname(path)
    return {"CMAKE_SOURCE_DIR": root, "CMAKE_CURRENT_SOURCE_DIR": folder, "CMAKE_CURRENT_LIST_DIR": folder}


def path_variables(root, texts):
    """Variables that hold one path, from every list (names are unique in this tree)."""
    variables = {}
    for _ in range(5):  # a variable may be defined through another one
        for path, text in texts.items():
            local = local_variables(root, path)
            for name, value in SET_PATH.findall(text):
                value = expand(value, local, variables)
                if "${" not in value and os.path.isabs(value):
                    variables[name] = os.path.normpath(value)
            for source, name in PARENT_PATH.findall(text):
                value = local.get(source, variables.get(source))
                if value:
                    variables[name] = os.path.dirname(value)
    return variables


# Lists that may name files of other folders.
FOREIGN_ALLOWED = ("tovra_vpn/test/",)


def owning_list_folder(root, path):
    """The nearest folder at or above `path`'s that holds a CMakeLists.txt."""
    folder = os.path.dirname(path)
    while folder.startswith(root) and not os.path.isfile(os.path.join(folder, "CMakeLists.txt")):
        folder = os.path.dirname(folder)
    return folder


def named_files(root, foreign=None):
    texts = {}
    for path in lists(root):
        with open(path, encoding="utf-8") as f:
            texts[path] = strip_comments(f.read())
    variables = path_variables(root, texts)
    named = set()
    for path, text in texts.items():
        folder = os.path.dirname(path)
        local = local_variables(root, path)
        for token in SOURCE_NAME.findall(text):
            token = expand(token, local, variables)
            if "${" in token or "$<" in token:
                continue
            file = os.path.normpath(os.path.join(folder, token))
            named.add(file)
            if foreign is None or not path.endswith("CMakeLists.txt"):
                continue
            rel_list = os.path.relpath(path, root)
            if rel_list.startswith(FOREIGN_ALLOWED) or not file.endswith(SUFFIXES):
                continue
            if owning_list_folder(root, file) != folder:
                foreign.append(f"{rel_list}: names {os.path.relpath(file, root)} of another folder")
    return named


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    root = os.path.abspath(argv[1])
    foreign = []
    named = named_files(root, foreign)
    unlisted = [os.path.relpath(path, root)
                for folder in SOURCE_FOLDERS
                for path in walk(root, folder)
                if path.endswith(SUFFIXES) and os.path.normpath(path) not in named]
    for path in unlisted:
        print(path)
    for line in sorted(set(foreign)):
        print(line)
    return 1 if unlisted or foreign else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
