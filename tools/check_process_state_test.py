#!/usr/bin/env python3
"""Tests of the process-state check over the fixture tree under testdata/process_state.

Each direct read of the environment or the working directory in app/ and scripts/ (library,
header and test files alike) is reported once with its line; each direct reach of the outside
world once as well, except in test files, test-support packages and the start-up
(scripts/cmd/vorn); uses in platform/, in comments, in string and character literals, inside
longer names, as members and under testdata/ are not.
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
DISK = "use the disk of the outside world (fs::FileSystem) (platform/outside/outside.h)"
CLOCK = "use the clock of the outside world (clock::Clock) (platform/outside/outside.h)"
# The planted cases of app/mid/outside.cpp, one a line from line 3.
OUTSIDE_WORLD = [
    ("::open", DISK), ("::openat", DISK), ("::stat", DISK), ("::lstat", DISK),
    ("::fstatat", DISK), ("::mkdir", DISK), ("::rename", DISK), ("::unlink", DISK),
    ("std::filesystem", DISK), ("std::ifstream", DISK), ("std::ofstream", DISK),
    ("std::chrono::system_clock::now", CLOCK), ("steady_clock::now", CLOCK),
    ("sleep_for", CLOCK), ("time", CLOCK),
    ("getpid", "use the process id of the outside world (platform/outside/outside.h)"),
    ("randombytes_buf", "draw from the random source of the outside world, or platform/crypto "
                        "(platform/outside/outside.h)"),
    ("sodium_init",
     "use platform/crypto, which starts libsodium once (platform/outside/outside.h)"),
    ("mkdtemp",
     "use fs::FileSystem::MakeTempDir of the outside world (platform/outside/outside.h)"),
    ("PosixProcessLauncher", "use the process launcher of the outside world "
                             "(process::ProcessLauncher) (platform/outside/outside.h)"),
    ("SystemClock", CLOCK),
    ("NewCurlHttpClient",
     "use the HTTP client of the outside world (net::HttpClient) (platform/outside/outside.h)"),
]


class CheckProcessStateTest(unittest.TestCase):
    def test_reports_each_use_once(self):
        problems, count = check_process_state.check(MANIFEST, FIXTURE)
        self.assertEqual(problems, [
            f"app/mid/mid.cpp:2: getenv: {ENV}",
            f"app/mid/mid.cpp:7: getenv: {ENV}",
            f"app/mid/mid.cpp:7: secure_getenv: {ENV}",
            f"app/mid/mid_test.cpp:3: getcwd: {CWD}",
        ] + [
            f"app/mid/outside.cpp:{line}: {name}: {instead}"
            for line, (name, instead) in enumerate(OUTSIDE_WORLD, start=3)
        ] + [
            f"scripts/top/top.h:2: secure_getenv: {ENV}",
            f"scripts/cmd/vorn/start.cpp:4: getenv: {ENV}",
        ])
        # platform/ and testdata/ are not read.
        self.assertEqual(count, 7)

    def test_exit_status(self):
        out = io.StringIO()
        with redirect_stdout(out):
            status = check_process_state.main(["check_process_state.py", MANIFEST, FIXTURE])
        self.assertEqual(status, 1)
        self.assertTrue(
            out.getvalue().endswith("process-state check: 28 problem(s) in 7 files\n"))


if __name__ == "__main__":
    unittest.main()
