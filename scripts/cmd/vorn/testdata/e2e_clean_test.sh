#!/usr/bin/env bash
# clean through the binary in a scratch project: only files exactly as generated are removed,
# the record keeps the rest in byte order with their own zones, nothing outside is touched,
# and a malformed record stops the command before any file is removed.
. "$(dirname "$0")/e2e_lib.sh" "$1"

project=$work/project
mkdir -p "$project"

# expect_file NAME PATH WANT: the file's exact content.
expect_file() {
  local got
  got=$(cat "$2"; printf x)
  if [ "${got%x}" != "$3" ]; then
    echo "FAIL $1: $2 holds:"; cat "$2"; failures=$((failures + 1)); return
  fi
  echo "ok   $1"
}

# check NAME STATUS STDOUT STDERR -- ARGS: run in the project with exact outputs.
check() {
  local name=$1 want_status=$2 want_out=$3 want_err=$4
  shift 5
  local status=0
  (cd "$project" && "$vorn" "$@") >"$work/out" 2>"$work/err" </dev/null || status=$?
  if [ "$status" != "$want_status" ] || [ "$(cat "$work/out")" != "$want_out" ] ||
     [ "$(cat "$work/err")" != "$want_err" ]; then
    echo "FAIL $name: status $status"; cat "$work/out" "$work/err"; failures=$((failures + 1))
    return
  fi
  echo "ok   $name"
}

check "clean without a record" 0 "" "" -- clean
expect_file "the empty record" "$project/.vorn/modtimes.json" $'{}\n'

# setup: the project of the record below.
setup() {
  rm -rf "$project" "$work/x.txt"
  mkdir -p "$project/gen/d" "$project/.vorn"
  printf a >"$project/gen/a.txt"
  printf b >"$project/gen/b.txt"
  printf edited >"$project/gen/<x>&.txt"
  printf outside >"$work/x.txt"
  touch -d "2026-01-02T03:04:05.123456789Z" "$project/gen/a.txt" "$project/gen/b.txt" \
    "$project/gen/d" "$work/x.txt"
  touch -d "2026-01-02T03:04:06Z" "$project/gen/<x>&.txt"
  local d_time
  d_time=$(date -u -d "@$(stat -c %.9Y "$project/gen/d")" +%Y-%m-%dT%H:%M:%S.%NZ)
  cat >"$project/.vorn/modtimes.json" <<JSON
{
  "gen/a.txt": "2026-01-02T03:04:05.123456789Z",
  "gen/b.txt": "2026-01-02T03:04:05.5Z",
  "gen/c.txt": "2026-01-02T03:04:05Z",
  "gen/d": "$d_time",
  "../x.txt": "2026-01-02T03:04:05.123456789Z",
  "gen/<x>&.txt": "2026-01-02T04:04:05+01:00"
}
JSON
}

kept=$'{\n  "gen/\\u003cx\\u003e\\u0026.txt": "2026-01-02T04:04:05+01:00",\n  "gen/b.txt": "2026-01-02T03:04:05.5Z"\n}\n'
for args in "clean" "clean a b"; do
  setup
  # shellcheck disable=SC2086
  check "$args" 0 "" "" -- $args
  [ ! -e "$project/gen/a.txt" ] && [ -f "$project/gen/b.txt" ] && [ -d "$project/gen/d" ] &&
    [ -f "$project/gen/<x>&.txt" ] && [ "$(cat "$work/x.txt")" = outside ] &&
    [ "$(ls -A "$project/gen" | tr '\n' ' ')" = "<x>&.txt b.txt d " ] &&
    [ "$(ls -A "$project/.vorn")" = modtimes.json ] &&
    echo "ok   $args: removed only gen/a.txt" ||
    { echo "FAIL $args: files"; ls -lA "$project/gen" "$work"; failures=$((failures + 1)); }
  expect_file "$args: the kept record" "$project/.vorn/modtimes.json" "$kept"
done

setup
printf '{' >"$project/.vorn/modtimes.json"
check "malformed record" 1 "" \
  "command panic: can not load mod times: unexpected end of JSON input at offset 1" -- clean
[ -f "$project/gen/a.txt" ] && echo "ok   malformed record removes nothing" ||
  { echo "FAIL malformed record removed gen/a.txt"; failures=$((failures + 1)); }
expect_file "malformed record stays" "$project/.vorn/modtimes.json" "{"

check "help clean" 0 $'\nCommand: cleancode\nDescription: Remove generated code (if unchanged)' "" \
  -- help clean

finish
