# Shared start-up of the gateway scripts: the fake Engine on $work/docker.sock serving
# $work/engine.json, and the gateway of $work/gateway.json listening on $work/gw.sock.
# Sourced after e2e_lib.sh; the caller sets fake_engine.

# start_engine: starts the fake Engine as a coprocess and checks that it serves.
start_engine() {
  coproc ENGINE { "$fake_engine" "$work/docker.sock" "$work/engine.json"; }
  read -r ready <&"${ENGINE[0]}"
  check "the fake engine serves" test "$ready" = ready
}

gateway_pid=
# start_gateway: starts the gateway in the background (output in gw.out and gw.err) and waits
# up to 10 s for its socket; fails when the socket never appears.
start_gateway() {
  "$vorn" worker:infrastructure:gateway --config="$work/gateway.json" >"$work/gw.out" 2>"$work/gw.err" &
  gateway_pid=$!
  for _ in $(seq 500); do
    [ -S "$work/gw.sock" ] && return 0
    sleep 0.02
  done
  return 1
}
