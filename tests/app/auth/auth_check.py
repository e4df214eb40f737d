"""Independent decoders for the auth tests (standard library only).

    auth_check.py signin-url URL
        {"base": "<scheme>://<netloc><path>", "items": [[key, value], ...]} decoded with
        urllib.parse, items in their order in the address.
    auth_check.py exec FILE
        {"exec": [argument, ...], "mimeType": "..."} of the "[Desktop Entry]" group of a desktop
        entry: the Exec value unescaped and split by the desktop-entry quoting rules
        (string escapes first, then the quoting inside the command line, then "%%" as "%").
"""

import json
import sys
import urllib.parse

STRING_ESCAPES = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}
QUOTED_ESCAPES = '"`$\\'


def signin_url(url):
    parts = urllib.parse.urlsplit(url)
    items = urllib.parse.parse_qsl(parts.query, keep_blank_values=True, strict_parsing=True)
    return {"base": f"{parts.scheme}://{parts.netloc}{parts.path}", "items": items}


def unescape_string(value):
    out, i = [], 0
    while i < len(value):
        c = value[i]
        if c == "\\" and i + 1 < len(value) and value[i + 1] in STRING_ESCAPES:
            out.append(STRING_ESCAPES[value[i + 1]])
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def split_command(command):
    args, current, quoted, i = [], None, False, 0
    while i < len(command):
        c = command[i]
        if quoted:
            if c == "\\":
                if i + 1 >= len(command) or command[i + 1] not in QUOTED_ESCAPES:
                    raise ValueError(f"bad escape in quoted argument at {i}")
                current += command[i + 1]
                i += 2
                continue
            if c == '"':
                quoted = False
            else:
                current += c
        elif c == " ":
            if current is not None:
                args.append(current)
                current = None
        elif c == '"':
            quoted = True
            current = current or ""
        else:
            current = (current or "") + c
        i += 1
    if quoted:
        raise ValueError("unterminated quote")
    if current is not None:
        args.append(current)
    return [a.replace("%%", "%") for a in args]


def desktop_entry(path):
    group, values = None, {}
    with open(path, "r", encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                values[key.strip()] = value.strip()
    return {"exec": split_command(unescape_string(values.get("Exec", ""))),
            "mimeType": values.get("MimeType", "")}


def main(argv):
    if len(argv) == 3 and argv[1] == "signin-url":
        result = signin_url(argv[2])
    elif len(argv) == 3 and argv[1] == "exec":
        result = desktop_entry(argv[2])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
