#!/usr/bin/env bash
# The cost of one line of a CI job's script beside the start of `vorn nosuch`: the CI worker
# runs a job's test script as "vorn run:script --path=PATH" in the run directory (its
# scriptCommand), so a job of LINES no-op lines (`args:allow`, which accepts a script called
# without arguments) is timed as that command, and its time per line is compared with one
# `vorn nosuch` started by a shell loop of LINES in the same run, the two alternated ROUNDS
# times. Prints both per-line times (median) and their ratio; the goal is a ratio of at most 2.
#
#   bash bench/ci_job_lines.sh [LINES] [ROUNDS] [VORN]
#
# LINES defaults to 1000, ROUNDS to 5, VORN to build/release/vorn (bash tools/build.sh release).
set -euo pipefail
cd "$(dirname "$0")/.."
lines=${1:-1000}
rounds=${2:-5}
vorn=${3:-build/release/vorn}
[[ -x "$vorn" ]] || { echo "ci_job_lines: no $vorn; run bash tools/build.sh release" >&2; exit 2; }
vorn=$(realpath "$vorn")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
for _ in $(seq "$lines"); do echo args:allow; done >job.vorn
"$vorn" run:script --path=job.vorn || { echo "ci_job_lines: the job failed" >&2; exit 1; }

python3 - "$lines" "$rounds" "$vorn" <<'PY'
import statistics, subprocess, sys, time

lines, rounds, vorn = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
job = [vorn, "run:script", "--path=job.vorn"]
loop = ["bash", "-c", f'for ((i = 0; i < {lines}; i++)); do "{vorn}" nosuch 2>/dev/null; done; true']

def wall(argv):
    start = time.perf_counter_ns()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return (time.perf_counter_ns() - start) / lines

wall(job); wall(loop)
a, b = [], []
for _ in range(rounds):
    a.append(wall(job)); b.append(wall(loop))
ma, mb = statistics.median(a), statistics.median(b)
print(f"{lines} lines, {rounds} alternating rounds; median time per line in microseconds")
print(f"{'figure':<40} {'job line':>10} {'vorn nosuch':>12} {'ratio':>7}")
print(f"{'a job line against a vorn start':<40} {ma / 1e3:10.2f} {mb / 1e3:12.2f} {ma / mb:7.3f}  goal <= 2")
PY
