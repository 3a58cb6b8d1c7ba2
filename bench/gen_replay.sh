#!/usr/bin/env bash
# Times the replayed no-op `vorn gen` of bench/gen_project.sh's project (200 entities unless
# given, no views: five outputs per entity) side by side with a plain stat walk of its outputs
# (`find out -type f -printf '%T@\n'`), in alternating pairs in one loop. The memo is left by
# a full run that changed nothing before the loop, so every timed gen replays it. Prints the
# median of each, in milliseconds, and the ratio of the medians.
#   bash bench/gen_replay.sh [ENTITIES] [ROUNDS]
# VORN names the binary to time; unset, the release build of this tree is made and used.
# BENCH_DIR names where the project is made (build/bench-gen unless given).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
entities="${1:-200}"
rounds="${2:-30}"
if [ -z "${VORN:-}" ]; then
  bash "$root/tools/build.sh" release >/dev/null
  VORN="$(find "$root/build/release" -name vorn -type f -perm -u+x | head -n 1)"
fi
project="${BENCH_DIR:-$root/build/bench-gen}"
BENCH_DIR="$project" bash "$root/bench/gen_project.sh" --make-only "$entities"
cd "$project"
"$VORN" gen >/dev/null
# As in gen_project.sh: the memo of a full run that changed nothing.
rm -f .vorn/gen.memo
"$VORN" gen >/dev/null
[ -f .vorn/gen.memo ] || { echo "gen_replay: the no-op run left no memo" >&2; exit 1; }
python3 - "$VORN" "$rounds" "$(find out -type f | wc -l)" <<'PY'
import statistics, subprocess, sys, time
vorn, rounds, files = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def timed(cmd):
    start = time.perf_counter_ns()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return (time.perf_counter_ns() - start) / 1e6
walk = ["find", "out", "-type", "f", "-printf", "%T@\n"]
gens, walks = [], []
for i in range(rounds):
    # Pairs alternate which of the two goes first.
    if i % 2 == 0:
        gens.append(timed([vorn, "gen"]))
        walks.append(timed(walk))
    else:
        walks.append(timed(walk))
        gens.append(timed([vorn, "gen"]))
m = statistics.median
print(f"{files} outputs, {rounds} rounds (medians, ms)")
print(f"replayed no-op gen   {m(gens):8.2f}")
print(f"stat walk            {m(walks):8.2f}")
print(f"ratio                {m(gens) / m(walks):8.2f}x the walk (goal at most 1.2)")
PY
