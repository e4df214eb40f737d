"""object_names.txt lists every objectName of app/qml, each with the file it is in, and nothing
else; the check itself on small trees of its own."""

import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import object_names  # noqa: E402


def _unmatched(root, list_path):
    names, prefixes = object_names.qml_object_names(root)
    listed = object_names.listed_names(list_path)
    pairs = {(name, file) for name, file, _, _ in listed}
    unlisted = sorted("%s  %s" % pair for pair in names if pair not in pairs)
    stale = []
    for name, file, _, number in listed:
        built = any(file == prefix_file and name.startswith(prefix) and name != prefix
                    for prefix, prefix_file in prefixes)
        if (name, file) not in names and not built:
            stale.append("line %d: %s  %s" % (number, name, file))
    unused_prefixes = sorted("%s...  %s" % (prefix, file) for prefix, file in prefixes
                             if not any(f == file and n.startswith(prefix) and n != prefix
                                        for n, f in pairs))
    return unlisted, stale, unused_prefixes


def test_the_list_matches_the_qml():
    unlisted, stale, unused_prefixes = _unmatched(object_names.ROOT, object_names.LIST)
    assert unlisted == [], "objectNames missing from object_names.txt (object_names.py " \
                           "--add-missing adds them)"
    assert stale == [], "names listed that app/qml does not have"
    assert unused_prefixes == [], "built names with no value listed"


def test_no_name_is_listed_twice_for_one_file():
    seen = set()
    twice = []
    for name, file, _, number in object_names.listed_names():
        if (name, file) in seen:
            twice.append("line %d: %s  %s" % (number, name, file))
        seen.add((name, file))
    assert twice == []


def _tree(tmp_path, qml, listed):
    folder = tmp_path / "app" / "qml" / "Coffrel"
    folder.mkdir(parents=True)
    (folder / "Page.qml").write_text(qml)
    list_path = tmp_path / "names.txt"
    list_path.write_text("# a comment\n\n" + listed)
    return str(tmp_path), str(list_path)


PAGE = '''Item {
    Button {
        objectName: "okButton"
        text: qsTr("OK")
    }
    Repeater {
        delegate: Rectangle {
            objectName: "option_" + code
        }
    }
    Item { objectName: own ? "ownOption" : "otherOption" }
}
'''
FILE = "app/qml/Coffrel/Page.qml"
COMPLETE = "".join("%s  %s  what\n" % (name, FILE)
                   for name in ["okButton", "option_a", "ownOption", "otherOption"])


@pytest.mark.parametrize("listed,expected", [
    (COMPLETE, ([], [], [])),
    (COMPLETE.replace("otherOption", "elseOption"),
     (["otherOption  " + FILE], ["line 6: elseOption  " + FILE], [])),
    (COMPLETE.replace("okButton  " + FILE, "okButton  app/qml/Other.qml"),
     (["okButton  " + FILE], ["line 3: okButton  app/qml/Other.qml"], [])),
    (COMPLETE.replace("option_a", "option_"), ([], ["line 4: option_  " + FILE],
                                               ["option_...  " + FILE])),
], ids=["complete", "one-missing-one-stale", "wrong-file", "built-name-without-value"])
def test_the_check_finds_what_differs(tmp_path, listed, expected):
    root, list_path = _tree(tmp_path, PAGE, listed)
    assert _unmatched(root, list_path) == expected


def test_descriptions_name_the_type_and_text(tmp_path):
    root, _ = _tree(tmp_path, PAGE, "")
    names, prefixes = object_names.qml_object_names(root)
    assert names[("okButton", FILE)] == 'Button "OK"'
    assert prefixes == {("option_", FILE)}


def test_a_line_without_three_fields_is_refused(tmp_path):
    path = tmp_path / "names.txt"
    path.write_text("okButton app/qml/Page.qml\n")
    with pytest.raises(ValueError, match="line|names.txt:1"):
        object_names.listed_names(str(path))
