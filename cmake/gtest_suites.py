#!/usr/bin/python3
"""Lists a GoogleTest program's tests and writes a CTest file with one test per test suite.

A sanitizer build spends most of a short test's time starting and ending its process (loading the
libraries, the sanitizers' set-up, the leak check at exit): running each suite in one process
keeps that cost once per suite instead of once per test. CTest runs this file's output before the
tests (the include file written by coffrel_discover_gtest_suites), again whenever the program is
newer than the file.

    gtest_suites.py --program NAME --out FILE --working-dir DIR --timeout S --per-test S
                    [--labels L,L] [--filter GLOB] [--properties TEXT] -- COMMAND...

COMMAND runs the program (the test environment's env(1) and the program's path). Each suite
becomes the test "NAME:Suite" running "COMMAND --gtest_filter=Suite.*" (with --filter, only the
tests the filter selects); its time limit is --timeout plus --per-test for each test after the
first, at most three times --timeout. A suite whose every test skipped itself is reported as
skipped; one failing test fails it. --properties is added to each test's properties as CMake
text (for example ENVIRONMENT "A=b")."""

import argparse
import re
import subprocess
import sys

# GoogleTest's summary when nothing passed and every test skipped itself: the skipped tests'
# list ends the output, so a failure or a sanitizer report after it keeps the test failed.
ALL_SKIPPED = ("\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:"
               "(\n\\[  SKIPPED \\] [^\n]*)+\n?$")


def cmake_bracket(text):
    """text as a CMake bracket argument, which takes it verbatim."""
    equals = "="
    while f"]{equals}]" in text:
        equals += "="
    return f"[{equals}[{text}]{equals}]"


def cmake_quoted(text):
    """text as a quoted CMake argument (escapes processed: a newline stays a newline)."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n").replace(
        "$", "\\$").replace(";", "\\;") + '"'


def suites(listing):
    """The program's suites in its order, each with the names of its listed tests, from
    --gtest_list_tests."""
    found = {}
    suite = None
    for line in listing.splitlines():
        if not line.strip():
            continue
        if not line.startswith(" "):
            # "Suite." or "Prefix/Suite/0.  # TypeParam = int"
            suite = re.sub(r"\.(\s*#.*)?$", "", line.strip())
            found.setdefault(suite, [])
        elif suite is not None:
            # "Test" or "Test/0  # GetParam() = ..."
            found[suite].append(re.sub(r"\s*#.*$", "", line.strip()))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--working-dir", required=True)
    parser.add_argument("--timeout", type=int, required=True)
    parser.add_argument("--per-test", type=int, required=True)
    parser.add_argument("--labels", default="")
    parser.add_argument("--filter", default="")
    parser.add_argument("--properties", default="")
    parser.add_argument("--discovery-timeout", type=int, default=60)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()

    listing_command = args.command + ["--gtest_list_tests"]
    if args.filter:
        listing_command.append("--gtest_filter=" + args.filter)
    try:
        listed = subprocess.run(listing_command, cwd=args.working_dir, capture_output=True,
                                text=True, errors="replace", timeout=args.discovery_timeout)
    except subprocess.TimeoutExpired:
        sys.exit(f"Listing the tests of {args.program} took over {args.discovery_timeout} s")
    if listed.returncode != 0:
        sys.exit(f"Listing the tests of {args.program} failed ({listed.returncode}):\n"
                 f"{listed.stdout}{listed.stderr}")

    lines = []
    for suite, tests in suites(listed.stdout).items():
        count = len(tests)
        if count == 0:
            continue
        name = f"{args.program}:{suite}"
        # Under a filter, a suite runs the tests the filter left of it.
        if args.filter:
            selection = ":".join(f"{suite}.{test}" for test in tests)
        else:
            selection = f"{suite}.*"
        timeout = min(args.timeout + args.per_test * (count - 1), 3 * args.timeout)
        command = " ".join(cmake_bracket(a) for a in args.command
                           + [f"--gtest_filter={selection}"])
        lines.append(f"add_test({cmake_bracket(name)} {command})")
        properties = [
            f"WORKING_DIRECTORY {cmake_bracket(args.working_dir)}",
            f"TIMEOUT {timeout}",
            f"SKIP_REGULAR_EXPRESSION {cmake_quoted(ALL_SKIPPED)}",
        ]
        if args.labels:
            properties.append("LABELS " + cmake_bracket(args.labels.replace(",", ";")))
        if args.properties:
            properties.append(args.properties)
        lines.append(f"set_tests_properties({cmake_bracket(name)} PROPERTIES "
                     + " ".join(properties) + ")")
    with open(args.out, "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
