#!/usr/bin/env bash
# worker:ai:egress through the vorn binary: the audit protocol check, the start-up refusals,
# and the plain proxy on a loopback port answered with curl (the refusals of non-proxy
# requests and of the host, the module cache with a Range probe), then a clean stop on
# SIGTERM. No request leaves the machine: every destination tried is refused.
# usage: egress_test.sh VORN
set -u
source "$(dirname "$0")/../../../cmd/vorn/testdata/e2e_lib.sh" "$1"
for tool in curl python3; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (tools/setup.sh installs it)"; exit 1; }
done

expect "--audit-check prints the protocol" 0 "vorn-audit-proxy-v1" "" -- worker:ai:egress --audit-check
expect "--audit-check wins over --audit" 0 "vorn-audit-proxy-v1" "" \
  -- worker:ai:egress --audit --audit-check --max-bytes=0
expect "--audit needs a policy" 1 "" "audit proxy requires a revocable browser policy" \
  -- worker:ai:egress --audit --listen=127.0.0.1:0
for bad in 0 524288001 -1 1e3 x ""; do
  expect "--max-bytes='$bad' is refused in audit mode" 1 "" "invalid audit transfer ceiling" \
    -- worker:ai:egress --audit --browser-policy="$work/policy.json" --max-bytes="$bad" \
    --listen=127.0.0.1:0
done
for origin in https://app.test:3000 http://user:pw@app.test:3000 http://; do
  expect "browser origin '$origin' is refused" 1 "" \
    "browser origin must be an HTTP application origin" \
    -- worker:ai:egress --browser-policy="$work/policy.json" --browser-origin="$origin" \
    --listen=127.0.0.1:0
done

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
egress_pid=
# start_egress ARGS...: the proxy on a free loopback port ($port), waited for until it answers.
start_egress() {
  port=$(free_port)
  "$vorn" worker:ai:egress --listen="127.0.0.1:$port" "$@" >"$work/egress.out" 2>"$work/egress.err" &
  egress_pid=$!
  for _ in $(seq 500); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && return 0
    kill -0 "$egress_pid" 2>/dev/null || return 1
    sleep 0.02
  done
  return 1
}
stop_egress() {
  kill -TERM "$egress_pid"
  wait "$egress_pid"
}
# raw_status REQUEST: the status code of the answer to REQUEST (printf escapes) sent as written.
raw_status() {
  printf "$1" | python3 -c '
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(sys.stdin.buffer.read())
print(s.recv(100).split(b" ")[1].decode())' "$port"
}
# ask [CURL ARGS...]: the answer's status code; the body goes to $work/body.
ask() {
  curl -s -o "$work/body" -w '%{http_code}' "$@"
}

check "the audit mode starts with the largest ceiling" start_egress --audit \
  --browser-policy="$work/policy.json" --max-bytes=524288000
check "without a grant a public destination is refused" \
  test "$(ask -x "http://127.0.0.1:$port" http://93.184.216.34/)" = 403
stop_egress
check "the audit proxy stops with success on SIGTERM" test $? = 0

check "the browser mode starts with an http origin" start_egress \
  --browser-policy="$work/policy.json" --browser-origin=http://127.0.0.1:9
check "without a grant a public CONNECT is refused" \
  test "$(curl -s -o /dev/null -w '%{http_connect}' -p -x "http://127.0.0.1:$port" https://93.184.216.34:443/)" = 403
printf '{"public_web":true,"expires_at":"2999-01-01T00:00:00Z"}' >"$work/policy.json"
check "a granted CONNECT to another port is refused" \
  test "$(curl -s -o /dev/null -w '%{http_connect}' -p -x "http://127.0.0.1:$port" https://93.184.216.34:8443/)" = 403
rm -f "$work/policy.json"
stop_egress
check "the browser proxy stops with success on SIGTERM" test $? = 0

cache=$work/cache/example.com/m/@v
mkdir -p "$cache"
printf 'PK0123456789abcdef' >"$cache/v1.0.0.zip"
printf 'module example.com/m\n' >"$cache/v1.0.0.mod"
check "the plain proxy starts with a module cache" start_egress --go-proxy="$work/cache"
proxy=(-x "http://127.0.0.1:$port")
check "an origin-form request is answered 400" test "$(ask "http://127.0.0.1:$port/")" = 400
check "its text names the proxy" test "$(cat "$work/body")" = \
  "vorn sandbox: this is an HTTP proxy; send absolute http:// requests or CONNECT"
check "an absolute https request is answered 400" \
  test "$(raw_status 'GET https://a.test/ HTTP/1.1\r\nHost: a.test\r\n\r\n')" = 400
check "a forwarded request to the host is answered 403" \
  test "$(ask "${proxy[@]}" "http://127.0.0.1:$port/")" = 403
check "its text is the sandbox refusal" grep -qF \
  "vorn sandbox: the host and private networks are not reachable" "$work/body"
check "a forwarded request to a private address is answered 403" \
  test "$(ask "${proxy[@]}" http://10.1.2.3/)" = 403
check "a CONNECT to the host is answered 403" \
  test "$(curl -s -o /dev/null -w '%{http_connect}' -p "${proxy[@]}" https://127.0.0.1:443/)" = 403
check "a CONNECT to a mapped private address is answered 403" \
  test "$(curl -s -o /dev/null -w '%{http_connect}' -p "${proxy[@]}" 'https://[::ffff:192.168.1.1]:443/')" = 403
check "a CONNECT without a port is answered 400" \
  test "$(raw_status 'CONNECT a.test HTTP/1.1\r\nHost: a.test\r\n\r\n')" = 400
check "a module file is served" test "$(ask "http://127.0.0.1:$port/go-mod/example.com/m/@v/v1.0.0.mod")" = 200
check "with its content" test "$(cat "$work/body")" = "module example.com/m"
check "a Range probe is answered 206" \
  test "$(ask -r 0-9 "http://127.0.0.1:$port/go-mod/example.com/m/@v/v1.0.0.zip")" = 206
check "with the first ten bytes" test "$(cat "$work/body")" = "PK01234567"
check "the version list is answered 404" \
  test "$(ask "http://127.0.0.1:$port/go-mod/example.com/m/@v/list")" = 404
check "a path with .. is answered 404" \
  test "$(ask --path-as-is "http://127.0.0.1:$port/go-mod/example.com/m/@v/../@v/v1.0.0.mod")" = 404
stop_egress
check "the plain proxy stops with success on SIGTERM" test $? = 0

check "without --go-proxy the module path is an ordinary request" start_egress
check "it is answered 400" \
  test "$(ask "http://127.0.0.1:$port/go-mod/example.com/m/@v/v1.0.0.mod")" = 400
stop_egress
check "it stops with success on SIGTERM" test $? = 0
finish
