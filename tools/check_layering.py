#!/usr/bin/env python3
"""The layering check: a package includes only itself and the packages it declares.

usage: check_layering.py MANIFEST SOURCE_ROOT

MANIFEST is the package manifest that vorn_package() writes at configure time (one row per
package: name, directory, DEPS, PRIVATE_DEPS and the test executable's extra links, lists
comma-separated). The package of a file is the nearest enclosing package directory.

The rules, one message per offending include or declaration:
  - a header (.h) includes only its own package and its DEPS (what a header includes reaches
    everything that includes it, so it is a public dependency); a source file (.cpp) may also
    include its PRIVATE_DEPS. Dependencies are direct ones: what a dependency itself depends
    on is not visible through it;
  - a test file (*_test.cpp, or a header *_test.h that the tests beside it share), and every
    file of a test-support package (a directory named `testing`), may also include its
    TEST_DEPS and the shared helpers under testing/;
  - includes point down the layers scripts -> app -> platform, whatever is declared; a
    declaration against that direction, or of a test-support package by a library, is reported
    on the CMakeLists.txt that makes it;
  - every include is a path from the repository root to a file of a package.
The exit status is 1 when anything is reported, 0 otherwise.
"""

import os
import re
import sys

LAYERS = {"platform": 0, "app": 1, "scripts": 2}
SOURCE_SUFFIXES = (".h", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


class Package:
    def __init__(self, name, directory, deps, private_deps, test_deps):
        self.name = name
        self.dir = directory
        self.deps = deps
        self.private_deps = private_deps
        self.test_deps = test_deps

    @property
    def layer(self):
        return self.dir.split("/")[0]

    @property
    def test_support(self):
        return os.path.basename(self.dir) == "testing"

    def allowed(self, kind):
        """The packages a file of the given kind (header, source, test) may include."""
        names = {self.name, *self.deps}
        if kind != "header":
            names.update(self.private_deps)
        if kind == "test" or self.test_support:
            names.update(self.test_deps)
        return names


def read_manifest(path):
    def names(field):
        return [n for n in field.split(",") if n]

    packages = []
    with open(path, encoding="utf-8") as f:
        rows = f.read().splitlines()
    for row in rows[1:]:
        fields = row.split("\t")
        if len(fields) != 5:
            raise ValueError(f"{path}: malformed row: {row!r}")
        name, directory, deps, private_deps, test_deps = fields
        packages.append(Package(name, directory, names(deps), names(private_deps),
                                names(test_deps)))
    return packages


def owner(path, by_dir):
    """The package whose directory most nearly encloses the root-relative path, or None."""
    directory = os.path.dirname(path)
    while True:
        if directory in by_dir:
            return by_dir[directory]
        if not directory:
            return None
        directory = os.path.dirname(directory)


def package_files(root, package, by_dir):
    """The root-relative .h/.cpp files of the package, without nested packages and testdata/."""
    top = os.path.join(root, package.dir)
    for directory, subdirs, files in os.walk(top):
        rel = os.path.relpath(directory, root)
        subdirs[:] = sorted(d for d in subdirs
                            if d != "testdata" and os.path.join(rel, d) not in by_dir)
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(rel, name)


def describe(package):
    return f"{package.name} ({package.dir})"


def against_direction(package, target):
    """Whether `package` using `target` points up the layers (testing/ is in none of them)."""
    return LAYERS.get(target.layer, -1) > LAYERS.get(package.layer, len(LAYERS))


def check_declarations(packages, by_name):
    problems = []
    for package in packages:
        for dep in package.deps + package.private_deps + package.test_deps:
            target = by_name.get(dep)
            if target is None:
                continue  # not a package of this tree (fmt::fmt, Threads::Threads, ...)
            where = f"{package.dir}/CMakeLists.txt"
            if against_direction(package, target):
                problems.append(f"{where}: {describe(package)} declares {describe(target)}: "
                                f"{package.layer} must not depend on {target.layer}")
            elif (target.test_support and not package.test_support
                  and dep not in package.test_deps):
                problems.append(f"{where}: {describe(package)} declares test support "
                                f"{describe(target)} outside TEST_DEPS")
    return problems


def check_file(root, path, package, by_dir):
    problems = []
    if path.endswith(("_test.cpp", "_test.h")):
        kind, declare = "test", "TEST_DEPS"
    elif path.endswith(".h"):
        kind, declare = "header", "DEPS"
    else:
        kind, declare = "source", "DEPS or PRIVATE_DEPS"
    allowed = package.allowed(kind)
    with open(os.path.join(root, path), encoding="utf-8") as f:
        lines = f.read().splitlines()
    for number, line in enumerate(lines, start=1):
        match = INCLUDE.match(line)
        if not match:
            continue
        included = match.group(1)
        where = f'{path}:{number}: #include "{included}"'
        if not os.path.isfile(os.path.join(root, included)):
            problems.append(f"{where}: not a path from the repository root")
            continue
        target = owner(os.path.normpath(included), by_dir)
        if target is None:
            problems.append(f"{where}: the file belongs to no package")
        elif against_direction(package, target):
            problems.append(f"{where}: {package.layer} must not include {target.layer}")
        elif target.name in allowed:
            continue
        elif target.test_support and kind != "test" and not package.test_support:
            problems.append(f"{where}: {describe(target)} is test support, for tests only")
        else:
            if kind == "header" and target.name in package.private_deps:
                declared = f"declares {target.name} only in PRIVATE_DEPS"
            else:
                declared = f"does not declare {target.name}"
            problems.append(f"{where}: {describe(package)} {declared} (add it to {declare} in "
                            f"{package.dir}/CMakeLists.txt)")
    return problems


def check(manifest, root):
    """Returns (the problems found, the number of files read)."""
    packages = read_manifest(manifest)
    by_dir = {p.dir: p for p in packages}
    by_name = {p.name: p for p in packages}
    problems = check_declarations(packages, by_name)
    count = 0
    for package in packages:
        for path in package_files(root, package, by_dir):
            count += 1
            problems.extend(check_file(root, path, package, by_dir))
    return problems, count


def run_check(argv, name, check_fn, success):
    """The command line of a tree check: MANIFEST SOURCE_ROOT; prints each problem, then a
    summary naming the check; exit status 1 with problems, 0 without, 2 on a usage error."""
    if len(argv) != 3:
        print(f"usage: {os.path.basename(argv[0])} MANIFEST SOURCE_ROOT", file=sys.stderr)
        return 2
    problems, count = check_fn(argv[1], argv[2])
    for problem in problems:
        print(problem)
    if problems:
        print(f"{name} check: {len(problems)} problem(s) in {count} files")
        return 1
    print(f"{name} check: {count} files, {success}")
    return 0


def main(argv):
    return run_check(argv, "layering", check, "every include declared")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
