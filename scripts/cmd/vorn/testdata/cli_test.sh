#!/usr/bin/env bash
# Runs the built vorn binary the way a user does and checks its output and exit status.
set -u
vorn=$(cd "$(dirname "${1:?usage: cli_test.sh path/to/vorn}")" && pwd)/$(basename "$1")
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# expect NAME WANT_STATUS WANT_STDOUT_SUBSTRING WANT_STDERR_SUBSTRING -- ARGS...
expect() {
  local name=$1 want_status=$2 want_out=$3 want_err=$4
  shift 5
  local status=0
  (cd "$work" && "$vorn" "$@") >"$work/out" 2>"$work/err" || status=$?
  if [ "$status" != "$want_status" ]; then
    echo "FAIL $name: exit status $status, want $want_status"; failures=$((failures + 1)); return
  fi
  if [ -n "$want_out" ] && ! grep -qF -- "$want_out" "$work/out"; then
    echo "FAIL $name: stdout lacks '$want_out':"; cat "$work/out"; failures=$((failures + 1)); return
  fi
  if [ -n "$want_err" ] && ! grep -qF -- "$want_err" "$work/err"; then
    echo "FAIL $name: stderr lacks '$want_err':"; cat "$work/err"; failures=$((failures + 1)); return
  fi
  echo "ok   $name"
}

expect "no arguments lists commands" 0 "Available commands:" "" --
expect "help lists commands" 0 "Run 'app help <command>' for details." "" -- help
expect "unknown command" 1 "" "Unknown command: nosuch" -- nosuch
expect "help of an unknown command" 1 "" "Unknown command: nosuch" -- help nosuch
expect "workspace must be absolute" 1 "" "--workspace must name an absolute workspace file" -- --workspace=ws.json help
expect "module dir must be absolute" 1 "" "--module-dir must name an absolute directory" -- --module-dir= help
expect "switches before the command" 0 "Available commands:" "" -- --workspace=/w.json --module-dir=/m --frozen-modules help
expect "untrusted help" 0 "Available commands:" "" -- --untrusted help

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
