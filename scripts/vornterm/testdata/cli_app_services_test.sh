#!/usr/bin/env bash
# Runs the built vorn binary to check the start-up application services: the configuration of
# the generated-application defaults is read at every start, and a start with no database
# running succeeds.
set -u
vorn=$(cd "$(dirname "${1:?usage: cli_app_services_test.sh path/to/vorn}")" && pwd)/$(basename "$1")
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for name in $(compgen -e | grep '^VORN_'); do unset "$name"; done
mkdir -p "$work/project"

# expect NAME WANT_STATUS WANT_STDOUT WANT_STDERR_SUBSTRING -- [VAR=value ...] ARGS...
# WANT_STDOUT "-" means standard output must be empty; "" skips the check.
expect() {
  local name=$1 want_status=$2 want_out=$3 want_err=$4
  shift 5
  local vars=()
  while [ $# -gt 0 ] && [[ $1 == *=* ]] && [[ $1 != -* ]]; do vars+=("$1"); shift; done
  local status=0
  (cd "$work/project" && env ${vars[@]+"${vars[@]}"} "$vorn" "$@") >"$work/out" 2>"$work/err" ||
    status=$?
  if [ "$status" != "$want_status" ]; then
    echo "FAIL $name: exit status $status, want $want_status"; cat "$work/err"
    failures=$((failures + 1)); return
  fi
  if [ "$want_out" = "-" ] && [ -s "$work/out" ]; then
    echo "FAIL $name: stdout is not empty:"; cat "$work/out"
    failures=$((failures + 1)); return
  elif [ -n "$want_out" ] && [ "$want_out" != "-" ] && ! grep -qF -- "$want_out" "$work/out"; then
    echo "FAIL $name: stdout lacks '$want_out':"; cat "$work/out"
    failures=$((failures + 1)); return
  fi
  if [ -n "$want_err" ] && ! grep -qF -- "$want_err" "$work/err"; then
    echo "FAIL $name: stderr lacks '$want_err':"; cat "$work/err"
    failures=$((failures + 1)); return
  fi
  echo "ok   $name"
}

# No server listens on this port or socket: the database service must not connect.
expect "help without a database" 0 "Available commands:" "" -- \
  VORN_DB_MAIN_HOST=/nonexistent VORN_DB_MAIN_PORT=1 help
expect "a port that is no number stops the start" 1 "-" "abc" -- VORN_DB_MAIN_PORT=abc help
expect "a malformed duration option stops the start" 1 "-" "5x" -- help terminal \
  --session.lifetime=5x
expect "a well-formed duration option" 0 "" "" -- help terminal --session.lifetime=5s
expect "options after -- are not the configuration's" 0 "" "" -- help terminal -- \
  --db.main.port=x

[ "$failures" = 0 ] || { echo "$failures failure(s)"; exit 1; }
