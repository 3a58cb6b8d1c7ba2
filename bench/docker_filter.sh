#!/usr/bin/env bash
# The Docker API filter under load beside the same calls made to the fake Engine directly, in
# one run (bench/docker_filter_benchmark.cpp): the added latency of listing and creating
# containers with 100 clients at once, and the throughput of an attached stream and of a
# streamed answer (a container's log, which takes the road of a build's output).
#
#   bash bench/docker_filter.sh           a short run (256 MiB attached, a 64 MiB log)
#   bash bench/docker_filter.sh --full    1 GiB attached and a 1 GiB log (the log is held in
#                                         the fake Engine's memory)
#
# DOCKERFILTER_BENCH_CLIENTS, _REQUESTS, _MIB and _LOG_MIB set the sizes one by one.
set -euo pipefail
# shellcheck source=bench/release_benchmark.sh
source "$(dirname "$0")/release_benchmark.sh"
if [[ "${1:-}" == --full ]]; then
  export DOCKERFILTER_BENCH_MIB=${DOCKERFILTER_BENCH_MIB:-1024}
  export DOCKERFILTER_BENCH_LOG_MIB=${DOCKERFILTER_BENCH_LOG_MIB:-1024}
fi
build_release_benchmark docker_filter_benchmark
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$root/build/release/bench/docker_filter_benchmark" --benchmark_format=json >"$out"
python3 - "$out" <<'PY'
import json, sys
runs = {b["name"].split("/iterations")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def get(name, key): return runs.get(name, {}).get(key, 0)
print(f"{'figure':<40} {'filter':>10} {'direct':>10} {'added':>8} {'ratio':>7}")
for call, arg in (("GET /containers/json", 0), ("POST /containers/create", 1)):
    for q, goal in (("p50", "added <= 0.3 ms"), ("p99", "added <= 2 ms")):
        f, d = get(f"BM_Calls/{arg}/1", f"{q}_ms"), get(f"BM_Calls/{arg}/0", f"{q}_ms")
        print(f"{call + ', ' + q + ' ms':<40} {f:10.3f} {d:10.3f} {f - d:8.3f} {f / d if d else 0:7.2f}  goal {goal}")
mib = 1 << 20
for what, name in (("attach, MiB/s each way", "BM_Attach"), ("streamed answer, MiB/s", "BM_Logs")):
    f, d = get(f"{name}/1", "bytes_per_second") / mib, get(f"{name}/0", "bytes_per_second") / mib
    print(f"{what:<40} {f:10.1f} {d:10.1f} {'':>8} {f / d if d else 0:7.2f}  goal ratio >= 0.70")
f, d = get("BM_Attach/1", "rss_mb"), get("BM_Attach/0", "rss_mb")
print(f"{'attach, memory growth MB':<40} {f:10.1f} {d:10.1f} {'':>8} {'':>7}  goal: none with the bytes")
PY
