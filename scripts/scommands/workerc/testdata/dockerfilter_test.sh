#!/usr/bin/env bash
# worker:ai:dockerfilter through the vorn binary against the fake Engine program: the
# refusals and forwards of its table probed with curl, container ownership, the label filter
# of the container list, an attached stream, a missing Engine, the option checks, and a clean
# stop on SIGTERM.
# usage: dockerfilter_test.sh VORN FAKE_ENGINE
set -u
source "$(dirname "$0")/../../../cmd/vorn/testdata/e2e_lib.sh" "$1"
fake_engine=$2
for tool in curl python3; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (tools/setup.sh installs it)"; exit 1; }
done

own=$(printf 'a%.0s' $(seq 64))
cat >"$work/engine.json" <<JSON
{"images":[{"name":"library/alpine"}],
 "containers":[{"id":"$own","name":"abc","image":"alpine","labels":{"vorn.runner":"r1"},
                "state":{"status":"running"}},
               {"name":"foreign","image":"alpine","labels":{"vorn.runner":"r2"}}],
 "answers":[{"endpoint":"ContainerStart","status":409,"body":{"message":"already started"}}]}
JSON
coproc ENGINE { "$fake_engine" "$work/docker.sock" "$work/engine.json"; }
read -r ready <&"${ENGINE[0]}"
check "the fake engine serves" test "$ready" = ready

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
filter_pid=
# start_filter SOCKET: the filter on a free port, dialling SOCKET; $port is its port.
start_filter() {
  port=$(free_port)
  "$vorn" worker:ai:dockerfilter --listen="127.0.0.1:$port" --socket="$1" --runner=r1 \
    --checkout=/work --checkout-volume=cv --modules=/modules --modules-volume=mv \
    --network=vorn-sbx-0123456789ab-agent >"$work/filter.out" 2>"$work/filter.err" &
  filter_pid=$!
  for _ in $(seq 500); do
    curl -s -o /dev/null "http://127.0.0.1:$port/x" && return 0
    sleep 0.02
  done
  return 1
}
# ask METHOD PATH [CURL ARGS...]: the status code; the body is in $work/body.
ask() {
  local method=$1 path=$2
  shift 2
  curl -s --path-as-is -X "$method" -o "$work/body" -D "$work/headers" -w '%{http_code}' "$@" \
    "http://127.0.0.1:$port$path"
}
body_is() { test "$(cat "$work/body")" = "$1"; }
# last_target: the target of the last request the engine received.
last_target() {
  echo requests >&"${ENGINE[1]}"
  local line last=
  while read -r line <&"${ENGINE[0]}" && [ "$line" != end ]; do last=$line; done
  python3 -c 'import json,sys; print(json.loads(sys.argv[1])["target"])' "$last"
}

check "the filter starts" start_filter "$work/docker.sock"
check "GET /v1.45/_ping?x=1 is forwarded" test "$(ask GET '/v1.45/_ping?x=1')" = 200
check "the Engine's answer comes back" body_is OK
check "the Engine sees no query" test "$(last_target)" = /v1.45/_ping
check "POST /_ping is refused" test "$(ask POST /_ping)" = 403
check "the refusal names the method and path" body_is '{"message":"vorn sandbox: POST /_ping is not allowed"}'
check "a refusal is JSON" grep -qi '^content-type: application/json' "$work/headers"
check "GET /v1.45 is refused" test "$(ask GET /v1.45)" = 403
check "the bare version stays the path" body_is '{"message":"vorn sandbox: GET /v1.45 is not allowed"}'
check "a cleaned path is refused" test "$(ask GET /v1.45/containers/../volumes)" = 403
check "the cleaned path is named" body_is '{"message":"vorn sandbox: GET /volumes is not allowed"}'
check "GET /containers/create is refused" test "$(ask GET /containers/create)" = 403
check "DELETE /containers/json is refused" test "$(ask DELETE /containers/json)" = 403
check "an unknown image query key is refused" test "$(ask GET '/images/json?foo=1')" = 403
check "the key is named" body_is '{"message":"vorn sandbox: query parameter \"foo\" of GET /images/json is not allowed"}'
check "all and filters pass" test "$(ask GET '/images/json?filters=%7B%7D&all=1')" = 200
check "they reach the Engine sorted" test "$(last_target)" = '/images/json?all=1&filters=%7B%7D'
check "an image with slashes is inspected" test "$(ask GET /images/library/alpine/json)" = 200
check "exec is refused" test "$(ask POST /containers/abc/exec)" = 403
check "an own container is inspected" test "$(ask GET /v1.45/containers/abc/json)" = 200
check "by its full id" test "$(last_target)" = "/v1.45/containers/$own/json"
check "a foreign container is absent" test "$(ask GET /containers/foreign/json)" = 404
check "as a missing one is" body_is '{"message":"No such container: foreign"}'
check "an unknown start query is refused" test "$(ask POST '/containers/abc/start?foo=1')" = 403
check "before any inspection" test "$(last_target)" = /containers/foreign/json
check "DELETE on start is refused" test "$(ask DELETE /containers/abc/start)" = 403
check "the Engine's 409 reaches the client" test "$(ask POST /containers/abc/start)" = 409
check "with the Engine's body" body_is '{"message":"already started"}'
check "the container list is forwarded" test "$(ask GET '/containers/json?filters=%7B%22label%22%3A%5B%22a%3Db%22%5D%7D')" = 200
check "narrowed to the sandbox" \
  test "$(last_target)" = '/containers/json?filters=%7B%22label%22%3A%5B%22a%3Db%22%2C%22vorn.runner%3Dr1%22%5D%7D'
check "malformed filters are refused" test "$(ask GET '/containers/json?filters=%7B%22label%22%3A%7B%22a%22%3Atrue%7D%7D')" = 400
check "as invalid filters" body_is '{"message":"invalid filters"}'
check "attach without an upgrade is refused" test "$(ask POST /containers/abc/attach)" = 403
attach=$(python3 - "$port" <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(b"POST /v1.45/containers/abc/attach?stream=1&stdin=1 HTTP/1.1\r\nHost: f\r\n"
          b"Connection: Upgrade\r\nUpgrade: tcp\r\n\r\n")
data = b""
while not data.endswith(b"\r\n\r\n"):
    data += s.recv(1)
s.sendall(b"ping\n")
s.shutdown(socket.SHUT_WR)
while True:
    chunk = s.recv(4096)
    if not chunk:
        break
    data += chunk
sys.stdout.write(repr(data))
PY
)
check "attach is upgraded and echoes" test "$attach" = \
  "b'HTTP/1.1 101 UPGRADED\\r\\nContent-Type: application/vnd.docker.raw-stream\\r\\nConnection: Upgrade\\r\\nUpgrade: tcp\\r\\n\\r\\nping\\nstdin closed\\n'"

kill -TERM "$filter_pid"
status=0
wait "$filter_pid" || status=$?
check "SIGTERM ends the filter with success" test "$status" = 0

check "a filter without an Engine starts" start_filter "$work/missing.sock"
check "its answers are internal errors" test "$(ask GET /_ping)" = 500
check "naming the daemon" grep -q '^{"message":"docker daemon: ' "$work/body"
kill -TERM "$filter_pid"
wait "$filter_pid"

expect "--network is required" 1 "" "--network is required" -- worker:ai:dockerfilter \
  --runner=r1 --checkout=/w --checkout-volume=cv --modules=/m --modules-volume=mv
expect "a module volume list is refused" 1 "" "invalid module volume mapping" -- \
  worker:ai:dockerfilter --module-volumes='[]'

echo quit >&"${ENGINE[1]}"
wait "$ENGINE_PID" 2>/dev/null
finish
