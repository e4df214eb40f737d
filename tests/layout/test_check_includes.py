"""The include check on small trees of its own: each case writes a README layout table and a few
sources into a fresh git repository, runs scripts/check-includes.py on it and compares the exit
status and the violations printed."""

import os
import re
import subprocess
import sys

import pytest

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "check-includes.py")
REPO_README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")

# Two libraries: lib/ with a lower and a higher step, and app/ on the level above.
TABLE = """| 2 | | `app/` | the program |
| 1 | 2 | `lib/high/` | the higher step |
| 1 | 1 | `lib/low/` | the lower step |
"""

SOURCES = {
    "app/Main.cpp": '#include "lib/high/High.h"\n',
    "lib/high/High.h": '#include "lib/low/Low.h"\n',
    "lib/high/High.cpp": '#include "High.h"\n#include <QString>\n#include <vector>\n',
    "lib/low/Low.h": "#pragma once\n",
    "lib/low/Low.cpp": '#include "Low.h"\n',
}


def repo_table():
    """The rows of the repository's own layout table."""
    rows = []
    in_layout = False
    with open(REPO_README, encoding="utf-8") as text:
        for line in text:
            if line.startswith("## "):
                in_layout = line.strip() == "## Layout"
            elif in_layout and re.match(r"\|\s*[0-9]+\s*\|", line):
                rows.append(line)
    return "".join(rows)


def run_check(tmp_path, table=TABLE, extra=None, sources=None):
    (tmp_path / "README.md").write_text("# Tree\n\n## Layout\n\n| level | step | folder | what |\n"
                                        "|---|---|---|---|\n" + table + "\n## Next\n")
    for name, text in {**(SOURCES if sources is None else sources), **(extra or {})}.items():
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    subprocess.run(["git", "init", "-q", str(tmp_path)], check=True)
    done = subprocess.run([sys.executable, SCRIPT, str(tmp_path)], capture_output=True, text=True)
    return done.returncode, done.stdout.splitlines()


def test_the_tree_as_laid_out_passes(tmp_path):
    status, lines = run_check(tmp_path)
    assert (status, lines) == (0, [])


# An include up the table is refused whichever form names it; the own-folder forms pass.
@pytest.mark.parametrize("include, refused", [
    ('#include "app/Main.h"', "app/Main.h (app/ is not below lib/low/)"),
    ("#include <app/Main.h>", "app/Main.h (app/ is not below lib/low/)"),
    ("#  include <lib/high/High.h>", "lib/high/High.h (lib/high/ is not below lib/low/)"),
    ('#include "../high/High.h"', "lib/high/High.h (lib/high/ is not below lib/low/)"),
    ("#include <lib/low/Low.h>", None),
    ("#include <QString>", None),
    ("#include <app>", None),  # a system header that shares a folder's first segment
])
def test_an_include_up_the_table_is_refused_in_either_form(tmp_path, include, refused):
    status, lines = run_check(tmp_path, extra={
        "app/Main.h": "#pragma once\n",
        "lib/low/Planted.cpp": "// planted\n" + include + "\n",
    })
    if refused is None:
        assert (status, lines) == (0, [])
    else:
        assert status == 1
        assert lines == [f"check-includes: lib/low/Planted.cpp:2: includes {refused}"]


# A row inside the folder of a row that may include it reads as if the parent sat below its own
# subfolder; a subfolder ranked above its parent (tessel/core over tessel/) is fine.
@pytest.mark.parametrize("table, refused", [
    (TABLE + "| 1 | 1 | `lib/high/sub/` | ranked below its parent |\n",
     ["lib/high/sub/ is ranked below its parent lib/high/"]),
    (TABLE + "| 0 | | `lib/high/sub/` | a lower level |\n",
     ["lib/high/sub/ is ranked below its parent lib/high/"]),
    (TABLE + "| 1 | 3 | `lib/high/sub/` | ranked above its parent |\n", []),
    (TABLE + "| 2 | | `app/ui/` | its parent's peer |\n", []),
])
def test_a_subfolder_ranked_below_its_parent_is_refused(tmp_path, table, refused):
    status, lines = run_check(tmp_path, table=table)
    assert status == (1 if refused else 0)
    assert lines == [f"check-includes: README layout: {text}, which would include it from above"
                     for text in refused]


# The tests of a library share its tests/<library>/support/; the tests of another library do not.
@pytest.mark.parametrize("including, refused", [
    ("tests/lib/low/LowTest.cpp", None),
    ("tests/lib/high/HighTest.cpp", None),
    ("tests/app/MainTest.cpp", "tests/lib/support/Helper.h "
     "(tests of tests/lib/support/Helper.h are not below those of app/)"),
])
def test_a_librarys_test_support_serves_its_own_tests_only(tmp_path, including, refused):
    status, lines = run_check(tmp_path, extra={
        "tests/lib/support/Helper.h": '#include "tests/lib/high/HighTest.h"\n',
        "tests/lib/high/HighTest.h": "#pragma once\n",
        including: '#include "tests/lib/support/Helper.h"\n',
    })
    if refused is None:
        assert (status, lines) == (0, [])
    else:
        assert (status, lines) == (1, [f"check-includes: {including}:1: includes {refused}"])


# The console program's order as the repository's own table gives it: start-up above the bridge,
# sign-on, update, billing, the QML modules and the test driver (peers), those above
# configuration, language and the single instance, those above the log file, and that above crash
# reporting.
@pytest.mark.parametrize("planted, target, refused", [
    ("app/config/Planted.cpp", "app/bridge/VestaBridge.h", "app/bridge/ is not below app/config/"),
    ("app/config/Planted.cpp", "app/startup/Startup.h", "app/startup/ is not below app/config/"),
    ("app/bridge/Planted.cpp", "app/startup/Startup.h", "app/startup/ is not below app/bridge/"),
    ("app/bridge/Planted.cpp", "app/auth/CasdoorHelper.h", "app/auth/ is not below app/bridge/"),
    ("app/update/Planted.cpp", "app/testdriver/TestDriver.h",
     "app/testdriver/ is not below app/update/"),
    ("app/config/Planted.cpp", "app/instance/SingleApplication.h",
     "app/instance/ is not below app/config/"),
    ("app/crash/Planted.cpp", "app/log/AppLog.h", "app/log/ is not below app/crash/"),
    ("app/startup/Planted.cpp", "app/bridge/VestaBridge.h", None),
    ("app/startup/Planted.cpp", "app/testdriver/TestDriver.h", None),
    ("app/bridge/Planted.cpp", "app/config/ServerProfile.h", None),
    ("app/auth/Planted.cpp", "app/instance/SingleApplication.h", None),
    ("app/config/Planted.cpp", "app/log/AppLog.h", None),
    ("app/log/Planted.cpp", "app/crash/Reporting.h", None),
])
def test_the_repositorys_table_holds_the_consoles_order(tmp_path, planted, target, refused):
    status, lines = run_check(tmp_path, table=repo_table(), sources={
        target: "#pragma once\n",
        planted: f'#include "{target}"\n',
    })
    if refused is None:
        assert (status, lines) == (0, [])
    else:
        assert status == 1
        assert lines == [f"check-includes: {planted}:1: includes {target} ({refused})"]
