#!/usr/bin/env python3
"""Tests of the layering check over the fixture tree under testdata/layering.

The fixture has one package per rule: each offending include or declaration is reported once,
with its location, and every other include of the tree (own package, DEPS from a header,
PRIVATE_DEPS from a source file, TEST_DEPS and testing/ from a test, testing/ from a
test-support package, files under testdata/) passes.
"""

import io
import os
import sys
import unittest
from contextlib import redirect_stdout

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layering  # noqa: E402

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "testdata", "layering")
MANIFEST = os.path.join(FIXTURE, "manifest.tsv")


class CheckLayeringTest(unittest.TestCase):
    def test_reports_each_violation_once(self):
        problems, count = check_layering.check(MANIFEST, FIXTURE)
        self.assertEqual(problems, [
            # A declaration against the direction, and test support in a library's DEPS.
            "platform/bad/CMakeLists.txt: vorn_bad (platform/bad) declares vorn_mid (app/mid): "
            "platform must not depend on app",
            "scripts/top/CMakeLists.txt: vorn_top (scripts/top) declares test support "
            "vorn_low_testing (platform/low/testing) outside TEST_DEPS",
            # platform -> app, whatever is declared.
            'platform/low/low.cpp:2: #include "app/mid/mid.h": platform must not include app',
            # An include relative to the file's directory.
            'app/mid/mid.cpp:1: #include "mid.h": not a path from the repository root',
            # vorn_low is reached only through vorn_util: not declared.
            'app/mid/mid.cpp:3: #include "platform/low/low.h": vorn_mid (app/mid) does not '
            "declare vorn_low (add it to DEPS or PRIVATE_DEPS in app/mid/CMakeLists.txt)",
            # A private dependency in a header.
            'app/mid/mid.h:3: #include "platform/other/other.h": vorn_mid (app/mid) declares '
            "vorn_other only in PRIVATE_DEPS (add it to DEPS in app/mid/CMakeLists.txt)",
            # app -> scripts, also from a test.
            'app/mid/mid_test.cpp:5: #include "scripts/top/top.h": app must not include '
            "scripts",
            # The shared test helpers in a library file.
            'scripts/top/top.cpp:2: #include "testing/help.h": vorn_testing (testing) is test '
            "support, for tests only",
            'scripts/top/top.h:3: #include "docs/notes.h": the file belongs to no package',
        ])
        # testdata/ below a package is not read; the nested package's file is read once.
        self.assertEqual(count, 12)

    def test_exit_status(self):
        out = io.StringIO()
        with redirect_stdout(out):
            status = check_layering.main(["check_layering.py", MANIFEST, FIXTURE])
        self.assertEqual(status, 1)
        self.assertTrue(out.getvalue().endswith("layering check: 9 problem(s) in 12 files\n"))


if __name__ == "__main__":
    unittest.main()
