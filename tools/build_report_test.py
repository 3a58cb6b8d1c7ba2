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


    def record(self, times, config="release"):
        return subprocess.run(["bash", SCRIPT, "--record", self.tmp.name, config], input=times,
                              capture_output=True, text=True)

    def test_cpu_time_of_the_last_recorded_run(self):
        # `times` prints the shell's own times, then those of its children: the build.
        for times, config in [("0m0.010s 0m0.002s\n27m41.250s 1m52.500s\n", "release"),
                              ("0m0.000s 0m0.000s\n0m2.500s 0m0.500s\n", "test")]:
            result = self.record(times, config)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout, "")
        result = report(self.tmp.name)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertIn("4 compile steps, 6.5 s summed", lines[0])
        self.assertRegex(lines[1], r"^CPU time of the last tools/build.sh run "
                                   r"\(test, \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ, 2 recorded\): "
                                   r"3\.0 s \(user 2\.5 s, system 0\.5 s\)$")
        self.assertEqual(lines[2], "slowest 20 compile steps (seconds):")
        with open(os.path.join(self.tmp.name, "build_cpu.tsv")) as f:
            first = f.readline().rstrip("\n").split("\t")
        self.assertEqual(first[1:], ["release", "1661.2", "112.5"])

    def test_record_errors(self):
        for times in ["", "0m0.010s 0m0.002s\n", "0m0.010s 0m0.002s\nbusy 1m2s\n"]:
            with self.subTest(times=times):
                result = self.record(times)
                self.assertEqual(result.returncode, 2)
                self.assertIn("build_report: no children's times on standard input",
                              result.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.tmp.name, "build_cpu.tsv")))
        result = subprocess.run(["bash", SCRIPT, "--record", self.tmp.name], input="",
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 2)
        self.assertIn("usage: tools/build_report.sh --record", result.stderr)


if __name__ == "__main__":
    unittest.main()
