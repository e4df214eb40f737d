"""The icon set on disk against its table: every listed file exists, is an SVG document, and
declares the listed drawing size through its width, height and view box; no icon is unlisted.

Read with Python's XML parser, independently of the Qt SVG renderer the console uses."""

import json
import os
import re
import xml.etree.ElementTree as ET

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("COFFREL_SOURCE_DIR", os.path.join(HERE, "..", "..", ".."))
ICON_DIR = os.path.join(SOURCE_DIR, "app", "icons")
SVG_NS = "{http://www.w3.org/2000/svg}"

with open(os.path.join(HERE, "icon-table.json"), encoding="utf-8") as f:
    TABLE = json.load(f)


def length(text):
    """An SVG length in user units ("16", "16px"); None for other units or garbage."""
    m = re.fullmatch(r"\s*([0-9]+(?:\.[0-9]+)?)\s*(px)?\s*", text or "")
    return float(m.group(1)) if m else None


def drawing_size(path):
    root = ET.parse(path).getroot()
    assert root.tag == SVG_NS + "svg", f"{path}: root element is {root.tag}"
    width, height = root.get("width"), root.get("height")
    view_box = root.get("viewBox")
    sizes = []
    if width is not None or height is not None:
        sizes.append(("width/height", (length(width), length(height))))
    if view_box is not None:
        parts = [float(p) for p in re.split(r"[\s,]+", view_box.strip())]
        assert len(parts) == 4, f"{path}: viewBox {view_box!r}"
        sizes.append(("viewBox", (parts[2], parts[3])))
    return sizes


@pytest.mark.parametrize("row", TABLE, ids=[r["file"] for r in TABLE])
def test_icon_has_listed_drawing_size(row):
    path = os.path.join(ICON_DIR, row["file"])
    assert os.path.isfile(path), f"missing icon {row['file']}"
    sizes = drawing_size(path)
    assert sizes, f"{row['file']}: neither width/height nor viewBox"
    for source, size in sizes:
        assert size == (row["width"], row["height"]), f"{row['file']}: {source} is {size}"


def test_no_unlisted_icons():
    listed = {r["file"] for r in TABLE}
    on_disk = {f for f in os.listdir(ICON_DIR) if f.endswith(".svg")}
    assert on_disk - listed == set()
    assert len(listed) == len(TABLE), "a file is listed twice"

