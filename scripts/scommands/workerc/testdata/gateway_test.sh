#!/usr/bin/env bash
# worker:infrastructure:gateway through the vorn binary against the fake Engine: the socket's
# status, header and body answers, one start that goes on to "succeeded", a clean stop on
# SIGTERM that removes the socket, and a restart over a stale socket.
# usage: gateway_test.sh VORN FAKE_ENGINE
set -u
source "$(dirname "$0")/../../../cmd/vorn/testdata/e2e_lib.sh" "$1"
fake_engine=$2
source "$(dirname "$0")/gateway_lib.sh"
for tool in curl python3; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (tools/setup.sh installs it)"; exit 1; }
done

image="registry.example/shop/runtime:1.4@sha256:9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"
digest=$(printf 'd%.0s' $(seq 64))
token=$(printf 'g%.0s' $(seq 32))
mkdir -p "$work/state" "$work/profile" "$work/snapshots/$digest"
chmod 0700 "$work/state"
cat >"$work/gateway.json" <<JSON
{"binding":{"project":"p","target":"t","stages":["prod"],"branches":["main"]},
 "policy":{"project":"p","target":"t","stages":["prod"],"images":["$image"],
   "network":"vorn-infra","snapshot_root":"$work/snapshots",
   "mounts":[{"source":"$work/profile","target":"/etc/profile","read_only":true}],
   "scripts":["deploy.vorn"]},
 "journal":"$work/state/journal","listen":"$work/gw.sock","docker_socket":"$work/docker.sock",
 "token":"$token"}
JSON
chmod 0600 "$work/gateway.json"
printf '{"images":[{"name":"%s"}]}\n' "$image" >"$work/engine.json"

start_engine

# ask PATH [CURL ARGS...]: the status line's code, then the body, of one request to the socket.
ask() {
  local path=$1
  shift
  curl -s --unix-socket "$work/gw.sock" -o "$work/body" -D "$work/headers" -w '%{http_code}' \
    "$@" "http://gateway$path"
}

check "the gateway starts" start_gateway
bearer="Authorization: Bearer $token"
good='{"operation":{"id":"op1"},"release":{}}'
check "a request without a token is unauthorized" test "$(ask /v1/inspect -d "$good")" = 401
check "its body is the error code" test "$(cat "$work/body")" = '{"error":"unauthorized"}'
check "an error is plain text" grep -qi '^content-type: text/plain; charset=utf-8' "$work/headers"
check "an error is not sniffed" grep -qi '^x-content-type-options: nosniff' "$work/headers"
check "nothing is cached" grep -qi '^cache-control: no-store' "$work/headers"
check "a lower-case scheme is unauthorized" \
  test "$(ask /v1/inspect -H "authorization: bearer $token" -d "$good")" = 401
check "GET is invalid" test "$(ask /v1/inspect -H "$bearer" -G)" = 400
check "a query is invalid" test "$(ask '/v1/inspect?x=1' -H "$bearer" -d "$good")" = 400
check "an extra key is invalid" \
  test "$(ask /v1/inspect -H "$bearer" -d '{"operation":{},"x":1}')" = 400
check "an unknown path is not found" test "$(ask /v1/other -H "$bearer" -d "$good")" = 404
check "an unknown operation is rejected" test "$(ask /v1/inspect -H "$bearer" -d "$good")" = 409
check "the rejection is logged" grep -q 'orchestrator gateway /v1/inspect op1: gateway execution not recorded' "$work/gw.err"

release='{"id":"r1","stage":"prod","commit":"'$(printf 'a%.0s' $(seq 40))'","branch":"main","bundle":"'$digest'","manifest":{"scripts":{"deploy":"deploy.vorn"}},"images":{"runtime":"'$image'"},"secret_version":"s1","schedule":{"schema":1,"jobs":[]}}'
operation='{"id":"op1","release":"r1","kind":"deploy","status":"queued","created_at":"2026-12-01T00:00:00Z","started_at":"0001-01-01T00:00:00Z","finished_at":"0001-01-01T00:00:00Z","deadline":"0001-01-01T00:00:00Z"}'
check "a start is answered with the container" \
  test "$(ask /v1/start -H "$bearer" -d "{\"operation\":$operation,\"release\":$release}")" = 200
id=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["id"])' "$work/body")
check "the container id is whole" test "${#id}" = 64
check "the answer ends in a line feed" test "$(tail -c1 "$work/body" | od -An -c | tr -d ' ')" = '\n'
printf '{"containers":[{"id":"%s","state":{"status":"exited","exit_code":0}}]}\n' "$id" >"$work/exited.json"
echo "apply $work/exited.json" >&"${ENGINE[1]}"
read -r applied <&"${ENGINE[0]}"
check "the container exits" test "$applied" = ok
check "the inspection is answered" \
  test "$(ask /v1/inspect -H "$bearer" -d "{\"operation\":$operation,\"release\":{}}")" = 200
check "the execution succeeded" \
  test "$(cat "$work/body")" = "{\"exists\":true,\"stopped\":true,\"success\":true,\"id\":\"$id\"}"
check "the journal holds the outcome" grep -q '"status":"succeeded"' "$work/state/journal/journal.json"

kill -TERM "$gateway_pid"
status=0
wait "$gateway_pid" || status=$?
check "SIGTERM ends the gateway with success" test "$status" = 0
check "the socket is removed" test ! -e "$work/gw.sock"

python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$work/gw.sock"
check "a stale socket is left" test -S "$work/gw.sock"
rm -f "$work/gw.err"
check "the gateway restarts over it" start_gateway
for _ in $(seq 500); do [ "$(ask /v1/inspect -d "$good")" = 401 ] && break; sleep 0.02; done
check "the new socket serves" test "$(ask /v1/inspect -d "$good")" = 401
check "the new socket is private" test "$(stat -c %a "$work/gw.sock")" = 600
kill -TERM "$gateway_pid"
wait "$gateway_pid"
check "the restarted gateway stops with success" test $? = 0

echo quit >&"${ENGINE[1]}"
wait "$ENGINE_PID" 2>/dev/null
finish
