#!/usr/bin/env bash
# The infrastructure gateway's socket under load (bench/gateway_socket_benchmark.cpp): 64
# clients asking for an execution's state, first alone, then while a recipe action holds the
# action lock; prints the latencies of both and their ratio, and whether the action's outcome
# was recorded as if it had run alone.
#
#   bash bench/gateway_socket.sh          200 calls per client, the action held 5 s
#   bash bench/gateway_socket.sh --full   1,000 calls per client, the action held 30 s
#
# GATEWAY_BENCH_CLIENTS, GATEWAY_BENCH_CALLS and GATEWAY_BENCH_SECONDS set them one by one.
set -euo pipefail
# shellcheck source=bench/release_benchmark.sh
source "$(dirname "$0")/release_benchmark.sh"
if [[ "${1:-}" == --full ]]; then
  export GATEWAY_BENCH_CALLS=${GATEWAY_BENCH_CALLS:-1000} GATEWAY_BENCH_SECONDS=${GATEWAY_BENCH_SECONDS:-30}
fi
build_release_benchmark gateway_socket_benchmark
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$root/build/release/bench/gateway_socket_benchmark" --benchmark_format=json >"$out"
python3 - "$out" <<'PY'
import json, sys
runs = {b["name"].split("/iterations")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
alone, held = runs.get("BM_InspectUnderAction/0", {}), runs.get("BM_InspectUnderAction/1", {})
print(f"{'inspect, 64 clients':<28} {'under action':>13} {'alone':>8} {'ratio':>7}")
for q, goal in (("p50", ""), ("p99", "goal <= 50 ms"), ("max", "")):
    h, a = held.get(f"{q}_ms", 0), alone.get(f"{q}_ms", 0)
    print(f"{q + ' ms':<28} {h:13.2f} {a:8.2f} {h / a if a else 0:7.2f}  {goal}")
print(f"{'action settled as alone':<28} {'yes' if held.get('settled') == 1 else 'NO':>13}")
PY
