#!/usr/bin/env bash
# What runs before main: every start of every command builds each namespace-scope object that
# needs a constructor (a table, a compiled pattern, a record made at load), whether the command
# uses it or not. Such values are constant (constexpr) or made on first use (a function-local
# static), so the binary's own start-up work stays the standard streams and grows with no
# package. The compiler emits one _GLOBAL__sub_I_ function per source file with objects built
# at load; the line tables of the test build name the file.
source "$(dirname "$0")/e2e_lib.sh" "$@"

# <iostream>'s stream initialiser, which the process's standard streams need.
expected="platform/base/process_streams.cpp"

symbols=$(nm "$vorn" | awk '$3 ~ /^_GLOBAL__sub_I_/ { print $1 }')
files=$(for address in $symbols; do
  # The line tables name a file relative to its build directory: "build/test/../../app/x/y.cpp:12"
  # when ccache handed the compiler a relative path, "build/test/app/x/y.cpp:12" when the
  # compiler saw the absolute one (whose source-tree prefix the build maps away). Both give
  # "app/x/y.cpp".
  addr2line -e "$vorn" "0x$address" | sed -e 's/:[0-9?]*\( (discriminator [0-9]*)\)\{0,1\}$//' \
    -e 's#^.*\.\./##' -e 's#^build/[^/]*/##'
done | sort)
if [ "$files" == "$expected" ]; then
  echo "ok   nothing but the standard streams is built before main"
else
  echo "FAIL files whose objects are built before main (make them constexpr or build them on"
  echo "     first use), want only $expected:"
  printf '%s\n' "$files" | sed 's/^/       /'
  failures=$((failures + 1))
fi

finish
