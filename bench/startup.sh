#!/usr/bin/env bash
# Start-up time of the release binary against /bin/true: for each command line, the two
# programs run in turn, A B A B ..., in one loop, and the ratio of their median wall times is
# printed. Alternating keeps the comparison fair when the machine's speed drifts during the run.
#
#   bash bench/startup.sh [RUNS] [VORN]
#
# RUNS pairs per command line (default 300); VORN defaults to build/release/vorn (build it
# with `bash tools/build.sh release`). When hyperfine is installed it is run afterwards over
# the same command lines for a second opinion (its runs do not alternate).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-300}
vorn=${2:-build/release/vorn}
[[ -x "$vorn" ]] || { echo "startup: no $vorn; run bash tools/build.sh release" >&2; exit 2; }
vorn=$(realpath "$vorn")
echo "$vorn: $(stat -c %s "$vorn") bytes; shared libraries: $(ldd "$vorn" | awk '{print $1}' | tr '\n' ' ')"
# Commands run in an empty directory, so no project env file is read.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 - "$runs" "$vorn" <<'PY'
import os, statistics, sys, time

runs, vorn = int(sys.argv[1]), sys.argv[2]
lines = [["help"], ["help", "flow:if"], ["nosuch"]]
null = os.open(os.devnull, os.O_WRONLY)
actions = [(os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)]

def wall(argv):
    start = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    os.waitpid(pid, 0)
    return time.perf_counter_ns() - start

baseline = ["/bin/true"]
print(f"{runs} alternating pairs each; median wall times in ms")
print(f"{'command':<24} {'vorn':>8} {'/bin/true':>10} {'ratio':>7}")
for args in lines:
    argv = [vorn] + args
    for _ in range(10):  # warm the page cache and the CPU
        wall(argv); wall(baseline)
    a, b = [], []
    for _ in range(runs):
        a.append(wall(argv)); b.append(wall(baseline))
    ma, mb = statistics.median(a), statistics.median(b)
    print(f"{'vorn ' + ' '.join(args):<24} {ma / 1e6:8.3f} {mb / 1e6:10.3f} {ma / mb:7.2f}")
PY

if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 20 --runs "$runs" --style basic /bin/true "$vorn help" \
    "$vorn help flow:if" "$vorn nosuch" -i
fi
