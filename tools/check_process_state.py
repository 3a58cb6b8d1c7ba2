#!/usr/bin/env python3
"""The process-state check: code above platform/ reaches the process and the outside world
only through the seams made for them.

usage: check_process_state.py MANIFEST SOURCE_ROOT

Every .h and .cpp file of the packages under app/ and scripts/ (the files the layering check
reads: MANIFEST is the same package manifest) is read with its comments and string literals
blanked out, and each use of a forbidden name is reported as one line, "path:line: name: what
to call instead". Two rules:

  - the process environment and working directory are read in one place each, in
    platform/base (vorn::LookupProcessEnv and vorn::ProcessWorkingDirectory,
    platform/base/process_env.h): getenv, secure_getenv and getcwd are reported in every file,
    tests included;
  - the disk, the clock, child processes, HTTP and random bytes are reached through the
    outside world the start-up builds (platform/outside/outside.h): raw file-system calls
    (::open, ::openat, ::stat, ::lstat, ::fstatat, ::mkdir, ::rename, ::unlink),
    std::filesystem, std::ifstream and std::ofstream, reading a std::chrono clock (::now),
    sleep_for, time(), getpid, libsodium's randombytes and sodium_init, mkdtemp, and the real
    PosixProcessLauncher, SystemClock and curl client are reported outside scripts/cmd/vorn
    (the start-up), test files (*_test.cpp, *_test.h) and test-support packages (testing/).

The exit status is 1 when anything is reported, 0 otherwise.
"""

import os
import re
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layering  # noqa: E402

CHECKED_LAYERS = ("app", "scripts")
# The start-up, which builds the outside world.
START_UP = "scripts/cmd/vorn"
TEST_FILE_SUFFIXES = ("_test.cpp", "_test.h")
# Files whose direct reach is being moved behind the outside world by a change of its own,
# with what takes its place; the entry goes with that change.
ENV = "read the environment through vorn::LookupProcessEnv (platform/base/process_env.h)"
PROCESS_STATE = [
    (re.compile(r"\b(secure_getenv|getenv)\b"), ENV),
    (re.compile(r"\b(getcwd)\b"), "ask vorn::ProcessWorkingDirectory (platform/base/process_env.h)"),
]

DISK = "use the disk of the outside world (fs::FileSystem)"
CLOCK = "use the clock of the outside world (clock::Clock)"
# Not preceded by a name character, a member access or a scope other than the global one.
NOT_MEMBER = r"(?<![\w.>:])"
OUTSIDE_WORLD = [
    (re.compile(NOT_MEMBER + r"(::(?:openat|open|stat|lstat|fstatat|mkdir|rename|unlink))\s*\("),
     DISK),
    (re.compile(r"\b(std::filesystem)\b"), DISK),
    (re.compile(r"\b(std::[io]fstream)\b"), DISK),
    (re.compile(r"\b((?:std::chrono::)?(?:system_clock|steady_clock|high_resolution_clock)::now)\b"),
     CLOCK),
    (re.compile(r"\b(sleep_for)\b"), CLOCK),
    (re.compile(NOT_MEMBER + r"((?:std::)?time)\s*\("), CLOCK),
    (re.compile(r"\b(getpid)\b"), "use the process id of the outside world"),
    (re.compile(r"\b(randombytes\w*)\b"),
     "draw from the random source of the outside world, or platform/crypto"),
    (re.compile(r"\b(sodium_init)\b"), "use platform/crypto, which starts libsodium once"),
    (re.compile(r"\b(mkdtemp)\b"), "use fs::FileSystem::MakeTempDir of the outside world"),
    (re.compile(r"\b(PosixProcessLauncher)\b"),
     "use the process launcher of the outside world (process::ProcessLauncher)"),
    (re.compile(r"\b(SystemClock)\b"), CLOCK),
    (re.compile(r"\b(NewCurlHttpClient\w*)\b"),
     "use the HTTP client of the outside world (net::HttpClient)"),
]
OUTSIDE = "(platform/outside/outside.h)"

# A comment, or a string or character literal.
NOT_CODE = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
                      re.DOTALL)


def code_only(text):
    """The text with comments and literals replaced by spaces, line breaks kept."""
    return NOT_CODE.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def outside_world_exempt(path, package):
    """Whether the file may reach the outside world itself: the start-up and test code."""
    in_start_up = package.dir == START_UP or package.dir.startswith(START_UP + "/")
    return in_start_up or package.test_support or path.endswith(TEST_FILE_SUFFIXES)


def check_file(root, path, package):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        lines = code_only(f.read()).splitlines()
    rules = list(PROCESS_STATE)
    if not outside_world_exempt(path, package):
        rules += [(pattern, f"{instead} {OUTSIDE}") for pattern, instead in OUTSIDE_WORLD]
    problems = []
    for number, line in enumerate(lines, start=1):
        found = []
        for pattern, instead in rules:
            for match in pattern.finditer(line):
                found.append((match.start(1), match.group(1), instead))
        for _, name, instead in sorted(found):
            problems.append(f"{path}:{number}: {name}: {instead}")
    return problems


def check(manifest, root):
    """Returns (the problems found, the number of files read)."""
    packages = check_layering.read_manifest(manifest)
    by_dir = {p.dir: p for p in packages}
    problems = []
    count = 0
    for package in packages:
        if package.layer not in CHECKED_LAYERS:
            continue
        for path in check_layering.package_files(root, package, by_dir):
            count += 1
            problems.extend(check_file(root, path, package))
    return problems, count


def main(argv):
    return check_layering.run_check(argv, "process-state", check,
                                    "no direct process state or outside world")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
