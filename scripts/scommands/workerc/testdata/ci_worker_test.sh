#!/usr/bin/env bash
# worker:ci:run through the vorn binary, with no network and no login: each refusal with its
# message (exit 1), the server variable against the compiled account origin, and the worker id
# persisted beside the work directory.
# usage: ci_worker_test.sh VORN ACCOUNT_ORIGIN
set -u
source "$(dirname "$0")/../../../cmd/vorn/testdata/e2e_lib.sh" "$1"
origin=${2:?usage: ci_worker_test.sh VORN ACCOUNT_ORIGIN}

mkdir -p "$work/home"
# ci NAME WANT_STATUS WANT_STDERR_SUBSTRING [VAR=VALUE...] -- ARGS...: worker:ci:run in a fresh
# home (no login) with the variables, nothing on standard output.
ci() {
  local name=$1 want_status=$2 want_err=$3
  shift 3
  local vars=()
  while [ "$1" != -- ]; do vars+=("$1"); shift; done
  shift
  local status=0
  (cd "$work" && env -u XDG_CONFIG_HOME -u VORN_CI_ROOT -u VORN_CI_WORKER -u VORN_CI_SERVER \
    HOME="$work/home" "${vars[@]}" "$vorn" worker:ci:run "$@") \
    >"$work/out" 2>"$work/err" </dev/null || status=$?
  if [ "$status" != "$want_status" ] || ! grep -qF -- "$want_err" "$work/err" ||
     [ -s "$work/out" ]; then
    echo "FAIL $name: status $status, stdout and stderr:"; cat "$work/out" "$work/err"
    echo "want: $want_err"; failures=$((failures + 1))
    return
  fi
  echo "ok   $name"
}
nologin="run vorn login before using account APIs"
uuid='^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$'

ci "a positional argument" 1 "worker:ci:run accepts no positional arguments" -- \
  --root=/srv/ci/work extra
ci "no root" 1 "--root or VORN_CI_ROOT is required" --
ci "an upper-case worker id" 1 "--worker-id must be a UUID" -- \
  --root=/srv/ci/work --worker-id=0123ABCD-0123-4123-8123-0123456789AB
ci "a worker id without hyphens" 1 "--worker-id must be a UUID" \
  VORN_CI_WORKER=0123abcd012341238123012345678901 -- --root=/srv/ci/work
ci "VORN_CI_TOKEN is refused before any login is read" 1 \
  "remove VORN_CI_PROJECT and VORN_CI_TOKEN: shared CI uses vorn login for all owned projects" \
  VORN_CI_TOKEN=x -- --root="$work/refused/work"
check "a refused start persists no id" test ! -e "$work/refused"
ci "VORN_CI_SERVER set to another origin" 1 \
  "VORN_CI_SERVER must match the server compiled into Vorn" \
  VORN_CI_SERVER=https://ci.example.invalid -- --root="$work/other/work"
check "a refused server persists no id" test ! -e "$work/other"

# The compiled origin with a trailing "/" passes; the id is persisted, and the start stops at
# the login.
ci "the compiled origin with a trailing slash, then no login" 1 "$nologin" \
  "VORN_CI_SERVER=$origin/" VORN_CI_ROOT="$work/ci/work" --
check "the id file holds a canonical UUID and LF" \
  sh -c "[ \"\$(wc -l <'$work/ci/ci-worker-id')\" = 1 ] && grep -Eq '$uuid' '$work/ci/ci-worker-id'"
check "the id file is 0600" sh -c "[ \"\$(stat -c %a '$work/ci/ci-worker-id')\" = 600 ]"
check "the made parent is 0700" sh -c "[ \"\$(stat -c %a '$work/ci')\" = 700 ]"
first=$(cat "$work/ci/ci-worker-id")
ci "a second start reuses the id" 1 "$nologin" -- --root="$work/ci/other"
check "the id is unchanged" test "$(cat "$work/ci/ci-worker-id")" = "$first"
ci "an explicit id never reads the file" 1 "$nologin" -- \
  --root="$work/given/work" --worker-id=0123abcd-0123-4123-8123-0123456789ab
check "an explicit id persists nothing" test ! -e "$work/given/ci-worker-id"

mkdir -p "$work/upper" "$work/empty" "$work/spaced"
printf '%s\n' 0123ABCD-0123-4123-8123-0123456789AB >"$work/upper/ci-worker-id"
: >"$work/empty/ci-worker-id"
printf '\n  0123abcd-0123-4123-8123-0123456789ab  \n\n' >"$work/spaced/ci-worker-id"
ci "an upper-case persisted id" 1 "invalid persisted CI worker UUID in $work/upper/ci-worker-id" \
  -- --root="$work/upper/work"
ci "an empty persisted id" 1 "invalid persisted CI worker UUID in $work/empty/ci-worker-id" \
  -- --root="$work/empty/work"
ci "a persisted id among blanks" 1 "$nologin" -- --root="$work/spaced/work"
ci "a relative root is made absolute" 1 "$nologin" -- --root=rel/work
check "the relative root's id is beside it" test -s "$work/rel/ci-worker-id"
ci "--check without a login" 1 "$nologin" -- --root="$work/ci/work" --check
check "help names the command's options" sh -c \
  "'$vorn' help worker:ci:run | grep -qF -- 'private work directory (default: VORN_CI_ROOT)'"

finish
