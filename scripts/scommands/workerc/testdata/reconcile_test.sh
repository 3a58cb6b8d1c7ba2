#!/usr/bin/env bash
# worker:orchestrator:reconcile through the vorn binary: the refusals made before any contact,
# then a confirmation through a real gateway against the fake Engine that settles an unknown
# execution, closes its open action record and removes its marker, after which the
# orchestrator's own loop settles its record of the execution the same way.
# usage: reconcile_test.sh VORN FAKE_ENGINE
set -u
source "$(dirname "$0")/../../../cmd/vorn/testdata/e2e_lib.sh" "$1"
fake_engine=$2
source "$(dirname "$0")/gateway_lib.sh"

image="registry.example/shop/runtime:1.4@sha256:9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"
digest=$(printf 'd%.0s' $(seq 64))
gone=$(printf 'e%.0s' $(seq 64))
token=$(printf 'g%.0s' $(seq 32))
refused="private config, run, verified outcome and explicit termination confirmation are required"
mkdir -p "$work/gateway" "$work/orchestrator" "$work/profile" "$work/snapshots/$digest" \
  "$work/runs/op1/actions" "$work/versions/releases"
chmod 0700 "$work/gateway" "$work/orchestrator"

# orchestrator_config [BINDING [GATEWAY_TOKEN]]: the orchestrator's provisioning file.
orchestrator_config() {
  local binding=${1:-'{"project":"p","target":"t","stages":["prod"],"branches":["main"]}'}
  local gateway_token=${2:-$token}
  cat >"$work/orchestrator.json" <<JSON
{"binding":$binding,
 "origin":"https://127.0.0.1:9","token":"$(printf 'T%.0s' $(seq 32))",
 "preparation_key":"$(printf 'k%.0s' $(seq 32) | base64 -w0)",
 "journal":"$work/orchestrator/journal","keys":"$work/orchestrator/keys",
 "snapshots":"$work/orchestrator/snapshots","cache":"$work/orchestrator/cache",
 "gateway_socket":"$work/gw.sock","gateway_token":"$gateway_token"}
JSON
  chmod 0600 "$work/orchestrator.json"
}
reconcile() { "$vorn" worker:orchestrator:reconcile "$@" >"$work/out" 2>"$work/err"; }

# --- refusals, no gateway ----------------------------------------------------------------------
orchestrator_config
config="--config=$work/orchestrator.json"
for args in "$config --run=op1" "$config --run=op1 --confirmed-stopped --outcome=unknown" \
  "$config --run=-x --confirmed-stopped" "$config --run=.x --confirmed-stopped" \
  "$config --run=$(printf 'a%.0s' $(seq 129)) --confirmed-stopped" \
  "--config=orchestrator.json --run=op1 --confirmed-stopped"; do
  # shellcheck disable=SC2086
  expect "refused: ${args#"$config "}" 1 "" "$refused" -- worker:orchestrator:reconcile $args
done
orchestrator_config '{"project":"","target":"t"}'
expect "an invalid binding is refused before any contact" 1 "" "invalid provisioned binding" \
  -- worker:orchestrator:reconcile "$config" --run=op1 --confirmed-stopped
orchestrator_config
expect "a missing socket" 1 "" "restricted gateway unavailable" \
  -- worker:orchestrator:reconcile "$config" --run=op1 --confirmed-stopped
orchestrator_config "" "$(printf 'g%.0s' $(seq 31))"
expect "a gateway token of 31 characters" 1 "" "gateway machine provisioning required" \
  -- worker:orchestrator:reconcile "$config" --run=op1 --confirmed-stopped
orchestrator_config

# --- a confirmation through the gateway -------------------------------------------------------
# Both journals hold op1 as unknown: its container is one the Engine does not know, and its
# one recipe action never got a child.
release='{"id":"r1","stage":"prod","commit":"'$(printf 'a%.0s' $(seq 40))'","branch":"main","bundle":"'$digest'","manifest":{},"images":{"runtime":"'$image'"},"secret_version":"s1","schedule":{"schema":1,"jobs":[]}}'
op1='{"id":"op1","release":"r1","kind":"deploy","status":"unknown","container":"'$gone'","created_at":"2026-01-01T00:00:00Z","started_at":"2026-01-01T00:00:01Z","finished_at":"0001-01-01T00:00:00Z","deadline":"2026-01-01T00:30:01Z"}'
journal='{"schema":1,"binding":{"project":"p","target":"t","stages":["prod"],"branches":["main"]},"releases":{"r1":'$release'},"active":{},"schedules":{},"operations":['$op1'],"events":[],"sequence":4,"acknowledged":4}'
for dir in gateway orchestrator; do
  mkdir -p "$work/$dir/journal"
  chmod 0700 "$work/$dir/journal"
  printf '%s\n' "$journal" >"$work/$dir/journal/journal.json"
done
printf '%s' '{"fingerprint":"f","kind":"begin","action":"","status":"unknown","result":{"success":false}}' \
  >"$work/runs/op1/actions/a.json"
printf 'external mutation in progress\n' >"$work/runs/op1/uncertain"
chmod 0600 "$work/runs/op1/actions/a.json" "$work/runs/op1/uncertain"
cat >"$work/gateway.json" <<JSON
{"binding":{"project":"p","target":"t","stages":["prod"],"branches":["main"]},
 "policy":{"project":"p","target":"t","stages":["prod"],"images":["$image"],
   "network":"vorn-infra","snapshot_root":"$work/snapshots",
   "execution_root":"$work/runs","version_root":"$work/versions",
   "secret_root":"$work/secrets","gateway_socket":"$work/gw.sock",
   "mounts":[{"source":"$work/profile","target":"/etc/profile","read_only":true}],
   "scripts":["deploy.vorn"]},
 "journal":"$work/gateway/journal","listen":"$work/gw.sock","docker_socket":"$work/docker.sock",
 "token":"$token"}
JSON
chmod 0600 "$work/gateway.json"
printf '{"images":[{"name":"%s"}]}\n' "$image" >"$work/engine.json"

start_engine
check "the gateway serves" start_gateway

status=0
reconcile "$config" --run=op1 --confirmed-stopped || status=$?
check "the confirmation succeeds" test "$status" = 0
check "it prints nothing" test ! -s "$work/out" -a ! -s "$work/err"
[ "$status" = 0 ] || cat "$work/err" "$work/gw.err"
# state FILE ID: "STATUS RECONCILED" of operation ID in the journal FILE.
state() {
  python3 -c 'import json,sys
for o in json.load(open(sys.argv[1]))["operations"]:
    if o["id"] == sys.argv[2]: print(o["status"], o.get("reconciled", False))' "$1" "$2"
}
check "the gateway journal holds op1 failed and reconciled" \
  test "$(state "$work/gateway/journal/journal.json" op1)" = "failed True"
check "the open action record is failed" \
  test "$(python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(r["status"], r["result"]["success"])' "$work/runs/op1/actions/a.json")" = "failed False"
check "the marker is gone" test ! -e "$work/runs/op1/uncertain"
status=0
reconcile "$config" --run=op1 --outcome=succeeded --confirmed-stopped || status=$?
check "the other outcome afterwards is rejected" test "$status" = 1
check "with the gateway's status" grep -q "restricted gateway status 409" "$work/err"
check "and its reason in the gateway's log" grep -q "/v1/reconcile op1: execution is not reconcilable" "$work/gw.err"

# The orchestrator's loop: its poll fails (no control plane), its reconciliation does not.
check "the orchestrator journal still holds op1 unknown" \
  test "$(state "$work/orchestrator/journal/journal.json" op1)" = "unknown False"
"$vorn" worker:orchestrator:run "$config" >"$work/orch.out" 2>"$work/orch.err" &
orchestrator_pid=$!
for _ in $(seq 500); do
  [ "$(state "$work/orchestrator/journal/journal.json" op1)" = "failed True" ] && break
  sleep 0.02
done
check "the orchestrator settles op1 failed and reconciled" \
  test "$(state "$work/orchestrator/journal/journal.json" op1)" = "failed True"
kill -TERM "$orchestrator_pid"
wait "$orchestrator_pid"
check "the orchestrator stops with success" test $? = 0

kill -TERM "$gateway_pid"
wait "$gateway_pid"
check "the gateway stops with success" test $? = 0
echo quit >&"${ENGINE[1]}"
wait "$ENGINE_PID" 2>/dev/null
finish
