#!/usr/bin/env bash
# The egress proxy under load beside its direct path and a reference forward proxy on Go's
# net/http (bench/go/forwardproxy), measured in one run on the same sinks; prints every figure
# with its reference and their ratio, and the goal it is held to.
#
#   bash bench/egress_proxy.sh            a short run (256 MiB each way, 1,000 tunnels for 5 s)
#   bash bench/egress_proxy.sh --full     1 GiB each way, 1,000 tunnels for 30 s
#
# EGRESS_BENCH_MIB, EGRESS_BENCH_TUNNELS and EGRESS_BENCH_SECONDS set the sizes one by one.
# Needs the release tree configured with the benchmarks (this script does it) and Go.
set -euo pipefail
# shellcheck source=bench/release_benchmark.sh
source "$(dirname "$0")/release_benchmark.sh"
if [[ "${1:-}" == --full ]]; then
  export EGRESS_BENCH_MIB=${EGRESS_BENCH_MIB:-1024} EGRESS_BENCH_SECONDS=${EGRESS_BENCH_SECONDS:-30}
fi
build_release_benchmark egress_proxy_benchmark
work=$(mktemp -d)
go_pid=
trap '[[ -n "$go_pid" ]] && kill "$go_pid"; rm -rf "$work"' EXIT
gocache="$root/build/release/gocache"
mkdir -p "$gocache"
(cd "$root/bench/go/forwardproxy" && GOCACHE="$gocache" GOPATH="$gocache/path" GO111MODULE=off \
  GOFLAGS= go build -o "$work/forwardproxy" .)
"$work/forwardproxy" >"$work/go.out" &
go_pid=$!
for _ in $(seq 100); do grep -q listening "$work/go.out" && break; sleep 0.05; done
export EGRESS_BENCH_GO_PORT=$(awk '/listening/ {print $2}' "$work/go.out")
export EGRESS_BENCH_ADDRESSES="$work/addresses"
"$root/build/release/bench/egress_proxy_benchmark" --benchmark_format=json >"$work/ours.json" \
  2>"$work/bench.err" || { cat "$work/bench.err" >&2; exit 1; }
go_public=$("$work/forwardproxy" -public "$EGRESS_BENCH_ADDRESSES" | awk '{print $2}')
python3 - "$work/ours.json" "$go_public" <<'PY'
import json, sys
runs = {b["name"].split("/iterations")[0].split("/min_time")[0].replace("/real_time", ""): b
        for b in json.load(open(sys.argv[1]))["benchmarks"]}
def get(name, key):
    for full, b in runs.items():
        if full.startswith(name): return b.get(key, 0)
    return 0
def row(what, ours, ref, ref_name, goal):
    ratio = ours / ref if ref else float("nan")
    print(f"{what:<44} {ours:>12.2f} {ref:>12.2f} {ratio:>7.2f}  {ref_name}; goal {goal}")
print(f"{'figure':<44} {'proxy':>12} {'reference':>12} {'ratio':>7}")
mib = 1 << 20
row("tunnel throughput, MiB/s each way", get("BM_Tunnel/1", "bytes_per_second") / mib,
    get("BM_Tunnel/0", "bytes_per_second") / mib, "direct", "ratio >= 0.70")
row("  the same through the Go reference", get("BM_Tunnel/2", "bytes_per_second") / mib,
    get("BM_Tunnel/0", "bytes_per_second") / mib, "direct", "(for comparison)")
p, d = "BM_HeldTunnels/1", "BM_HeldTunnels/0"
row("held tunnels served", get(p, "served"), get(p, "tunnels"), "held", "ratio 1.00")
row("held tunnels: memory growth, MB", get(p, "rss_mb"), get(d, "rss_mb"), "direct",
    "proxy's share (difference) < 200 MB")
row("held tunnels: thread growth", get(p, "threads"), get(d, "threads"), "direct", "none")
row("open under load, p50 ms", get(p, "open_p50_ms"), get(d, "open_p50_ms"), "direct", "<= 2 ms")
row("open under load, p99 ms", get(p, "open_p99_ms"), get(d, "open_p99_ms"), "direct", "<= 20 ms")
row("forwarded GETs, 64 clients, req/s", get("BM_ForwardGet/0", "items_per_second"),
    get("BM_ForwardGet/1", "items_per_second"), "Go net/http", "ratio >= 1.00")
print(f"{'  (the sink direct, req/s)':<44} {get('BM_ForwardGet/2', 'items_per_second'):>12.2f}")
row("Public, ns per decision", get("BM_Public", "real_time") / 10000, float(sys.argv[2]),
    "Go net/netip", "ratio <= 1.00")
row("refused CONNECT, us per request", get("BM_RefusedConnect/0", "real_time"),
    get("BM_RefusedConnect/1", "real_time"), "Go net/http", "ratio <= 1.00")
PY
