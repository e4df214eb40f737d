"""Reads the PNG files the test driver writes (8-bit RGB or RGBA, not interlaced, as Qt saves
them), so that a check can tell a blank grab from a drawn one without an imaging library."""

import struct
import zlib

_SIGNATURE = b"\x89PNG\r\n\x1a\n"
_CHANNELS = {2: 3, 6: 4}  # colour type: RGB, RGBA


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_png(path, last_row=None):
    """Returns (width, height, rows): rows is a list of bytes objects, one per line of pixels,
    from the top down to `last_row` when given (each line is decoded from the one above it, so
    the lines below are left undecoded)."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(_SIGNATURE):
        raise ValueError("%s is not a PNG file" % path)
    pos = len(_SIGNATURE)
    header = None
    compressed = b""
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
        elif kind == b"IEND":
            break
    if header is None:
        raise ValueError("%s has no header" % path)
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in _CHANNELS or interlace:
        raise ValueError("%s: unsupported PNG (depth %d, colour type %d, interlace %d)"
                         % (path, depth, colour, interlace))
    bpp = _CHANNELS[colour]
    stride = width * bpp
    raw = zlib.decompress(compressed)
    rows = []
    previous = bytearray(stride)
    for y in range(height if last_row is None else min(height, last_row + 1)):
        start = y * (stride + 1)
        kind = raw[start]
        line = bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - bpp] if i >= bpp else 0
            up = previous[i]
            upper_left = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                line[i] = (line[i] + _paeth(left, up, upper_left)) & 0xFF
        rows.append(bytes(line))
        previous = line
    return width, height, rows


def pixel(rows, x, y, channels):
    """The (r, g, b) of one pixel."""
    start = x * channels
    return tuple(rows[y][start:start + 3])


def row_colours(path, y):
    """The set of (r, g, b) values on line `y` of the image."""
    width, _, rows = read_png(path, last_row=y)
    channels = len(rows[y]) // width
    return {pixel(rows, x, y, channels) for x in range(width)}


def distinct_colours(path, limit=64):
    """How many distinct (r, g, b) values the image holds, counting up to `limit`."""
    width, _, rows = read_png(path)
    channels = len(rows[0]) // width if rows else 3
    seen = set()
    for row in rows:
        for x in range(width):
            seen.add(pixel([row], x, 0, channels))
            if len(seen) >= limit:
                return len(seen)
    return len(seen)
