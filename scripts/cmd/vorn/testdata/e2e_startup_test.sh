#!/usr/bin/env bash
# The start of the binary under hostile conditions: env files that are huge or expand without
# end, closed standard descriptors, and standard streams on pipes nobody reads. Every run is
# bounded by a timeout, so a hang fails instead of stalling the suite.
source "$(dirname "$0")/e2e_lib.sh" "$@"

limit=(timeout -k 2 30)

# check NAME WANT_STATUS STATUS [FILE [TEXT]]: the outcome of one run; FILE must contain TEXT,
# or be empty when no TEXT is given.
check() {
  local name=$1 want=$2 got=$3 file=${4:-} text=${5:-}
  if [ "$got" != "$want" ]; then
    echo "FAIL $name: exit status $got, want $want"; [ -n "$file" ] && cat "$file"
    failures=$((failures + 1)); return
  fi
  if [ -n "$file" ] && [ -z "$text" ] && [ -s "$file" ]; then
    echo "FAIL $name: $(basename "$file") is not empty:"; cat "$file"; failures=$((failures + 1)); return
  fi
  if [ -n "$text" ] && ! grep -qF -- "$text" "$file"; then
    echo "FAIL $name: $(basename "$file") lacks '$text':"; cat "$file"; failures=$((failures + 1)); return
  fi
  echo "ok   $name"
}

# A reference bomb of 320 bytes: each line references the one before ten times, about
# 10 GB expanded.
bomb() {
  printf 'A0=0123456789\n'
  for i in 1 2 3 4 5 6 7 8 9; do
    printf 'A%d=' "$i"
    for _ in 1 2 3 4 5 6 7 8 9 10; do printf '$A%d' $((i - 1)); done
    printf '\n'
  done
}

bomb >"$work/.env"
expect "a reference bomb in .env is ignored by the trusted start" 0 "Available commands:" "" -- help
expect "the untrusted start reports the bomb" 1 "" \
  '.env:7: expanded value of "A6" too large (over 4194304 bytes)' -- --untrusted help
mv "$work/.env" "$work/bomb.env"
expect "run:scope reports the bomb in its --env-file" 1 "" \
  '--env-file: bomb.env:7: expanded value of "A6" too large (over 4194304 bytes)' -- \
  run:scope --env-file=bomb.env --env-prefix=A --body=nosuch
rm -f "$work/bomb.env"

# Sparse: the size is there at once and no disk is used.
printf 'A=1\n' >"$work/.env"
truncate -s $(((4 << 20) + 1)) "$work/.env"
expect "an oversized .env is ignored by the trusted start" 0 "Available commands:" "" -- help
expect "the untrusted start refuses an oversized .env" 1 "" \
  "read .env: file too large (over 4194304 bytes)" -- --untrusted help
expect "run:scope refuses an oversized --env-file" 1 "" \
  "--env-file: read .env: file too large (over 4194304 bytes)" -- \
  run:scope --env-file=.env --env-prefix=A --body=nosuch

# Thousands of tiny assignments: loading each one into the process environment costs time
# in proportion to those already there.
for ((i = 0; i < 5000; i++)); do printf 'V%d=\n' "$i"; done >"$work/.env"
status=0
(cd "$work" && "${limit[@]}" "$vorn" help) >"$work/out" 2>"$work/err" || status=$?
check "a .env with too many names is ignored promptly" 0 "$status" "$work/out" "Available commands:"
expect "the untrusted start refuses too many names" 1 "" \
  '.env:4097: too many variables at "V4096" (over 4096)' -- --untrusted help
rm -f "$work/.env"

# Closed standard descriptors stand for /dev/null: nothing opened later takes their place.
status=0
(cd "$work" && "${limit[@]}" "$vorn" terminal) <&- >"$work/out" 2>"$work/err" || status=$?
check "terminal with standard input closed ends at end of input" 0 "$status" "$work/err"
status=0
printf 'exit\n' | (cd "$work" && "${limit[@]}" "$vorn" terminal) >&- 2>"$work/err" || status=$?
check "terminal with standard output closed runs" 0 "$status" "$work/err"
status=0
printf 'nosuch\n' | (cd "$work" && "${limit[@]}" "$vorn" terminal) >"$work/out" 2>&- || status=$?
check "terminal with standard error closed fails as usual" 1 "$status" "$work/out" "> "
status=0
(cd "$work" && "${limit[@]}" "$vorn" help) <&- >&- 2>&- || status=$?
check "help with every standard descriptor closed" 0 "$status"

# Standard streams on a pipe whose reader is gone: writes fail with EPIPE instead of a
# SIGPIPE killing the process (status 141). The FIFO is opened for reading and writing so the
# opens do not wait, then only the writing end is kept.
mkfifo "$work/fifo"
exec 7<>"$work/fifo" 8>"$work/fifo"
exec 7<&-
status=0
(cd "$work" && "${limit[@]}" "$vorn" help) >&8 2>"$work/err" || status=$?
check "help ignores a broken pipe on standard output" 0 "$status" "$work/err"
status=0
printf 'exit\n' | (cd "$work" && "${limit[@]}" "$vorn" terminal) >&8 2>"$work/err" || status=$?
check "terminal ends with the write error of a broken pipe" 1 "$status" "$work/err" "write"
status=0
(cd "$work" && "${limit[@]}" "$vorn" nosuch) >"$work/out" 2>&8 || status=$?
check "a failure still exits 1 with standard error on a broken pipe" 1 "$status"
exec 8>&-
rm -f "$work/fifo"

finish
