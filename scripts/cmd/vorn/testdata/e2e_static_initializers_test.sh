#!/usr/bin/env bash
# What runs before main: every start of every command builds each namespace-scope object that
# needs a constructor (a table, a compiled pattern, a record made at load), whether the command
# uses it or not. Such values are constant (constexpr) or made on first use (a function-local
# static), the standard streams too, so the binary's own code builds nothing at load and no
# package adds start-up work. The compiler emits one _GLOBAL__sub_I_ function per source file
# with objects built at load; the line tables of the test build name the file.
#
# One exception: Boost.Asio's headers define objects of their own that every file including
# them builds at load (its error categories, thread-local keys and service ids, and
# Boost.Optional's tags), and Asio stays inside platform/net. A file there passes when its
# initializer calls Boost and nothing else: an object of ours in the same file still fails.
source "$(dirname "$0")/e2e_lib.sh" "$@"

# The functions an initializer calls, demangled: its own calls and those of the local
# helper it hands the work to (GCC's __static_initialization_and_destruction_0).
initializer_calls() {
  local start=$1 size=$2
  objdump -d -C --no-show-raw-insn --start-address="0x$start" \
      --stop-address="$(printf '0x%x' $((0x$start + 0x$size)))" "$vorn" |
    sed -n 's/^ *\([0-9a-f]*\):.*call *\([0-9a-f]*\) <\(.*\)>$/\2 \3/p'
}

# The objects an initializer writes or reads by name, demangled (its own code only).
initializer_objects() {
  local start=$1 size=$2
  objdump -d -C --no-show-raw-insn --start-address="0x$start" \
      --stop-address="$(printf '0x%x' $((0x$start + 0x$size)))" "$vorn" |
    sed -n 's/^ *[0-9a-f]*:.*(%rip) *# *[0-9a-f]* <\(.*\)>$/\1/p'
}

# Calls that stay inside Boost's own header objects (and the runtime's bookkeeping).
boost_only() {
  grep -v -E ' (boost::|__cxa_atexit|__asan_|__ubsan_|__sanitizer_)' >/dev/null && return 1
  return 0
}

root=$(cd "$(dirname "$0")/../../../.." && pwd)
symbols=$(nm -S "$vorn" | awk '$4 ~ /^_GLOBAL__sub_I_/ { print $1, $2 }')
failing=()
boost=()
while read -r address size; do
  [ -n "$address" ] || continue
  # The line tables name a file relative to its build directory: "build/test/../../app/x/y.cpp:12"
  # when ccache handed the compiler a relative path, "build/test/app/x/y.cpp:12" when the
  # compiler saw the absolute one (whose source-tree prefix the build maps away). Both give
  # "app/x/y.cpp".
  file=$(addr2line -e "$vorn" "0x$address" | sed -e 's/:[0-9?]*\( (discriminator [0-9]*)\)\{0,1\}$//' \
    -e 's#^.*\.\./##' -e 's#^build/[^/]*/##')
  # Without line tables (a release build) the symbol table names the file alone: the tree's
  # one source of that name stands for it.
  if [[ "$file" != */* ]]; then
    matches=$(cd "$root" && find app platform scripts -name "$file" -type f)
    [ "$(printf '%s\n' "$matches" | grep -c .)" = 1 ] && file=$matches
  fi
  if [[ "$file" == platform/net/* ]]; then
    calls=$(initializer_calls "$address" "$size")
    helpers=$(printf '%s\n' "$calls" | awk '$2 ~ /__static_initialization_and_destruction_0/ { print $1 }')
    for helper in $helpers; do
      helper_size=$(nm -S "$vorn" | awk -v a="$helper" '$1 ~ a"$" { print $2; exit }')
      calls+=$'\n'$(initializer_calls "$helper" "$helper_size")
    done
    calls=$(printf '%s\n' "$calls" | grep -v -E ' __static_initialization_and_destruction_0' | grep .)
    # An optimised initializer may call nothing at all and only mark Boost's objects built
    # (the guard of boost::none): it passes when every object it names is Boost's.
    if [ -z "$calls" ]; then
      objects=$(initializer_objects "$address" "$size")
      if [ -n "$objects" ] &&
          ! printf '%s\n' "$objects" | grep -v -E '^(guard variable for )?boost::' >/dev/null; then
        boost+=("$file")
        continue
      fi
    elif printf '%s\n' "$calls" | boost_only; then
      boost+=("$file")
      continue
    fi
  fi
  failing+=("$file")
done <<<"$symbols"

if [ ${#failing[@]} -eq 0 ]; then
  echo "ok   nothing of ours is built before main"
else
  echo "FAIL files whose objects are built before main (make them constexpr or build them on"
  echo "     first use):"
  printf '%s\n' "${failing[@]}" | sort | sed 's/^/       /'
  failures=$((failures + 1))
fi
if [ ${#boost[@]} -gt 0 ]; then
  echo "ok   only Boost's header objects are built before main in:"
  printf '%s\n' "${boost[@]}" | sort | sed 's/^/       /'
fi

finish
