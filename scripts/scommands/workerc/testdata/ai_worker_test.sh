#!/usr/bin/env bash
# worker:ai:run through the vorn binary: each refused option with its exact message (exit 1,
# nothing started, nothing written), the variable of --codex-plans, and --check without a
# login in a fresh home.
# usage: ai_worker_test.sh VORN
set -u
source "$(dirname "$0")/../../../cmd/vorn/testdata/e2e_lib.sh" "$1"

mkdir -p "$work/home"
# A fresh home: no login, no configuration directory of its own.
run_worker() {
  env -u XDG_CONFIG_HOME HOME="$work/home" "$@"
}
# refused NAME MESSAGE [ENV...] -- ARGS...: exit 1 with exactly MESSAGE on standard error (a
# MESSAGE ending in ": " is the start of it), nothing on standard output, and no state tree
# made.
refused() {
  local name=$1 want=$2
  shift 2
  local vars=()
  while [ "$1" != -- ]; do vars+=("$1"); shift; done
  shift
  local status=0
  (cd "$work" && run_worker "${vars[@]}" "$vorn" worker:ai:run "$@") >"$work/out" 2>"$work/err" </dev/null ||
    status=$?
  local got
  got=$(cat "$work/err")
  case "$want" in *": ") got=${got:0:${#want}} ;; esac
  if [ "$status" != 1 ] || [ "$got" != "$want" ] || [ -s "$work/out" ] ||
     [ -e "$work/vornworker" ]; then
    echo "FAIL $name: status $status, stderr:"; cat "$work/err"; echo "want: $want"
    failures=$((failures + 1))
    return
  fi
  echo "ok   $name"
}

refused "no lanes at all" \
  "no lanes: set --codex, --codex-plans, --claude or --claude-plans above 0" -- \
  --codex=0 --codex-plans=0
refused "too many Codex lanes" "--codex and --codex-plans must be between 0 and 16" -- --codex=17
refused "VORN_CODEX-PLANS is the variable of --codex-plans" \
  "--codex and --codex-plans must be between 0 and 16" 'VORN_CODEX-PLANS=-1' --
refused "a blank Claude program" "--claude-binary is empty" -- --claude=1 "--claude-binary= "
refused "too many chat slots" "--chat must be between 0 and 64" -- --chat=65
refused "negative chat slots" "--chat must be between 0 and 64" -- --chat=-1
refused "two audit lanes" "invalid audit configuration" -- --audits=2
refused "an audit image like an option" "invalid audit configuration" -- --audit-image=-x
refused "an audit image with a blank" "invalid audit configuration" -- "--audit-image=a b"
refused "a negative drain time-out" "--drain-timeout must not be negative" -- --drain-timeout=-1s
refused "an extra word" "worker:ai:run accepts no positional arguments" -- extra
refused "a browser configuration that is no object" "invalid --browser-config: " -- \
  "--browser-config=[1]"
refused "browser memory out of range" "invalid browser resource configuration" -- \
  '--browser-config={"memoryMiB":-1}'
refused "the chat is checked before the lanes" "--chat must be between 0 and 64" -- \
  --chat=65 --codex=17
# Zero chat slots pass the options; without a login the check stops at the sign-in.
refused "no login" "run vorn login before starting a worker" -- --check --chat=0
check "help names the command's options" sh -c \
  "'$vorn' help worker:ai:run | grep -qF -- '--drain-timeout'"

finish
