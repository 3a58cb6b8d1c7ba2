#!/usr/bin/env python3
"""Tests of the process-state check over the fixture tree under testdata/process_state.

Each direct use in app/ and scripts/ (library, header and test files alike) is reported once
with its line; uses in platform/, in comments, in string and character literals, inside
longer names and under testdata/ are not.
"""

import io
import os
import sys
import unittest
from contextlib import redirect_stdout

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_process_state  # noqa: E402

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "testdata", "process_state")
MANIFEST = os.path.join(FIXTURE, "manifest.tsv")
ENV = "read the environment through vorn::LookupProcessEnv (platform/base/process_env.h)"
CWD = "ask vorn::ProcessWorkingDirectory (platform/base/process_env.h)"


class CheckProcessStateTest(unittest.TestCase):
    def test_reports_each_use_once(self):
        problems, count = check_process_state.check(MANIFEST, FIXTURE)
        self.assertEqual(problems, [
            f"app/mid/mid.cpp:2: getenv: {ENV}",
            f"app/mid/mid.cpp:7: getenv: {ENV}",
            f"app/mid/mid.cpp:7: secure_getenv: {ENV}",
            f"app/mid/mid_test.cpp:3: getcwd: {CWD}",
            f"scripts/top/top.h:2: secure_getenv: {ENV}",
        ])
        # platform/ and testdata/ are not read.
        self.assertEqual(count, 3)

    def test_exit_status(self):
        out = io.StringIO()
        with redirect_stdout(out):
            status = check_process_state.main(["check_process_state.py", MANIFEST, FIXTURE])
        self.assertEqual(status, 1)
        self.assertTrue(out.getvalue().endswith("process-state check: 5 problem(s) in 3 files\n"))


if __name__ == "__main__":
    unittest.main()
