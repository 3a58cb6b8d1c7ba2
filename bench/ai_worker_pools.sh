#!/usr/bin/env bash
# The AI worker's pools (bench/ai_worker_pools_benchmark.cpp), served by the worker's service
# against a worker API in memory with all three pools at 64 (192 slot tasks): first at rest
# with nothing to claim (the threads, the memory, the share of one core, the claims a second,
# the gaps between presence heartbeats), then 192 runs queued at once, each a short fake agent
# turn (how many settled, how many were carried at once, any taken twice, the time to settle).
#
#   bash bench/ai_worker_pools.sh          30 s at rest
#   bash bench/ai_worker_pools.sh --full   5 minutes (AIWORKER_BENCH_SECONDS sets any length;
#                                          AIWORKER_BENCH_TURN_MS the turn, 2000 ms)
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
print(f"{'claims sent a second':<36} {b['claims_per_s']:>10.1f}  (128 agent slots, up to 3 kinds each; 64 chat slots, up to 2 agents)")
print(f"{'presence gaps at rest':<36} {b['presence_gaps']:>10.0f}  >= 1")
print(f"{'presence gap, min s':<36} {b['presence_gap_min_s']:>10.2f}  >= 9")
print(f"{'presence gap, max s':<36} {b['presence_gap_max_s']:>10.2f}  <= 11")
print(f"{'runs settled':<36} {b['settled']:>10.0f}  = {b['runs']:.0f}")
print(f"{'runs carried at once':<36} {b['peak_at_once']:>10.0f}  = {b['runs']:.0f}")
print(f"{'runs taken twice':<36} {b['taken_twice']:>10.0f}  = 0")
print(f"{'time to settle, s':<36} {b['settle_s']:>10.2f}  (one turn: {b['turn_s']:.1f} s)")
PY
