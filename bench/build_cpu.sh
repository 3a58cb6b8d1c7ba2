#!/usr/bin/env bash
# The CPU time of a cold release build: a fresh clone of each revision built with ccache off,
# measured as the user and system seconds of the whole `tools/build.sh release` (what a new
# machine or CI pays; wall time depends on the cores and the load, CPU time much less). With
# two revisions the builds alternate, A B A B ..., in one loop, and the ratio of their median
# CPU times is printed, so that a drift of the machine's speed falls on both alike. The goal
# of the build is 1,700 CPU-s; each build's ten slowest steps follow its figure.
#
#   bash bench/build_cpu.sh [ROUNDS] [REVISION] [BASE_REVISION]
#
# ROUNDS builds of each revision (default 1), REVISION defaults to HEAD; VORN_JOBS caps the
# parallel jobs (default 3: a build machine is shared). The clones live in a temporary
# directory, removed at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds=${1:-1}
revs=("${2:-HEAD}")
[[ -n "${3:-}" ]] && revs+=("$3")
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "build_cpu: ROUNDS is not a count: $rounds" >&2; exit 2; }
for rev in "${revs[@]}"; do
  git -C "$root" rev-parse --verify --quiet "$rev^{commit}" >/dev/null ||
    { echo "build_cpu: no revision $rev" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
declare -A cpu=()
for ((round = 1; round <= rounds; round++)); do
  for rev in "${revs[@]}"; do
    clone="$work/clone"
    rm -rf "$clone"
    git clone --quiet --no-checkout "$root" "$clone"
    git -C "$clone" checkout --quiet --detach "$(git -C "$root" rev-parse "$rev^{commit}")"
    echo "round $round, $rev: load before: $(cut -d' ' -f1-3 /proc/loadavg)"
    # The build runs in a shell of its own, whose children's times are the build's (measured
    # here, so that a revision whose tools/build.sh records no times is measured alike).
    CCACHE_DISABLE=1 VORN_JOBS=${VORN_JOBS:-3} bash -c \
      'bash "$1/tools/build.sh" release >"$2" 2>&1 || exit 1; times >"$3"' _ \
      "$clone" "$work/build.log" "$work/times" ||
      { tail -20 "$work/build.log" >&2; echo "build_cpu: the build of $rev failed" >&2; exit 1; }
    bash "$root/tools/build_report.sh" --record "$work" "$rev" <"$work/times"
    seconds=$(awk -F '\t' 'END { printf "%.1f", $3 + $4 }' "$work/build_cpu.tsv")
    cpu[$rev]+="$seconds "
    echo "round $round, $rev: $seconds CPU-s; load after: $(cut -d' ' -f1-3 /proc/loadavg)"
    bash "$clone/tools/build_report.sh" "$clone/build/release" 10 | sed 's/^/  /'
  done
done
median() { tr ' ' '\n' | sed '/^$/d' | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
a=$(median <<<"${cpu[${revs[0]}]}")
echo "${revs[0]}: median $a CPU-s of ${rounds}; goal 1700 CPU-s: ratio $(awk -v a="$a" 'BEGIN { printf "%.2f", a / 1700 }')"
if [[ ${#revs[@]} -eq 2 ]]; then
  b=$(median <<<"${cpu[${revs[1]}]}")
  echo "${revs[1]}: median $b CPU-s; ${revs[0]} / ${revs[1]}: $(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')"
fi
