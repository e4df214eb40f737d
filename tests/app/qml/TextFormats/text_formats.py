#!/usr/bin/python3
"""The text formats of the console's QML (app/qml): a text that shows a value is plain.

Qt draws a Text or a Label in its automatic format, which renders a string that holds a tag as
rich text: a value from the server, another user or a file would then be styled by whoever wrote
it, and an <img> in it fetched. So every Text and Label whose text is bound to anything but fixed
words ("...", qsTr("..."), and their sums) says `textFormat: Text.PlainText`. The few of our own
texts that carry tags (a link, a bold part) are listed in ALLOWED with the reason; the values they
take in are escaped there (Utils.escapeHtml).

Checked are Text and Label, the components of app/qml whose root is one of them or that declare
a `textFormat` of their own (for these the root's format is the default), the inline components
built the same way (`component Value: Text {...}`: a `text` bound where Value is used, in its
file or elsewhere as File.Value, is checked like one bound on a Text), a ToolTip with a text and
no content item of its own (the style's is in the automatic format), and attached `ToolTip.text`
bindings.

    text_formats.py [root]   prints each text without a plain format and exits 1 when there is one
                             (a root other than this repository's is checked without the list)
"""

import os
import re
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..", ".."))

# (file, id or objectName): why the text is rich. The values these take in are escaped.
ALLOWED = {
    ("app/qml/Coffrel/Components/BillingBanner.qml", "billingBannerText"): "the fixed link in the billing message",
    ("app/qml/Coffrel/Dialogs/PausedReminderDialog.qml", "messageText"):
        "the fixed \"My Bills\" link",
    ("app/qml/Coffrel/Dialogs/EncryptFailurePopup.qml", "failureText"):
        "the link on the reason; every part escaped",
    ("app/qml/Coffrel/Dialogs/SendToCliDialog.qml", "explanation"):
        "the underlined name of the instance in a fixed sentence",
    ("app/qml/Coffrel/Dialogs/SendToCliDialog.qml", "commandText"):
        "the coloured words of the command; the room code escaped",
    ("app/qml/Coffrel/Components/HintTooltip.qml", "hintLabel"):
        "the format its caller chose, plain unless it says otherwise",
    ("app/qml/Coffrel/Components/HintTooltip.qml", "naturalLine"):
        "never drawn: measures hintLabel's text in the format hintLabel draws it",
}

PLAIN = {"Text.PlainText", "Label.PlainText", "TextEdit.PlainText"}
BASE_TYPES = {"Text", "Label"}

_STRING = re.compile(r'"(?:[^"\\\n]|\\.)*"|\'(?:[^\'\\\n]|\\.)*\'|`(?:[^`\\]|\\.)*`')
_OPENING = re.compile(r"(?:^|[\s:;{])([A-Z][\w]*(?:\.[A-Z][\w]*)*)\s*\{")
_COMPONENT = re.compile(r"^\s*component\s+([A-Z]\w*)\s*:")
_BINDING = re.compile(r"^\s*((?:[a-z_]\w*|[A-Z]\w*\.[a-z]\w*)(?:\.\w+)*)\s*:\s*(.*)$")
_TRANSLATED = re.compile(r"\b(?:qsTr|qsTrId|qsTranslate|QT_TR_NOOP)\(\s*S(?:\s*,\s*S)*\s*\)")
_CONTINUES_AFTER = ("+", "-", "*", "/", "?", ":", "&&", "||", ",", "(", "[", "{", "=")
_CONTINUES_BEFORE = ("+", "-", "*", "/", "?", ":", "&&", "||", ".", ")", "]")


def _strip_comments(source):
    """The source with comments blanked out (newlines kept, strings untouched)."""
    out = []
    i = 0
    n = len(source)
    while i < n:
        c = source[i]
        if c in "\"'`":
            match = _STRING.match(source, i)
            end = match.end() if match else i + 1
            out.append(source[i:end])
            i = end
        elif source.startswith("//", i):
            end = source.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif source.startswith("/*", i):
            end = source.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", source[i:end]))
            i = end
        else:
            out.append(c)
            i += 1
    return "".join(out)


def _blank_strings(line):
    return _STRING.sub(lambda m: "S", line)


class QmlObject:
    def __init__(self, kind, line, parent):
        self.kind = kind
        self.line = line
        self.parent = parent
        self.bindings = {}     # name -> expression
        self.children = []     # (binding name or None, QmlObject)
        self.component = None  # the name it declares, for an inline component's root


def parse(source):
    """The object tree of one QML file: the root QmlObject (None when there is none)."""
    lines = _strip_comments(source).splitlines()
    root = None
    stack = []
    index = 0
    while index < len(lines):
        line = lines[index]
        bare = _blank_strings(line)
        opening = None
        for match in _OPENING.finditer(bare):
            opening = match
            break
        binding = _BINDING.match(bare)
        if opening and (not binding or opening.start(1) >= binding.start(2)):
            parent = stack[-1] if stack else None
            obj = QmlObject(opening.group(1), index + 1, parent)
            owner = binding.group(1) if binding else None
            declared = _COMPONENT.match(bare)
            if declared and opening.start(1) > declared.end(0) - 1:
                obj.component = declared.group(1)
            if parent is not None:
                parent.children.append((owner, obj))
            elif root is None:
                root = obj
            stack.append(obj)
            # The rest of the line may hold bindings ("Item { objectName: "x" }") and closings.
            rest = line[line.find("{", opening.start(1)) + 1:] if "{" in line else ""
            _one_line_bindings(obj, rest)
            closes = _blank_strings(rest).count("}") - _blank_strings(rest).count("{")
            for _ in range(max(0, closes)):
                if stack:
                    stack.pop()
            index += 1
            continue
        if binding and stack and not bare.strip().startswith("}"):
            name = binding.group(1)
            expression, index = _expression(lines, index, binding.start(2))
            if name not in ("function", "signal", "property") and not name.startswith("on"):
                stack[-1].bindings[name] = expression.strip()
            continue
        # Property declarations hold their value as a binding too (one whose value is an object
        # was read above as that object's opening).
        declared = re.match(r"^\s*(?:readonly\s+|required\s+|default\s+)*property\s+[\w<>.]+\s+"
                            r"(\w+)\s*:\s*(.*)$", bare)
        if declared and stack:
            value_start = len(line) - len(declared.group(2))
            expression, index = _expression(lines, index, value_start)
            stack[-1].bindings["property " + declared.group(1)] = expression.strip()
            continue
        if re.match(r"^\s*(?:readonly\s+|required\s+|default\s+)*property\s+[\w<>.]+\s+(\w+)"
                    r"\s*$", bare) and stack:
            stack[-1].bindings["property " + bare.split()[-1]] = None
        depth = bare.count("{") - bare.count("}")
        if depth < 0:
            for _ in range(-depth):
                if stack:
                    stack.pop()
        elif depth > 0 and stack:
            # A block that is not an object (a function body): skip to its end.
            index = _skip_block(lines, index, depth)
            continue
        index += 1
    return root


def _one_line_bindings(obj, rest):
    # Strings masked in place, so that a part of the mask is the same part of the line.
    masked = _STRING.sub(lambda m: "S" * len(m.group(0)), rest)
    start = 0
    for part in masked.split(";"):
        match = _BINDING.match(part.replace("}", " "))
        if match:
            raw = rest[start:start + len(part)].replace("}", " ")
            obj.bindings[match.group(1)] = raw[match.start(2):].strip()
        start += len(part) + 1


def _skip_block(lines, index, depth):
    index += 1
    while index < len(lines) and depth > 0:
        bare = _blank_strings(lines[index])
        depth += bare.count("{") - bare.count("}")
        index += 1
    return index


def _balance(text):
    bare = _blank_strings(text)
    return sum(bare.count(c) for c in "([{") - sum(bare.count(c) for c in ")]}")


def _expression(lines, index, start):
    """The expression that starts at column `start` of line `index`, and the next line's index."""
    text = lines[index][start:]
    index += 1
    while index < len(lines):
        tail = _blank_strings(text).rstrip()
        following = lines[index].strip()
        if _balance(text) > 0 or tail.endswith(_CONTINUES_AFTER) \
                or (following.startswith(_CONTINUES_BEFORE) and not following.startswith("}")):
            text += "\n" + lines[index]
            index += 1
            continue
        break
    return text, index


def is_fixed(expression):
    """Whether a text binding holds fixed words only: literals, qsTr(...) of literals, sums."""
    bare = _blank_strings(expression)
    previous = None
    while previous != bare:
        previous = bare
        bare = _TRANSLATED.sub("S", bare)
    return re.fullmatch(r"[\sS+()]*S[\sS+()]*", bare) is not None


def _name(obj):
    for key in ("objectName", "id"):
        value = obj.bindings.get(key)
        if value:
            literal = re.fullmatch(r'"([^"]*)"', value)
            return literal.group(1) if literal else value
    return None


def _walk(obj):
    yield obj
    for _, child in obj.children:
        yield from _walk(child)


def qml_files(root):
    for folder, _, files in os.walk(os.path.join(root, "app", "qml")):
        for name in sorted(files):
            if name.endswith(".qml"):
                yield os.path.relpath(os.path.join(folder, name), root)


def text_types(trees):
    """{file: {type name: default format}}: the types built on Text and Label that each file can
    use. Text and Label; the components of app/qml whose root is one of them or that declare a
    `textFormat`; in a file, its own inline components built the same way; and elsewhere these
    by their qualified names (File.Component)."""
    # (file whose bare name it is, None for every file; name; root object; file declaring it)
    definitions = []
    for path, tree in trees.items():
        if tree is None:
            continue
        base = os.path.splitext(os.path.basename(path))[0]
        definitions.append((None, base, tree, path))
        for obj in _walk(tree):
            if obj.component:
                definitions.append((path, obj.component, obj, path))
                definitions.append((None, base + "." + obj.component, obj, path))
    shared = {kind: None for kind in BASE_TYPES}
    local = {path: {} for path in trees}

    def lookup(path, kind):
        for table in (local[path], shared):
            if kind in table:
                return True, table[kind]
        return False, None

    changed = True
    while changed:
        changed = False
        for scope, name, root, path in definitions:
            table = shared if scope is None else local[scope]
            if name in table:
                continue
            known, inherited = lookup(path, root.kind)
            own_format = "property textFormat" in root.bindings
            if known or own_format:
                default = root.bindings.get("textFormat",
                                            root.bindings.get("property textFormat"))
                if default is None and known:
                    default = inherited
                table[name] = default
                changed = True
    return {path: {**shared, **local[path]} for path in trees}


def unplain_texts(root=ROOT, allowed=None):
    """["file:line: Type name: why"] for every text bound to a value without a plain format."""
    allowed = ALLOWED if allowed is None else allowed
    trees = {}
    for path in qml_files(root):
        with open(os.path.join(root, path), encoding="utf-8") as f:
            trees[path] = parse(f.read())
    file_types = text_types(trees)
    found = []
    used = set()
    for path, tree in sorted(trees.items()):
        if tree is None:
            continue
        types = file_types[path]
        for obj in _walk(tree):
            name = _name(obj)
            where = "%s:%d: %s%s" % (path, obj.line, obj.kind, " " + name if name else "")
            for binding, expression in obj.bindings.items():
                if binding == "ToolTip.text" and not is_fixed(expression):
                    found.append(where + ": ToolTip.text shows a value in the style's format")
            text = obj.bindings.get("text")
            if text is None or is_fixed(text):
                continue
            if obj.kind == "ToolTip" and not any(owner == "contentItem"
                                                 for owner, _ in obj.children):
                found.append(where + ": a value in the style's own content item")
                continue
            if obj.kind not in types:
                continue
            listed = (path, name) in allowed
            if listed:
                used.add((path, name))
            text_format = obj.bindings.get("textFormat", types[obj.kind])
            if text_format in PLAIN:
                if listed:
                    found.append(where + ": plain, but listed as rich")
                continue
            if listed:
                continue
            if text_format is None:
                found.append(where + ": a value in the automatic format")
            else:
                found.append(where + ": a value as %s, not on the list of rich texts"
                             % text_format)
    for path, name in sorted(set(allowed) - used):
        found.append("%s: %s: listed as rich, but no such text shows a value" % (path, name))
    return found


def main(argv):
    root = os.path.abspath(argv[1]) if len(argv) > 1 else ROOT
    found = unplain_texts(root, ALLOWED if root == ROOT else {})
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
