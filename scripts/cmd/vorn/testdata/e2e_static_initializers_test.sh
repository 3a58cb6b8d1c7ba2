#!/usr/bin/env bash
# What runs before main: every start of every command builds each namespace-scope object that
# needs a constructor (a table, a compiled pattern, a record made at load), whether the command
# uses it or not. Such values are constant (constexpr) or made on first use (a function-local
# static), the standard streams too, so the binary's own code builds nothing at load and no
# package adds start-up work. The compiler emits one _GLOBAL__sub_I_ function per source file
# with objects built at load; the line tables of the test build name the file.
source "$(dirname "$0")/e2e_lib.sh" "$@"


symbols=$(nm "$vorn" | awk '$3 ~ /^_GLOBAL__sub_I_/ { print $1 }')
files=$(for address in $symbols; do
  # The line tables name a file relative to its build directory: "build/test/../../app/x/y.cpp:12"
  # when ccache handed the compiler a relative path, "build/test/app/x/y.cpp:12" when the
  # compiler saw the absolute one (whose source-tree prefix the build maps away). Both give
  # "app/x/y.cpp".
  addr2line -e "$vorn" "0x$address" | sed -e 's/:[0-9?]*\( (discriminator [0-9]*)\)\{0,1\}$//' \
    -e 's#^.*\.\./##' -e 's#^build/[^/]*/##'
done | sort)
if [ -z "$files" ]; then
  echo "ok   nothing is built before main"
else
  echo "FAIL files whose objects are built before main (make them constexpr or build them on"
  echo "     first use):"
  printf '%s\n' "$files" | sed 's/^/       /'
  failures=$((failures + 1))
fi

finish
