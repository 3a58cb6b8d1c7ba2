#!/usr/bin/env bash
# The AI worker's pools at rest: all three pools at 64 (192 slot tasks) and nothing to claim,
# against a worker API in memory (bench/ai_worker_pools_benchmark.cpp); prints the threads,
# the memory, the share of one core and the claims a second beside their goals.
#
#   bash bench/ai_worker_pools.sh          10 s at rest
#   bash bench/ai_worker_pools.sh --full   5 minutes (AIWORKER_BENCH_SECONDS sets any length)
set -euo pipefail
# shellcheck source=bench/release_benchmark.sh
source "$(dirname "$0")/release_benchmark.sh"
[[ "${1:-}" == --full ]] && export AIWORKER_BENCH_SECONDS=${AIWORKER_BENCH_SECONDS:-300}
build_release_benchmark ai_worker_pools_benchmark
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$root/build/release/bench/ai_worker_pools_benchmark" --benchmark_format=json >"$out"
python3 - "$out" <<'PY'
import json, sys
b = json.load(open(sys.argv[1]))["benchmarks"][0]
print(f"{'figure':<36} {'measured':>10}  goal")
print(f"{'threads added (192 slots)':<36} {b['threads']:>10.0f}  <= 208 (192 + 16)")
print(f"{'resident memory added, MB':<36} {b['rss_mb']:>10.1f}  < 64")
print(f"{'CPU, % of one core':<36} {b['core_percent']:>10.2f}  < 1")
print(f"{'claims sent a second':<36} {b['claims_per_s']:>10.1f}  (128 agent slots, up to 3 kinds each)")
PY
