#!/usr/bin/env bash
# Compares the template engine with Go's text/template on the same template and model:
# prints the time per parse and per render of each and the ratios (Go time / our time).
# Then the three generator templates (Go records, SQL schema, Go service) over 500 bound
# entities: ROUNDS rounds (5 unless given) in one loop, each timing both engines, which goes
# first alternating from round to round; prints the median time per parse and per execution of
# each template and the ratios of the medians, and fails when the two engines' outputs differ
# in size.
#   bash tools/bench-template.sh [ROUNDS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-5}"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_TESTS=OFF \
  -DVORN_BENCHMARKS=ON >/dev/null
cmake --build "$root/build/release" --target gotemplate_benchmark >/dev/null
ours_bench="$root/build/release/bench/gotemplate_benchmark"
ours=$("$ours_bench" --benchmark_format=csv \
  --benchmark_filter='BM_RenderBoundRecords/300|BM_ParseTemplate' 2>/dev/null)
render_ns=$(echo "$ours" | awk -F, '/BM_RenderBoundRecords/ {printf "%d", $3}')
parse_ns=$(echo "$ours" | awk -F, '/BM_ParseTemplate/ {printf "%d", $3}')
gocache="$root/build/release/gocache"
mkdir -p "$gocache"
theirs_bench="$root/build/release/bench/template_bench_go"
(cd "$root/bench/go" && GOCACHE="$gocache" GOPATH="$gocache/path" GO111MODULE=off GOFLAGS= \
  go build -o "$theirs_bench" template_bench.go)
theirs=$("$theirs_bench" 300)
go_render=$(echo "$theirs" | awk '/render_ns/ {print $2}')
go_parse=$(echo "$theirs" | awk '/parse_ns/ {print $2}')
echo "render: ours ${render_ns} ns, Go ${go_render} ns, ratio $(awk "BEGIN {printf \"%.1f\", $go_render / $render_ns}")"
echo "parse:  ours ${parse_ns} ns, Go ${go_parse} ns, ratio $(awk "BEGIN {printf \"%.1f\", $go_parse / $parse_ns}")"

python3 - "$ours_bench" "$theirs_bench" "$rounds" <<'EOF'
import csv, io, statistics, subprocess, sys
ours_bench, theirs_bench, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
entities = "500"
names = ["model.go.tmpl", "schema.sql.tmpl", "service.go.tmpl"]
times = {(who, what, name): [] for who in ("ours", "go") for what in ("parse", "execute") for name in names}
sizes = {}

def run_ours():
    out = subprocess.run([ours_bench, "--benchmark_format=csv",
                          "--benchmark_filter=BM_ExecuteGenerator/|BM_ParseGenerator/"],
                         check=True, capture_output=True, text=True).stdout
    rows = csv.DictReader(io.StringIO(out[out.index("name,"):]))
    for row in rows:
        if row["error_occurred"] == "true":
            sys.exit(f"bench-template: {row['name']}: {row['error_message']}")
        what = "execute" if row["name"].startswith("BM_ExecuteGenerator") else "parse"
        name = row["label"]
        times[("ours", what, name)].append(float(row["real_time"]))
        if what == "execute":
            sizes[("ours", name)] = int(float(row["output_bytes"]))

def run_go():
    out = subprocess.run([theirs_bench, "generators", entities], check=True, capture_output=True,
                         text=True).stdout
    for line in out.splitlines():
        f = line.split()
        name = f[0]
        times[("go", "parse", name)].append(float(f[2]))
        times[("go", "execute", name)].append(float(f[4]))
        sizes[("go", name)] = int(f[6])

for i in range(rounds):
    for run in ((run_ours, run_go) if i % 2 == 0 else (run_go, run_ours)):
        run()
m = statistics.median
print(f"generator templates over {entities} entities, {rounds} rounds (medians, microseconds; ratio Go / ours)")
for name in names:
    for what in ("execute", "parse"):
        o, g = m(times[("ours", what, name)]) / 1e3, m(times[("go", what, name)]) / 1e3
        print(f"{name:16} {what:8} ours {o:10.1f}  Go {g:10.1f}  ratio {g / o:5.1f}")
    if sizes[("ours", name)] != sizes[("go", name)]:
        sys.exit(f"bench-template: {name}: {sizes[('ours', name)]} bytes of output here, {sizes[('go', name)]} from Go")
EOF
