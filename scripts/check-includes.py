#!/usr/bin/python3
"""Checks that #include lines only point down the layers of the README's layout table.

The table under "## Layout" in README.md is the one place the order is written. Each row names a
folder (in backticks), its level and, inside a library, its step. A C or C++ file belongs to the
row of the longest folder that contains it. A file may include:
  - a file of its own folder;
  - a file of a folder on a lower level;
  - a file of a folder of the same library (the same first path segment) on the same level and
    a lower step.
Folders of one level are otherwise peers that do not include each other. A row without a step
stands for its whole folder, subfolders included. A row's folder may not lie inside the folder of
a row ranked above it (one that may include it): a subfolder ranked below its own parent misleads
the reader of the table.

Both forms of an include are read: "..." beside the including file, then from the repository
root; <...> from the root, for the project's own folders (the first segments of the table's
folders, tests/ and bench/), since the root is on the include path.

Tests take the place of what they test: tests/<folder> may include tests/support, the support of
its own library's tests (tests/<library>/support) and the tests of its own or lower folders, by
the same rules. The folders of tests/ that mirror no source folder (the stand-ins, the fuzzers,
the console's page gallery and test-driver client) and the benchmarks stand above everything. No
library file includes from tests/ or bench/. Includes of our own sources from tests and
benchmarks are not checked (a test may use any layer it needs to set up).

Usage: scripts/check-includes.py [repository root]. Prints every violation (a misranked row of
the table included) and exits 1 when there is one; exits 2 when the table cannot be read or a
file is in no folder of the table.
"""

import os
import re
import subprocess
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+(?:"([^"]+)"|<([^>]+)>)')
ROW = re.compile(r"^\|\s*([0-9]+)\s*\|\s*([0-9]*)\s*\|\s*`([^`]+)`\s*\|")
TEST_ROOTS = ("tests/", "bench/")
TEST_SUPPORT = "tests/support/"
# What the tests of one library share: tests/<library>/support/.
LIBRARY_TEST_SUPPORT = re.compile(r"^tests/([^/]+)/support/")
# Folders of tests/ that mirror no source folder.
FREE_TEST_FOLDERS = ("tests/standins/", "tests/fuzz/", "tests/app/gallery/", "tests/app/driver/")


class Layer:
    def __init__(self, level, step, folder):
        self.level = level
        self.step = step  # None: the folder as a whole
        self.folder = folder if folder.endswith("/") else folder + "/"
        self.library = self.folder.split("/", 1)[0]

    def may_include(self, other):
        if other is self:
            return True
        if other.level != self.level:
            return other.level < self.level
        if other.library != self.library or self.step is None or other.step is None:
            return False
        return other.step < self.step


def read_layers(root):
    readme = os.path.join(root, "README.md")
    layers = []
    in_layout = False
    with open(readme, encoding="utf-8") as text:
        for line in text:
            if line.startswith("## "):
                in_layout = line.strip() == "## Layout"
                continue
            match = ROW.match(line) if in_layout else None
            if match:
                level, step, folder = match.groups()
                layers.append(Layer(int(level), int(step) if step else None, folder))
    if not layers:
        sys.exit("check-includes: no layout table (rows of | level | step | `folder` |) "
                 "under '## Layout' in " + readme)
    return layers


def tracked_files(root):
    try:
        out = subprocess.run(
            ["git", "-C", root, "ls-files", "--cached", "--others", "--exclude-standard"],
            check=True, capture_output=True, text=True).stdout
        names = out.splitlines()
    except (OSError, subprocess.CalledProcessError):
        names = []
        for folder, _, files in os.walk(root):
            names += [os.path.relpath(os.path.join(folder, f), root) for f in files]
    # A set: during a merge an unresolved file is listed once per side.
    return sorted(set(n for n in names
                      if n.endswith(SOURCE_SUFFIXES) and os.path.isfile(os.path.join(root, n))))


def layer_of(path, layers):
    """The row of the longest folder that holds `path`, or None."""
    best = None
    for layer in layers:
        if path.startswith(layer.folder) and (best is None or
                                              len(layer.folder) > len(best.folder)):
            best = layer
    return best


def misranked_rows(layers):
    """A message for each row whose folder lies inside the folder of a row ranked above it."""
    found = []
    for inner in layers:
        for outer in layers:
            if (outer is not inner and inner.folder.startswith(outer.folder) and
                    outer.may_include(inner)):
                found.append(f"README layout: {inner.folder} is ranked below its parent "
                             f"{outer.folder}, which would include it from above")
    return found


def is_test_support(target, including):
    """Whether `target` is support the test file `including` may use freely: the shared
    tests/support/ or the support of its own library's tests."""
    if target.startswith(TEST_SUPPORT):
        return True
    match = LIBRARY_TEST_SUPPORT.match(target)
    return bool(match) and including.startswith(f"tests/{match.group(1)}/")


def own_roots(layers):
    """The first path segments of the project's own folders, for <...> includes."""
    return {layer.library for layer in layers} | {root.rstrip("/") for root in TEST_ROOTS}


def resolve(root, including, quoted, angled, roots):
    """The repository path an include names, or None for a generated or a system header.

    "..." is looked for beside the including file, then from the root; <...> only from the root
    and only under the project's own folders."""
    if quoted is not None:
        beside = os.path.normpath(os.path.join(os.path.dirname(including), quoted))
        if os.path.isfile(os.path.join(root, beside)):
            return beside
        name = quoted
    else:
        name = angled
        if name.split("/", 1)[0] not in roots:
            return None
    if os.path.isfile(os.path.join(root, name)):
        return os.path.normpath(name)
    return None


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    layers = read_layers(root)
    roots = own_roots(layers)
    problems = misranked_rows(layers)
    unplaced = []
    for path in tracked_files(root):
        is_test = path.startswith(TEST_ROOTS)
        if (path.startswith((TEST_SUPPORT, "bench/") + FREE_TEST_FOLDERS) or
                LIBRARY_TEST_SUPPORT.match(path)):
            continue
        own = None
        if is_test:
            own = layer_of(path[len("tests/"):], layers)
            if own is None:
                unplaced.append(path)
        else:
            own = layer_of(path, layers)
            if own is None:
                unplaced.append(path)
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                target = resolve(root, path, *match.groups(), roots) if match else None
                if target is None:
                    continue
                where = f"{path}:{number}: includes {target}"
                if not is_test:
                    if target.startswith(TEST_ROOTS):
                        problems.append(where + " (library code never includes tests)")
                        continue
                    other = layer_of(target, layers)
                    if own and other and not own.may_include(other):
                        problems.append(f"{where} ({other.folder} is not below {own.folder})")
                    continue
                if not target.startswith("tests/") or is_test_support(target, path):
                    continue
                other = layer_of(target[len("tests/"):], layers)
                if own is None or other is None or not own.may_include(other):
                    mine = own.folder if own else path
                    theirs = other.folder if other else target
                    problems.append(f"{where} (tests of {theirs} are not below those of {mine})")
    for path in unplaced:
        print(f"check-includes: {path} is in no folder of the README's layout table")
    for problem in problems:
        print(f"check-includes: {problem}")
    if unplaced:
        return 2
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
