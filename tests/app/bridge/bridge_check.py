"""Independent readers for the console bridge's tests (standard library only). Each prints one
JSON value on standard output.

    bridge_check.py codes HEADER
        {"<code>": "<enumerator>", ...}: the enumerators of Notification::NotificationCode as
        the header declares them ("kName = 12,"), read apart from the library's code table.
    bridge_check.py rows DATABASE TABLE
        [{column: value, ...}, ...]: every row of an unkeyed SQLite table, read with sqlite3
        (bytes as UTF-8 text).
    bridge_check.py sha256 TEXT...
        ["<hex digest>", ...]: hashlib's SHA-256 of each text's UTF-8 bytes.
"""

import hashlib
import json
import re
import sqlite3
import sys

ENUMERATOR = re.compile(r"^\s*(k[A-Za-z0-9]+)\s*=\s*([0-9]+)\s*,?\s*$")


def codes(header):
    out = {}
    inside = False
    with open(header, encoding="utf-8") as text:
        for line in text:
            if "enum NotificationCode" in line:
                inside = True
                continue
            if inside and line.strip().startswith("};"):
                break
            match = ENUMERATOR.match(line) if inside else None
            if match:
                name, value = match.groups()
                if value in out:
                    raise SystemExit(f"code {value} declared twice")
                out[value] = name
    return out


def rows(database, table):
    if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", table):
        raise SystemExit(f"not a table name: {table}")
    connection = sqlite3.connect(f"file:{database}?mode=ro", uri=True)
    try:
        connection.row_factory = sqlite3.Row
        result = []
        for row in connection.execute(f"SELECT * FROM {table}"):
            item = {}
            for key in row.keys():
                value = row[key]
                item[key] = value.decode("utf-8") if isinstance(value, bytes) else value
            result.append(item)
        return result
    finally:
        connection.close()


def sha256(texts):
    return [hashlib.sha256(text.encode("utf-8")).hexdigest() for text in texts]


def main(argv):
    if len(argv) == 3 and argv[1] == "codes":
        result = codes(argv[2])
    elif len(argv) == 4 and argv[1] == "rows":
        result = rows(argv[2], argv[3])
    elif len(argv) >= 2 and argv[1] == "sha256":
        result = sha256(argv[2:])
    else:
        raise SystemExit(__doc__)
    json.dump(result, sys.stdout, ensure_ascii=False)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
