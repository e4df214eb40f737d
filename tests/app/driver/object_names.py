"""The objectNames of the console's QML (app/qml) and their list, object_names.txt.

The list has one line per name and file: "<name>  <file>  <what it is>", the file relative to
the repository's root; blank lines and lines starting with "#" are skipped. A name built in the
QML from a fixed start and a value ("languageOption_" + code) is listed once per value.

    object_names.py --add-missing   appends the names the list lacks, described by their QML type
                                    and text (edit the description after)
"""

import argparse
import os
import re
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
LIST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "object_names.txt")

# "objectName: <expression>" on a line of its own, or inside a one-line object ("Item {
# objectName: ... }"), whose type group 2 then holds.
_OBJECT_NAME = re.compile(r"^(\s*)(?:([A-Z][\w.]*)\s*\{\s*)?objectName:\s*([^;}]+?)\s*(?:[;}].*)?$")
_LITERAL = re.compile(r'"([^"\\]*)"')
_PREFIX = re.compile(r'^"([^"\\]*)"\s*\+')
_OPENING = re.compile(r"^(\s*)(?:component\s+\w+\s*:\s*|[\w.]+\s*:\s*)?([A-Z][\w.]*)\s*\{")
_TEXT = re.compile(r'^\s*text:\s*(?:qsTr\()?"([^"\\]*)"')


def qml_files(root=ROOT):
    for folder, _, files in os.walk(os.path.join(root, "app", "qml")):
        for name in sorted(files):
            if name.endswith(".qml"):
                yield os.path.relpath(os.path.join(folder, name), root)


def _describe(lines, index, indent):
    """The QML type that holds line `index`, and the text it shows when it is written there."""
    kind = "item"
    for back in range(index - 1, -1, -1):
        opening = _OPENING.match(lines[back])
        if opening and len(opening.group(1)) < len(indent):
            kind = opening.group(2)
            break
    for forward in range(index + 1, min(index + 40, len(lines))):
        line = lines[forward]
        stripped_indent = len(line) - len(line.lstrip())
        if line.strip() and stripped_indent < len(indent):
            break
        text = _TEXT.match(line)
        if text and stripped_indent == len(indent):
            return '%s "%s"' % (kind, text.group(1))
    return kind


def qml_object_names(root=ROOT):
    """({(name, file): description}, {(prefix, file)}): the literal names and the built ones."""
    names = {}
    prefixes = set()
    for path in qml_files(root):
        with open(os.path.join(root, path), encoding="utf-8") as f:
            lines = f.read().splitlines()
        for index, line in enumerate(lines):
            found = _OBJECT_NAME.match(line)
            if not found:
                continue
            indent, inline_type, expression = found.groups()
            prefix = _PREFIX.match(expression)
            if prefix:
                prefixes.add((prefix.group(1), path))
                continue
            for literal in _LITERAL.findall(expression):
                names[(literal, path)] = inline_type or _describe(lines, index, indent)
    return names, prefixes


def listed_names(path=LIST):
    """[(name, file, description, line number)] of the list."""
    entries = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if not line.strip() or line.startswith("#"):
                continue
            fields = re.split(r"\s{2,}", line.strip(), maxsplit=2)
            if len(fields) != 3:
                raise ValueError("%s:%d: not \"name  file  what\": %r" % (path, number, line))
            entries.append((fields[0], fields[1], fields[2], number))
    return entries


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--add-missing", action="store_true")
    args = parser.parse_args()
    names, _ = qml_object_names()
    listed = {(name, file) for name, file, _, _ in listed_names()}
    missing = sorted((file, name) for name, file in names if (name, file) not in listed)
    for file, name in missing:
        print("%s  %s  %s" % (name, file, names[(name, file)]))
    if args.add_missing and missing:
        with open(LIST, "a", encoding="utf-8") as f:
            for file, name in missing:
                f.write("%s  %s  %s\n" % (name, file, names[(name, file)]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
