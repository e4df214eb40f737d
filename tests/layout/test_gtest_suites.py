"""The registration of a GoogleTest program's suites as CTest tests (cmake/gtest_suites.py): a
small program of its own, compiled here, listed by the script, and run by CTest from the file the
script writes; each suite's outcome and the tests it ran are compared with what was planted."""

import json
import os
import re
import subprocess
import sys

import pytest

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "cmake", "gtest_suites.py")

PROGRAM = r"""
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>

TEST(AllSkip, First) { GTEST_SKIP() << "tool missing"; }
TEST(AllSkip, Second) { GTEST_SKIP() << "tool missing"; }
TEST(Mixed, Skipped) { GTEST_SKIP() << "tool missing"; }
TEST(Mixed, Passes) { std::puts("ran Mixed.Passes"); }
TEST(SkipThenFail, Skipped) { GTEST_SKIP() << "tool missing"; }
TEST(SkipThenFail, Fails) { EXPECT_EQ(1, 2); }
// Skips, then the process reports an error after GoogleTest's summary (as a leak check does).
TEST(SkipThenLateError, Skipped) {
    std::atexit([] {
        std::fputs("ERROR: reported at exit\n", stderr);
        std::_Exit(23);
    });
    GTEST_SKIP();
}
TEST(Passing, One) { std::puts("ran Passing.One"); }
TEST(Passing, Two) { std::puts("ran Passing.Two"); }
class Param : public ::testing::TestWithParam<int> {};
TEST_P(Param, Runs) { std::printf("ran Param %d\n", GetParam()); }
INSTANTIATE_TEST_SUITE_P(Rows, Param, ::testing::Values(1, 2, 3));
"""


@pytest.fixture(scope="module")
def program(tmp_path_factory):
    folder = tmp_path_factory.mktemp("program")
    source = folder / "suites.cpp"
    source.write_text(PROGRAM)
    binary = folder / "suites"
    subprocess.run(["g++", "-std=c++20", str(source), "-o", str(binary), "-lgtest",
                    "-lgtest_main", "-pthread"], check=True)
    return binary


def register(folder, program, *extra):
    tests_file = folder / "suites_tests.cmake"
    subprocess.run([sys.executable, SCRIPT, "--program", "suites", "--out", str(tests_file),
                    "--working-dir", str(folder), "--timeout", "60", "--per-test", "30",
                    "--labels", "unit,quick", *extra, "--", "/usr/bin/env", "A=b",
                    str(program)], check=True)
    (folder / "CTestTestfile.cmake").write_text(f'include("{tests_file}")\n')
    return tests_file.read_text()


def outcomes(folder, *args):
    """Each test's outcome in a CTest run of the folder, and the run's output."""
    run = subprocess.run(["ctest", "--test-dir", str(folder), "-V", *args],
                         capture_output=True, text=True)
    found = {}
    for match in re.finditer(r"Test +#[0-9]+: (\S+) \.+\**\s*(Passed|Failed|Skipped)",
                             run.stdout):
        found[match.group(1)] = match.group(2)
    return found, run.stdout


def test_each_suite_is_one_test_with_its_outcome(program, tmp_path):
    register(tmp_path, program)
    found, output = outcomes(tmp_path)
    assert found == {
        "suites:AllSkip": "Skipped",
        "suites:Mixed": "Passed",
        "suites:SkipThenFail": "Failed",
        "suites:SkipThenLateError": "Failed",
        "suites:Passing": "Passed",
        "suites:Rows/Param": "Passed",
    }
    # Every test of a suite ran in its one process.
    for ran in ["Mixed.Passes", "Passing.One", "Passing.Two", "Param 1", "Param 2", "Param 3"]:
        assert output.count("ran " + ran) == 1, ran


def test_properties_and_time_limits(program, tmp_path):
    text = register(tmp_path, program, "--properties", 'ENVIRONMENT "X=1"')
    run = subprocess.run(["ctest", "--test-dir", str(tmp_path), "--show-only=json-v1"],
                         capture_output=True, text=True, check=True)
    tests = {t["name"]: {p["name"]: p["value"] for p in t["properties"]}
             for t in json.loads(run.stdout)["tests"]}
    # One test: the limit as given; each further test adds 30 s.
    assert tests["suites:Mixed"]["TIMEOUT"] == 90
    assert tests["suites:Rows/Param"]["TIMEOUT"] == 120
    assert sorted(tests["suites:Passing"]["LABELS"]) == ["quick", "unit"]
    assert tests["suites:Passing"]["ENVIRONMENT"] == ["X=1"]
    assert "--gtest_filter=Passing.*" in text


def test_a_filter_keeps_only_what_it_selects(program, tmp_path):
    register(tmp_path, program, "--filter", "Passing.Two:Rows/Param.*")
    found, output = outcomes(tmp_path)
    assert found == {"suites:Passing": "Passed", "suites:Rows/Param": "Passed"}
    assert "ran Passing.One" not in output
    assert output.count("ran Passing.Two") == 1
    assert output.count("ran Param") == 3


def test_a_program_that_cannot_list_its_tests_fails_the_registration(tmp_path):
    run = subprocess.run([sys.executable, SCRIPT, "--program", "broken", "--out",
                          str(tmp_path / "out.cmake"), "--working-dir", str(tmp_path),
                          "--timeout", "60", "--per-test", "30", "--", "/bin/false"],
                         capture_output=True, text=True)
    assert run.returncode != 0
    assert "Listing the tests of broken failed" in run.stderr
