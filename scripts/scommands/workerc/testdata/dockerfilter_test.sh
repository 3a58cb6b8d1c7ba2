#!/usr/bin/env bash
# worker:ai:dockerfilter through the vorn binary against the fake Engine program: the
# refusals and forwards of its table probed with curl, container ownership, the label filter
# of the container list, an attached stream, image builds from contexts made with tar, gzip,
# bzip2 and xz (buffered in $TMPDIR and gone afterwards), a missing Engine, the option checks,
# and a clean stop on SIGTERM.
# usage: dockerfilter_test.sh VORN FAKE_ENGINE
set -u
source "$(dirname "$0")/../../../cmd/vorn/testdata/e2e_lib.sh" "$1"
fake_engine=$2
for tool in curl python3 tar gzip bzip2 xz; do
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
mkdir "$work/tmp"
# start_filter SOCKET [OPTION...]: the filter on a free port, dialling SOCKET, its build
# contexts in $work/tmp; $port is its port.
start_filter() {
  port=$(free_port)
  TMPDIR="$work/tmp" "$vorn" worker:ai:dockerfilter --listen="127.0.0.1:$port" --socket="$1" \
    --runner=r1 --checkout=/work --checkout-volume=cv --modules=/modules --modules-volume=mv \
    --network=vorn-sbx-0123456789ab-agent "${@:2}" >"$work/filter.out" 2>"$work/filter.err" &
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
  printf '%s\n' "$last" >"$work/last.json"
  python3 -c 'import json,sys; print(json.loads(sys.argv[1])["target"])' "$last"
}
# last_body_is FILE: the body of the request last_target read is FILE's bytes.
last_body_is() {
  python3 -c 'import json,sys; sys.exit(json.load(open(sys.argv[1]))["body"].encode() != open(sys.argv[2],"rb").read())' \
    "$work/last.json" "$1"
}
# last_length_is FILE: the request last_target read said it carries FILE's size (a binary body
# does not survive the JSON of the engine's record).
last_length_is() {
  python3 -c 'import json,os,sys; sys.exit(json.load(open(sys.argv[1]))["headers"]["Content-Length"] != str(os.path.getsize(sys.argv[2])))' \
    "$work/last.json" "$1"
}
# no_contexts_left: the filter's temporary directory holds no buffered context.
no_contexts_left() { test -z "$(ls -A "$work/tmp")"; }

# The registries are compared in lower case, whatever case the option gives them in.
check "the filter starts" start_filter "$work/docker.sock" --registries=DOCKER.IO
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

mkdir "$work/ctx"
printf 'ARG BASE=alpine\nFROM ${BASE} AS b\nRUN true\nFROM b\n' >"$work/ctx/Dockerfile"
printf 'some data\n' >"$work/ctx/data.txt"
tar -C "$work/ctx" -cf "$work/ctx.tar" .
check "a build is forwarded" test "$(ask POST '/v1.45/build?t=mine%3A1' -H 'Content-Type: application/x-tar' --data-binary @"$work/ctx.tar")" = 200
check "the build's output comes back" grep -q 'Successfully tagged mine:1' "$work/body"
check "on the agent network with the sandbox's labels and build arguments" test "$(last_target)" = \
  '/v1.45/build?buildargs=%7B%7D&labels=%7B%22vorn.runner%22%3A%22r1%22%2C%22vorn.untrusted%22%3A%221%22%7D&networkmode=vorn-sbx-0123456789ab-agent&t=mine%3A1'
check "the Engine gets the context byte for byte" last_body_is "$work/ctx.tar"
check "the context is gone once the build is" no_contexts_left
gzip -c "$work/ctx.tar" >"$work/ctx.tar.gz"
check "a gzip context is read through" test "$(ask POST /build --data-binary @"$work/ctx.tar.gz")" = 200
forwarded=$(last_target)
check "and forwarded whole" last_length_is "$work/ctx.tar.gz"
bzip2 -c "$work/ctx.tar" >"$work/ctx.tar.bz2"
check "a bzip2 context is refused" test "$(ask POST /build --data-binary @"$work/ctx.tar.bz2")" = 403
check "as no plain or gzip archive" body_is '{"message":"vorn sandbox: build contexts must be plain or gzip tar archives"}'
xz -c "$work/ctx.tar" >"$work/ctx.tar.xz"
check "an xz context is refused" test "$(ask POST /build --data-binary @"$work/ctx.tar.xz")" = 403
check "as the bzip2 one" body_is '{"message":"vorn sandbox: build contexts must be plain or gzip tar archives"}'
check "a BuildKit build is refused" test "$(ask POST '/build?version=2' --data-binary @"$work/ctx.tar")" = 403
check "naming the classic builder" body_is '{"message":"vorn sandbox: BuildKit builds are not allowed; vorn builds with the classic builder"}'
printf 'FROM quay.io/x\n' >"$work/ctx/Dockerfile"
tar -C "$work/ctx" -cf "$work/quay.tar" .
check "a base image of a registry not listed is refused" test "$(ask POST /build --data-binary @"$work/quay.tar")" = 403
check "naming the registry" body_is '{"message":"vorn sandbox: images from registry \"quay.io\" are not allowed"}'
check "no refused build reached the Engine" test "$(last_target)" = "$forwarded"
check "no refused context is left" no_contexts_left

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
