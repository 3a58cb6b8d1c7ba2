#!/usr/bin/env bash
# Configures and builds one configuration: `release` (the vorn binary), `test` (every
# target under AddressSanitizer and UndefinedBehaviorSanitizer: the tests, and the benchmarks
# compiled but not linked, see bench/CMakeLists.txt), `fuzz` (the libFuzzer targets of fuzz/
# with clang 19, in build/fuzz, and only the libraries they link; tools/fuzz.sh runs them) or
# `clang` (the same tree: every source, tests and benchmarks included, compiled with clang 19,
# and the vorn binary and the fuzz targets linked, so the code builds with both compilers; the
# libraries the fuzz targets link are compiled once, instrumented, for both uses, and the rest
# plainly, see fuzz/CMakeLists.txt; the test and benchmark binaries, which nothing runs from
# this tree, are not linked).
# VORN_JOBS caps the parallel jobs (the number of cores by default).
set -euo pipefail
cd "$(dirname "$0")/.."
config=${1:?usage: tools/build.sh release|test|clang|fuzz}
# The test build's loopback port of the fake account service: one per checkout (from its
# path), so that the tests of two checkouts (a worktree and a clean clone) can run at once.
account_port=$((18443 + $(pwd | cksum | cut -d' ' -f1) % 1000))
dir=$config
case "$config" in
  release) flags=(-DCMAKE_BUILD_TYPE=Release -DVORN_TESTS=OFF -DVORN_STATIC_LINK=ON -DVORN_PACKAGE_PCH=ON) ;;
  # Line tables only: sanitizer reports keep file and line, and the tree stays a few
  # gigabytes smaller than with full debug information. The packages are shared libraries
  # (build/test/lib) and the tests compile against one precompiled header (cmake/vorn.cmake).
  # The test build reaches the fake account service on loopback (the checkout's port) in
  # development mode; release keeps the production defaults.
  test) flags=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g1" -DVORN_SANITIZE=ON -DVORN_TESTS=ON
               -DVORN_BUILD_MODE=development "-DVORN_ACCOUNT_SERVER=http://127.0.0.1:$account_port"
               -DVORN_BENCHMARKS=ON -DVORN_SHARED_PACKAGES=ON -DVORN_TEST_PCH=ON) ;;
  clang | fuzz)
    export CC=clang-19 CXX=clang++-19
    dir=fuzz
    # Optimised, with line tables only: a fuzzing report's stack still names each frame's file
    # and line, and the build spends nothing on the rest of the debug information. The tests
    # compile against the same precompiled header as in the test tree.
    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG"
           -DVORN_FUZZ=ON -DVORN_TESTS=ON -DVORN_BENCHMARKS=ON -DVORN_TEST_PCH=ON)
    ;;
  *) echo "unknown configuration: $config" >&2; exit 2 ;;
esac
cmake -S . -B "build/$dir" -G Ninja "${flags[@]}" >/dev/null
targets=()
if [[ "$config" == release ]]; then
  # The program alone: the test-support libraries are never linked into it.
  targets=(vorn)
elif [[ "$config" == fuzz ]]; then
  targets=(vorn_fuzz)
elif [[ "$config" == clang ]]; then
  # Every object file of the tree (ninja's list of its outputs), the program and the fuzz targets.
  mapfile -t targets < <(ninja -C "build/$dir" -t targets all | sed -n 's/^\(.*\.o\): .*/\1/p')
  [[ ${#targets[@]} -gt 0 ]] || { echo "build: no object files in build/$dir" >&2; exit 1; }
  targets+=(vorn vorn_fuzz)
fi
cmake --build "build/$dir" -- -j"${VORN_JOBS:-$(nproc)}" "${targets[@]}"
# The CPU time of this run, user and system seconds of every process it waited for (the
# configure, the compiles, the links), is kept in the build directory, where
# tools/build_report.sh prints it beside its step table: a sum of step times hides the cost of
# steps that ran side by side, a CPU total does not. `times` runs in this shell, not in a
# pipeline's subshell, which would have no children of its own.
times >"build/$dir/.build_times"
bash tools/build_report.sh --record "build/$dir" "$config" <"build/$dir/.build_times"
