#!/usr/bin/env bash
# The header every clang compile reads first (cmake/libstdcxx_tempbuf.h) keeps the standard
# library's own deprecation warnings out of the output and leaves ours in.
#   stdlib_deprecations_test.sh CLANG++ HEADER
set -uo pipefail
cxx=$1 header=$2
source_file="$(dirname "$0")/testdata/stdlib_deprecations.cpp"
failures=0
fail() { echo "FAIL $1"; failures=$((failures + 1)); }
compile() { "$cxx" -std=c++23 -Wall -Wextra -fsyntax-only "$@" "$source_file" 2>&1; }

# Without the header, this library warns from its own sort (the check is meaningful here).
plain=$(compile)
if ! grep -q "get_temporary_buffer" <<<"$plain"; then
  echo "skip: this standard library does not warn about its own get_temporary_buffer"
  exit 0
fi
with=$(compile -include "$header")
grep -q "get_temporary_buffer" <<<"$with" && fail "the standard library's own warning: $with"
grep -q "'Older' is deprecated" <<<"$with" || fail "our own deprecated call did not warn: $with"
[ "$failures" = 0 ] || exit 1
echo "ok"
