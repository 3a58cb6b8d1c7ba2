#!/usr/bin/env bash
# Compares the template engine with Go's text/template on the same template and model:
# prints the time per parse and per render of each and the ratios (Go time / our time).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_TESTS=OFF \
  -DVORN_BENCHMARKS=ON >/dev/null
cmake --build "$root/build/release" --target gotemplate_benchmark >/dev/null
ours=$("$root/build/release/bench/gotemplate_benchmark" --benchmark_format=csv \
  --benchmark_filter='BM_RenderBoundRecords/300|BM_ParseTemplate' 2>/dev/null)
render_ns=$(echo "$ours" | awk -F, '/BM_RenderBoundRecords/ {printf "%d", $3}')
parse_ns=$(echo "$ours" | awk -F, '/BM_ParseTemplate/ {printf "%d", $3}')
gocache="$root/build/release/gocache"
mkdir -p "$gocache"
theirs=$(cd "$root/bench/go" && GOCACHE="$gocache" GOPATH="$gocache/path" GO111MODULE=off \
  GOFLAGS= go run template_bench.go 300)
go_render=$(echo "$theirs" | awk '/render_ns/ {print $2}')
go_parse=$(echo "$theirs" | awk '/parse_ns/ {print $2}')
echo "render: ours ${render_ns} ns, Go ${go_render} ns, ratio $(awk "BEGIN {printf \"%.1f\", $go_render / $render_ns}")"
echo "parse:  ours ${parse_ns} ns, Go ${go_parse} ns, ratio $(awk "BEGIN {printf \"%.1f\", $go_parse / $parse_ns}")"
