"""Every text of app/qml that shows a value is plain, or one of the few listed rich texts; the
check itself on a small tree of its own (fixture/)."""

import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import text_formats  # noqa: E402

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixture")
FOLDER = "app/qml/Coffrel/"
FIXTURE_ALLOWED = {
    (FOLDER + "Rich.qml", "billLink"): "a fixed link around an escaped name",
}


def test_every_text_of_the_console_that_shows_a_value_is_plain_or_listed():
    assert text_formats.unplain_texts() == []


def _fixture_findings(allowed=FIXTURE_ALLOWED):
    found = {}
    for line in text_formats.unplain_texts(FIXTURE, allowed):
        path, rest = line.split(":", 1)
        found.setdefault(path, []).append(rest)
    return found


@pytest.mark.parametrize("name,expected", [
    ("Missing.qml", ["Text domainName: a value in the automatic format",
                     "Label userName: a value in the automatic format",
                     "Text countLine: a value in the automatic format"]),
    ("Plain.qml", []),
    ("Rich.qml", ["Text unlisted: a value as Text.StyledText, not on the list of rich texts"]),
    ("Caption.qml", []),
    ("Heading.qml", []),
    ("Uses.qml", ["Heading heading: a value in the automatic format",
                  "Rectangle: ToolTip.text shows a value in the style's format",
                  "ToolTip styleContent: a value in the style's own content item",
                  "Inline.Value elsewhere: a value in the automatic format"]),
    # The value is bound where the inline component is used, not where it is declared.
    ("Inline.qml", ["Value creatorValue: a value in the automatic format",
                    "Title title: a value in the automatic format"]),
], ids=["missing-format", "plain-and-fixed", "listed-and-unlisted-rich", "plain-component",
        "automatic-component", "uses-of-components-and-tooltips", "inline-components"])
def test_the_check_reports_the_values_without_a_plain_format(name, expected):
    found = _fixture_findings().get(FOLDER + name, [])
    # Line numbers aside: "<line>: <type> <name>: <why>".
    assert [line.split(": ", 1)[1] for line in found] == expected


def test_the_reports_point_at_the_line_of_the_object():
    found = _fixture_findings()[FOLDER + "Missing.qml"]
    assert [line.split(":", 1)[0] for line in found] == ["6", "10", "11"]


@pytest.mark.parametrize("allowed,expected", [
    ({(FOLDER + "Plain.qml", "domainName"): "plain after all"},
     [FOLDER + "Plain.qml:6: Text domainName: plain, but listed as rich",
      FOLDER + "Rich.qml:6: Text billLink: a value as Text.RichText, not on the list of rich "
               "texts"]),
    ({**FIXTURE_ALLOWED, (FOLDER + "Rich.qml", "removed"): "gone"},
     [FOLDER + "Rich.qml: removed: listed as rich, but no such text shows a value"]),
], ids=["listed-plain-text-and-missing-entry", "stale-entry"])
def test_the_list_of_rich_texts_is_kept_exact(allowed, expected):
    baseline = set(text_formats.unplain_texts(FIXTURE, FIXTURE_ALLOWED))
    found = text_formats.unplain_texts(FIXTURE, allowed)
    assert sorted(set(found) - baseline) == sorted(expected)


def test_the_script_exits_1_on_a_finding_and_0_on_a_clean_tree(tmp_path, capsys):
    assert text_formats.main(["text_formats.py", FIXTURE]) == 1
    assert "Missing.qml:6: Text domainName" in capsys.readouterr().out
    (tmp_path / "app" / "qml").mkdir(parents=True)
    (tmp_path / "app" / "qml" / "Page.qml").write_text(
        "import QtQuick\nText {\n    text: model.name\n    textFormat: Text.PlainText\n}\n")
    assert text_formats.main(["text_formats.py", str(tmp_path)]) == 0
