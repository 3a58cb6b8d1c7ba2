#!/usr/bin/env bash
# Runs the built vorn binary in trusted and untrusted mode inside small projects and checks
# the command table, the allow-list, the environment overlay and the untrusted start.
set -u
vorn=$(cd "$(dirname "${1:?usage: cli_untrusted_test.sh path/to/vorn}")" && pwd)/$(basename "$1")
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Nothing of the caller's environment may leak into the checks.
for name in $(compgen -e | grep '^VORN_'); do unset "$name"; done

# A fresh project directory; its path is in $project.
new_project() {
  project=$work/project
  rm -rf "$project"
  mkdir -p "$project"
}

# expect NAME WANT_STATUS WANT_STDOUT_SUBSTRING WANT_STDERR -- [VAR=value ...] ARGS...
# WANT_STDERR is the whole of standard error (without its final newline), or with a leading
# "~" a substring of it; an empty want skips its check.
expect() {
  local name=$1 want_status=$2 want_out=$3 want_err=$4
  shift 5
  local status=0
  (cd "$project" && run_vorn "$@") >"$work/out" 2>"$work/err" || status=$?
  if [ "$status" != "$want_status" ]; then
    echo "FAIL $name: exit status $status, want $want_status"; cat "$work/err"
    failures=$((failures + 1)); return
  fi
  if [ -n "$want_out" ] && ! grep -qF -- "$want_out" "$work/out"; then
    echo "FAIL $name: stdout lacks '$want_out':"; cat "$work/out"
    failures=$((failures + 1)); return
  fi
  if [[ $want_err == "~"* ]]; then
    if ! grep -qF -- "${want_err#"~"}" "$work/err"; then
      echo "FAIL $name: stderr lacks '${want_err#"~"}':"; cat "$work/err"
      failures=$((failures + 1)); return
    fi
  elif [ -n "$want_err" ] && [ "$(cat "$work/err")" != "$want_err" ]; then
    echo "FAIL $name: stderr is not '$want_err':"; cat "$work/err"
    failures=$((failures + 1)); return
  fi
  echo "ok   $name"
}

# Leading VAR=value words set the environment of the run; the rest are vorn's arguments.
run_vorn() {
  local vars=()
  while [ $# -gt 0 ] && [[ $1 == *=* ]] && [[ $1 != -* ]]; do vars+=("$1"); shift; done
  env ${vars[@]+"${vars[@]}"} "$vorn" "$@"
}

# --- the allow-list -------------------------------------------------------------------------
new_project
expect "untrusted flow:try is refused" 1 "" 'command "flow:try" is not allowed in untrusted mode' \
  -- --untrusted flow:try --body=x
expect "untrusted deploy is refused" 1 "" 'command "deploy" is not allowed in untrusted mode' \
  -- --untrusted deploy
expect "untrusted gen passes the allow-list" 1 "" "~read project version file" \
  -- --untrusted gen
expect "untrusted help lists commands" 0 "Available commands:" "" -- --untrusted help
expect "untrusted without a command lists commands" 0 "Available commands:" "" -- --untrusted
expect "untrusted help of a refused command" 0 "flow:try --body=SCRIPT" "" \
  -- --untrusted help flow:try
expect "untrusted flow:if runs" 1 "" "Unknown command: marker-yes" \
  -- --untrusted flow:if --test=eq --left=a --right=a --then=marker-yes
expect "untrusted flow:try inside a block is refused" 1 "" \
  '~command "flow:try" is not allowed in untrusted mode' \
  -- --untrusted flow:if --test=eq --left=a --right=a --then='flow:try --body=marker-try'
expect "trusted flow:try inside a block runs" 1 "" "~Unknown command: marker-try" \
  -- flow:if --test=eq --left=a --right=a --then='flow:try --body=marker-try'

# --- env files and the process environment --------------------------------------------------
new_project
mkdir -p "$project/env"
printf 'FROM_FILE=file-value\n' >"$project/env/dev.env"
printf 'FROM_FILE=private-value\nFROM_PRIVATE=p\n' >"$project/env/private.env"
for mode in trusted untrusted; do
  switch=()
  [ $mode = untrusted ] && switch=(--untrusted)
  expect "$mode: env/dev.env reaches {{env.NAME}}" 1 "" "Unknown command: marker-file-value" \
    -- "${switch[@]}" flow:if --test=eq --left=a --right=a --then='marker-{{env.FROM_FILE}}'
  expect "$mode: env/private.env adds its own names" 1 "" "Unknown command: marker-p" \
    -- "${switch[@]}" flow:if --test=eq --left=a --right=a --then='marker-{{env.FROM_PRIVATE}}'
done
expect "trusted: a process variable is seen" 1 "" "Unknown command: marker-set" \
  -- PROC_ONLY=1 flow:if --test=env-set --name=PROC_ONLY --then=marker-set --else=marker-unset
expect "untrusted: a process variable is not seen" 1 "" "Unknown command: marker-unset" \
  -- PROC_ONLY=1 --untrusted flow:if --test=env-set --name=PROC_ONLY --then=marker-set \
  --else=marker-unset

# --- options from the environment -----------------------------------------------------------
expect "trusted: VORN_TEST gives --test" 1 "" "Unknown command: marker-yes" \
  -- VORN_TEST=eq flow:if --left=a --right=a --then=marker-yes
expect "untrusted: VORN_TEST is not read" 1 "" 'unknown --test ""' \
  -- VORN_TEST=eq --untrusted flow:if --left=a --right=a --then=marker-yes

# --- the two variables of the untrusted start -----------------------------------------------
new_project
net=vorn-sbx-0123456789ab-agent
expect "a valid VORN_SANDBOX_NETWORK is visible" 1 "" "Unknown command: marker-$net" \
  -- VORN_SANDBOX_NETWORK=$net --untrusted flow:if --test=eq --left=a --right=a \
  --then='marker-{{env.VORN_SANDBOX_NETWORK}}'
for bad in vorn-sbx-0123456789AB-agent vorn-sbx-0123456789ab-agent2 host ""; do
  expect "VORN_SANDBOX_NETWORK='$bad' is not visible" 1 "" "Unknown command: marker-unset" \
    -- VORN_SANDBOX_NETWORK=$bad --untrusted flow:if --test=env-set --name=VORN_SANDBOX_NETWORK \
    --then=marker-set --else=marker-unset
done
expect "VORN_ARTIFACTS_DIR is visible" 1 "" "Unknown command: marker-/tmp/artifacts" \
  -- VORN_ARTIFACTS_DIR=/tmp/artifacts --untrusted flow:if --test=eq --left=a --right=a \
  --then='marker-{{env.VORN_ARTIFACTS_DIR}}'

# --- bad env files ----------------------------------------------------------------------------
new_project
mkdir -p "$project/env"
printf 'GOOD=1\nBAD='"'"'unterminated\n' >"$project/env/dev.env"
# The parser's own error, with the file and the line.
expect "untrusted: a malformed env file fails the start" 1 "" "~env/dev.env:2: " -- --untrusted help
expect "trusted: a malformed env file is ignored" 0 "Available commands:" "" -- help

new_project
mkdir -p "$project/env" "$work/outside"
printf 'OUTSIDE=o\n' >"$work/outside/secret.env"
ln -s "$work/outside/secret.env" "$project/env/dev.env"
expect "untrusted: a symlinked env file leaving the project fails the start" 1 "" \
  "~path is outside the allowed directory" -- --untrusted help
expect "trusted: a symlinked env file is followed" 1 "" "Unknown command: marker-o" \
  -- flow:if --test=eq --left=a --right=a --then='marker-{{env.OUTSIDE}}'

# --- the whole command table ----------------------------------------------------------------
new_project
want_names=(
  terminal flow:if flow:for flow:retry run:scope flow:try run:lock args:allow data:load
  worker:ai:run worker:ci:run worker:orchestrator:run worker:orchestrator:reconcile
  worker:orchestrator:recipe worker:orchestrator:pair worker:orchestrator:join
  worker:orchestrator:prepare worker:infrastructure:gateway worker:ai:dockerfilter
  worker:ai:egress
  board:list board:show task:list task:show task:add task:update task:move task:attach
  task:attachments task:detach task:download
  init template:init template:validate template:version template:publish template:list
  template:show template:pull mcp login logout
  block-content:from-markdown deploy deploy:worker deploy:ci-worker remote:project:script
  remote:upload remote:docker:prune remote:backup remote:backup:verify remote:restore
  db:migration:generate fs:build file:render file:upload gen clean encrypt decrypt re
  modules:sync run:parallel scheduler run:script env:load run:docker docker:build docker:tag
  docker:logs docker:inspect docker:exec docker:drop-fs-cache docker:compose:generate
  docker:compose watch:changes translate:json translate:markdown translate:sync translate:prune
  view:validate view:format format version build:info version:set version:bump
)
(cd "$project" && "$vorn" help) >"$work/out" 2>"$work/err"
sed -n '/^Available commands:$/,/^$/p' "$work/out" | awk '/^  /{print $1}' >"$work/listed"
printf '%s\n' "${want_names[@]}" | LC_ALL=C sort >"$work/want"
if [ "${#want_names[@]}" -ne 87 ]; then
  echo "FAIL the expected list holds ${#want_names[@]} names, not 87"; failures=$((failures + 1))
elif ! cmp -s "$work/listed" "$work/want"; then
  echo "FAIL help does not list every name in byte order:"; diff "$work/want" "$work/listed"
  failures=$((failures + 1))
else
  echo "ok   help lists all 87 names in byte order"
fi
expect "help shows a table description" 0 \
  "  deploy:worker Build, install and operate an AI worker" "" -- help
expect "template alone is no command" 1 "" "Unknown command: template" -- template
expect "re documents itself as rec" 0 "Command: rec" "" -- help re
for name in deploy:worker deploy:ci-worker; do
  expect "trusted $name is not available in this build" 1 "" \
    "$name is not available in this build" -- "$name" --any=option positional
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
