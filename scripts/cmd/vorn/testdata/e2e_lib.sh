# Shared by the end-to-end scripts: sourced with the binary's path as $1, it sets $vorn, a
# fresh $work directory removed at exit, the failure count and the expect helpers; a script
# ends with `finish`.
set -u
vorn=$(cd "$(dirname "${1:?usage: SCRIPT path/to/vorn}")" && pwd)/$(basename "$1")
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/lock_lib.sh"

# expect NAME WANT_STATUS WANT_STDOUT_SUBSTRING WANT_STDERR_SUBSTRING -- ARGS...
# The command's standard input is $work/in when it exists (see expect_input), else empty.
expect() {
  local name=$1 want_status=$2 want_out=$3 want_err=$4
  shift 5
  local status=0 input=/dev/null
  [ -f "$work/in" ] && input="$work/in"
  (cd "$work" && "$vorn" "$@") <"$input" >"$work/out" 2>"$work/err" || status=$?
  rm -f "$work/in"
  if [ "$status" != "$want_status" ]; then
    echo "FAIL $name: exit status $status, want $want_status"; cat "$work/err"; failures=$((failures + 1)); return
  fi
  if [ -n "$want_out" ] && ! grep -qF -- "$want_out" "$work/out"; then
    echo "FAIL $name: stdout lacks '$want_out':"; cat "$work/out"; failures=$((failures + 1)); return
  fi
  if [ -n "$want_err" ] && ! grep -qF -- "$want_err" "$work/err"; then
    echo "FAIL $name: stderr lacks '$want_err':"; cat "$work/err"; failures=$((failures + 1)); return
  fi
  echo "ok   $name"
}

# expect_input INPUT NAME WANT_STATUS WANT_STDOUT WANT_STDERR -- ARGS...: expect with INPUT
# (printf escapes allowed) on standard input.
expect_input() {
  printf "$1" >"$work/in"
  shift
  expect "$@"
}

# expect_exact NAME STATUS STDERR -- ARGS: run in $project (else $work); stdout must stay empty
# and stderr be exactly STDERR.
expect_exact() {
  local name=$1 want_status=$2 want_err=$3
  shift 4
  local status=0
  (cd "${project:-$work}" && "$vorn" "$@") >"$work/out" 2>"$work/err" </dev/null || status=$?
  if [ "$status" != "$want_status" ] || [ -s "$work/out" ] ||
     [ "$(cat "$work/err")" != "$want_err" ]; then
    echo "FAIL $name: status $status, stdout and stderr:"; cat "$work/out" "$work/err"
    echo "want stderr: $want_err"; failures=$((failures + 1))
    return
  fi
  echo "ok   $name"
}

# check NAME [!] COMMAND...: one named check of a command's success (with "!", its failure).
check() {
  local name=$1 negate=false
  shift
  if [ "$1" = "!" ]; then negate=true; shift; fi
  local ok=false
  if "$@"; then ok=true; fi
  if [ "$ok" != "$negate" ]; then echo "ok   $name"; else echo "FAIL $name"; failures=$((failures + 1)); fi
}

# finish: the script's exit status, non-zero when any check failed.
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures failed"
    exit 1
  fi
}
