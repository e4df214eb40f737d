"""The include check on small trees of its own: each case writes a README layout table and a few
sources into a fresh git repository, runs scripts/check-includes.py on it and compares the exit
status and the violations printed."""

import os
import subprocess
import sys

import pytest

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "check-includes.py")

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


def run_check(tmp_path, table=TABLE, extra=None):
    (tmp_path / "README.md").write_text("# Tree\n\n## Layout\n\n| level | step | folder | what |\n"
                                        "|---|---|---|---|\n" + table + "\n## Next\n")
    for name, text in {**SOURCES, **(extra or {})}.items():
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
