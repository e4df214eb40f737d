#!/usr/bin/python3
"""An independent writer and reader of the block-file container, from its layout tables.

  write <case> <container> <items>   builds the container of a case (empty, three, many) and
                                     lists its items, one lower-case hex line each
  read <container> <items>           checks a container's layout and lists its items

Layout, all integers little-endian: the items (each a uint64 length and its bytes) from
offset 0, then one 24-byte block entry per block (uint64 first item, uint64 end item, int32
first offset, int32 end offset), then the 64-byte trailer (uint64 magic, version 2, block
count, item count, 32 zero bytes). A block holds at most 256 items.
"""

import random
import struct
import sys

MAGIC = 0x4788D13E7FEFE21F
VERSION = 2
PER_BLOCK = 256
ENTRY = struct.Struct("<QQii")
TRAILER = struct.Struct("<QQQQ32x")


def build(items):
    region = bytearray()
    blocks = []
    for index, item in enumerate(items):
        start = len(region)
        region += struct.pack("<Q", len(item)) + item
        if index % PER_BLOCK == 0:
            blocks.append([index, index + 1, start, len(region)])
        else:
            blocks[-1][1] = index + 1
            blocks[-1][3] = len(region)
    table = b"".join(ENTRY.pack(*b) for b in blocks)
    return bytes(region) + table + TRAILER.pack(MAGIC, VERSION, len(blocks), len(items))


def case_items(name):
    if name == "empty":
        return []
    if name == "three":
        return [b"a", b"bc", b"def"]
    if name == "many":
        rng = random.Random(40)
        return [bytes(rng.randrange(256) for _ in range((i * 7) % 23)) for i in range(300)]
    raise SystemExit("unknown case " + name)


def parse(data):
    if len(data) == 0:
        return []
    if len(data) < TRAILER.size:
        raise ValueError("shorter than the trailer")
    magic, _version, block_count, item_count = TRAILER.unpack_from(data, len(data) - TRAILER.size)
    if magic != MAGIC:
        raise ValueError("wrong magic number")
    region_size = len(data) - TRAILER.size - ENTRY.size * block_count
    if region_size < 0:
        raise ValueError("table does not fit")
    items = []
    next_item, next_offset = 0, 0
    for b in range(block_count):
        first, end, first_off, end_off = ENTRY.unpack_from(data, region_size + ENTRY.size * b)
        if (first, first_off) != (next_item, next_offset) or not 1 <= end - first <= PER_BLOCK:
            raise ValueError("block %d does not follow" % b)
        pos = first_off
        for _ in range(end - first):
            (n,) = struct.unpack_from("<Q", data, pos)
            items.append(data[pos + 8:pos + 8 + n])
            pos += 8 + n
        if pos != end_off or end_off > region_size:
            raise ValueError("block %d ends at %d, its entry says %d" % (b, pos, end_off))
        next_item, next_offset = end, end_off
    if next_item != item_count or next_offset != region_size:
        raise ValueError("counts do not add up")
    return items


def write_items(path, items):
    with open(path, "w", encoding="ascii") as f:
        for item in items:
            f.write(item.hex() + "\n")


def main(argv):
    if len(argv) == 5 and argv[1] == "write":
        items = case_items(argv[2])
        with open(argv[3], "wb") as f:
            f.write(build(items))
        write_items(argv[4], items)
        return 0
    if len(argv) == 4 and argv[1] == "read":
        with open(argv[2], "rb") as f:
            data = f.read()
        try:
            items = parse(data)
        except (ValueError, struct.error) as e:
            print("damaged container: %s" % e, file=sys.stderr)
            return 1
        write_items(argv[3], items)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
