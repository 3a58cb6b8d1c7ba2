#!/usr/bin/env bash
# Installs what is missing, builds the test configuration and runs every test; then builds
# the fuzz targets, runs each over its corpus and fuzzes each briefly (VORN_FUZZ_SECONDS,
# default 30), so that an input that once broke a parser breaks the build again.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/setup.sh"
bash "$root/tools/build.sh" test
# A failed undefined-behaviour check traps (see CMakeLists.txt); every executable of the tree
# has AddressSanitizer report the trap with its stack (cmake/sanitizer_defaults.cpp).
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
ctest --test-dir "$root/build/test" --output-on-failure -j"$(nproc)" | tee "$root/build/test/ctest.log"
unset ASAN_OPTIONS
log="$root/build/test/ctest.log"
if [[ "${CI:-}" == true ]]; then
  # A CI machine keeps nothing of this run: free the test tree's gigabytes before the next build.
  cp "$log" "$root/build/ctest.log"
  log="$root/build/ctest.log"
  rm -rf "$root/build/test"
fi
bash "$root/tools/build.sh" clang | { grep -v '^\[' || true; }
bash "$root/tools/fuzz.sh" --regress
# A fixed seed: the short run explores the same inputs on every machine.
FUZZ_SEED=${FUZZ_SEED:-1} bash "$root/tools/fuzz.sh" "${VORN_FUZZ_SECONDS:-30}"
# The fuzz runs print last; the test count is repeated here so the run ends with its total.
total=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log")
echo "tests: ${total:-0} passed, 0 failed"
