#!/usr/bin/python3
"""Writes the source list of the notice catalogue from the notices library's code table.

The catalogue app/translations/notification_zh_cn.ts has one context, "Notification", with one
message per template of common/NotificationTable.cpp, in code order. Its key is the template in
percent form: every "{name}" placeholder replaced by "%1", "%2", ... in order of appearance, as
Notification::Localized asks the translator for it. Translations already in the catalogue are kept
by key; a new template gets an empty, unfinished translation, and a template that left the table
leaves the catalogue (the script names both). The Chinese itself is written by hand.

Usage: scripts/update-notice-catalogue.py [repository root]. Exits 1 when the table cannot be
read, 0 otherwise; prints what changed.
"""

import html
import os
import re
import sys
import xml.etree.ElementTree as ET

ROW = re.compile(r'\{\s*(\d+)\s*,\s*"(k[A-Za-z0-9]+)"\s*,\s*((?:"(?:[^"\\]|\\.)*"\s*)+)\}')
LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')
PLACEHOLDER = re.compile(r"\{[A-Za-z0-9_]+\}")
CONTEXT = "Notification"
COUNT = 334


def c_string(pieces):
    """The value of adjacent C string literals (the table uses only simple escapes)."""
    text = "".join(LITERAL.findall(pieces))
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), text)


def percent_form(template):
    counter = iter(range(1, 1000))
    return PLACEHOLDER.sub(lambda _: "%" + str(next(counter)), template)


def read_table(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    rows = [(int(code), name, c_string(pieces)) for code, name, pieces in ROW.findall(text)]
    codes = [row[0] for row in rows]
    if codes != list(range(COUNT)):
        sys.exit(f"{path}: expected codes 0 to {COUNT - 1} in order, read {len(rows)} rows")
    return rows


def read_translations(path):
    if not os.path.exists(path):
        return {}
    found = {}
    for context in ET.parse(path).getroot().iter("context"):
        if context.findtext("name") != CONTEXT:
            continue
        for message in context.iter("message"):
            translation = message.find("translation")
            found[message.findtext("source")] = (
                translation.text or "",
                translation.get("type") == "unfinished",
            )
    return found


def escape(text):
    return html.escape(text, quote=True).replace("&#x27;", "&apos;")


def write_catalogue(path, sources, known):
    lines = [
        '<?xml version="1.0" encoding="utf-8"?>',
        "<!DOCTYPE TS>",
        '<TS version="2.1" language="zh_CN" sourcelanguage="en">',
        "<context>",
        f"    <name>{CONTEXT}</name>",
    ]
    for source in sources:
        translation, unfinished = known.get(source, ("", True))
        mark = ' type="unfinished"' if unfinished or not translation else ""
        lines += [
            "    <message>",
            f"        <source>{escape(source)}</source>",
            f"        <translation{mark}>{escape(translation)}</translation>",
            "    </message>",
        ]
    lines += ["</context>", "</TS>", ""]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(__file__))
    table = os.path.join(root, "common", "NotificationTable.cpp")
    catalogue = os.path.join(root, "app", "translations", "notification_zh_cn.ts")
    sources = []
    for _, _, template in read_table(table):
        key = percent_form(template)
        if key not in sources:
            sources.append(key)
    known = read_translations(catalogue)
    for source in sources:
        if source not in known:
            print(f"new, to translate: {source}")
    for source in known:
        if source not in sources:
            print(f"removed, no longer in the table: {source}")
    write_catalogue(catalogue, sources, known)
    untranslated = sum(1 for s in sources if not known.get(s, ("", True))[0])
    print(f"{catalogue}: {len(sources)} templates, {untranslated} without a translation")


if __name__ == "__main__":
    main()
