#!/usr/bin/env python3
"""Tests of tools/build_report.sh over a small .ninja_log written into a temporary directory."""

import os
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "build_report.sh")

# start, end (ms), mtime, target, hash: ninja's log format. The first compile of a.cpp is
# replaced by a later run of the same step (an incremental build), which alone counts.
LOG = """# ninja log v5
0\t9000\t1\tapp/a/CMakeFiles/vorn_a.dir/a.cpp.o\t1
0\t2500\t1\tapp/a/CMakeFiles/vorn_a.dir/sub/b.cpp.o\t2
0\t2500\t1\tapp/c/CMakeFiles/vorn_c.dir/c.cpp.o\t3
100\t40100\t1\tapp/a/libvorn_a.a\t4
0\t1200\t1\tapp/d/CMakeFiles/vorn_d.dir/cmake_pch.hxx.gch\t5
9000\t9300\t2\tapp/a/CMakeFiles/vorn_a.dir/a.cpp.o\t1
0\t700\t1\tbuild.ninja\t6
"""


def report(directory, *args):
    return subprocess.run(["bash", SCRIPT, directory, *args], capture_output=True, text=True)


class BuildReportTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        with open(os.path.join(self.tmp.name, ".ninja_log"), "w") as f:
            f.write(LOG)

    def tearDown(self):
        self.tmp.cleanup()

    def test_totals_and_slowest_steps(self):
        result = report(self.tmp.name)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, (
            f"{self.tmp.name}: 4 compile steps, 6.5 s summed (all 6 steps: 47.2 s)\n"
            "slowest 20 compile steps (seconds):\n"
            # Equal times are ordered by source; the library and build.ninja are not compiles.
            "     2.5  app/a/sub/b.cpp\n"
            "     2.5  app/c/c.cpp\n"
            "     1.2  app/d/cmake_pch.hxx.gch\n"
            "     0.3  app/a/a.cpp\n"))

    def test_count_limits_the_table_only(self):
        for count, rows in [("1", ["     2.5  app/a/sub/b.cpp"]), ("0", [])]:
            with self.subTest(count=count):
                result = report(self.tmp.name, count)
                self.assertEqual(result.returncode, 0, result.stderr)
                lines = result.stdout.splitlines()
                self.assertIn("4 compile steps, 6.5 s summed", lines[0])
                self.assertEqual(lines[1], f"slowest {count} compile steps (seconds):")
                self.assertEqual(lines[2:], rows)

    def test_errors(self):
        for args, message in [
            ([os.path.join(self.tmp.name, "none")], "build_report: no "),
            ([self.tmp.name, "many"], "build_report: COUNT is not a number: many"),
        ]:
            with self.subTest(args=args):
                result = report(*args)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")
                self.assertIn(message, result.stderr)


if __name__ == "__main__":
    unittest.main()
