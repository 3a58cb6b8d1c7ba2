#!/usr/bin/env python3
"""The process-state check: no file of app/ or scripts/ calls getenv or getcwd itself.

usage: check_process_state.py MANIFEST SOURCE_ROOT

The process environment and working directory are read in one place each, in platform/base
(vorn::LookupProcessEnv and vorn::ProcessWorkingDirectory, platform/base/process_env.h), so
that they can be replaced and found. Every .h and .cpp file of the packages under app/ and
scripts/ (the files the layering check reads: MANIFEST is the same package manifest) is read
with its comments and string literals blanked out, and each use of getenv, secure_getenv or
getcwd as a name is reported as one line, "path:line: name: what to call instead". The exit
status is 1 when anything is reported, 0 otherwise.
"""

import os
import re
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layering  # noqa: E402

CHECKED_LAYERS = ("app", "scripts")
FORBIDDEN = re.compile(r"\b(secure_getenv|getenv|getcwd)\b")
INSTEAD = {
    "getenv": "read the environment through vorn::LookupProcessEnv",
    "secure_getenv": "read the environment through vorn::LookupProcessEnv",
    "getcwd": "ask vorn::ProcessWorkingDirectory",
}
# A comment, or a string or character literal.
NOT_CODE = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
                      re.DOTALL)


def code_only(text):
    """The text with comments and literals replaced by spaces, line breaks kept."""
    return NOT_CODE.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def check_file(root, path):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        lines = code_only(f.read()).splitlines()
    problems = []
    for number, line in enumerate(lines, start=1):
        for match in FORBIDDEN.finditer(line):
            name = match.group(1)
            problems.append(f"{path}:{number}: {name}: {INSTEAD[name]} "
                            "(platform/base/process_env.h)")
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
            problems.extend(check_file(root, path))
    return problems, count


def main(argv):
    return check_layering.run_check(argv, "process-state", check, "no direct getenv or getcwd")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
