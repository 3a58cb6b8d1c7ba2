#!/usr/bin/env bash
# Hostile scripts meet the interpreter's bounds: deep nesting, doubling expansion and oversized
# data files each fail with their own message and status 1, the line after them never runs
# (it would leave after.lock behind), and the process neither crashes nor aborts.
source "$(dirname "$0")/e2e_lib.sh" "$@"

# no_after NAME: the witness line after a failure did not run.
no_after() {
  if [ -e "$work/after.lock" ]; then
    echo "FAIL $1: the line after the failure ran"; failures=$((failures + 1)); rm -f "$work/after.lock"
  else
    echo "ok   $1 runs nothing after it"
  fi
}
after='run:lock --path=after.lock --body=nosuch_after'

# 4,000 nested blocks (120 KB, one argument) overflowed the stack before the nesting bound.
nested=$(awk 'BEGIN {
  for (i = 0; i < 4000; i++) printf "run:scope --body=<<E%d\n", i
  print "nosuch_deepest"
  for (i = 3999; i >= 0; i--) printf "E%d\n", i
}')
expect "4000 nested blocks" 1 "" "script nesting too deep (over 200 levels)" -- \
  run:scope --body="$nested
$after"
no_after "4000 nested blocks"

# A terminal session inside another is a level as well.
yes terminal | head -n 300 >"$work/in"
expect "300 nested terminal sessions" 1 "" "script nesting too deep (over 200 levels)" -- terminal

# Each line doubles the value: without the bound memory ran out after some thirty lines.
doubling="set a = 0123456789abcdef"
for _ in $(seq 40); do doubling="$doubling
set a = {{a}}{{a}}"; done
expect "doubling set" 1 "" "expanded word too long (over 2097152 bytes)" -- \
  run:scope --body="$doubling
$after"
no_after "doubling set"

# A sparse file one byte over the bound takes no disk space; it is refused by its size.
for name in big.json big.txt; do
  truncate -s 67108865 "$work/$name"
  expect "data:load of an oversized $name" 1 "" \
    "--file: read $name: file too large (over 67108864 bytes)" -- \
    run:scope --body="data:load --file=$name --as=cfg
$after"
  no_after "data:load of an oversized $name"
  rm -f "$work/$name"
done

finish
