#!/usr/bin/env bash
# What a build cost, from its build directory's .ninja_log: the number of compile steps and
# their summed wall time, then the slowest compile steps with their sources.
#
#   bash tools/build_report.sh [BUILD_DIR] [COUNT]
#   bash tools/build_report.sh --record BUILD_DIR CONFIG <TIMES
#
# BUILD_DIR defaults to build/release, COUNT (the rows of the table) to 20. A step that ran
# more than once (an incremental build after a full one) counts with its last run only, as
# ninja itself reads the log. Compile steps are those that write an object file or a
# precompiled header. A step served from ccache counts with the little time it took: build
# with CCACHE_DISABLE=1 to see what a new machine pays.
#
# The CPU time of the build comes first when tools/build.sh recorded it: the user and system
# seconds of its last run, the whole build with every process it started, which the summed
# wall times of steps that ran side by side do not show. tools/build.sh records each run with
# --record, giving the output of the shell's `times` (its own line, then its children's) on
# standard input; the runs are kept one a line in BUILD_DIR/build_cpu.tsv.
set -euo pipefail
if [[ "${1:-}" == --record ]]; then
  [[ $# -eq 3 ]] || { echo "usage: tools/build_report.sh --record BUILD_DIR CONFIG <TIMES" >&2; exit 2; }
  # "12m3.456s 0m45.678s" on the second line: the children's user and system time.
  cpu=$(awk 'NR == 2 && NF == 2 {
               for (i = 1; i <= 2; i++) {
                 if ($i !~ /^[0-9]+m[0-9.]+s$/) exit
                 split($i, t, "m"); s[i] = t[1] * 60 + t[2]
               }
               printf "%.1f\t%.1f", s[1], s[2]
             }')
  [[ -n "$cpu" ]] || { echo "build_report: no children's times on standard input" >&2; exit 2; }
  printf '%s\t%s\t%s\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$3" "$cpu" >>"$2/build_cpu.tsv"
  exit 0
fi
dir=${1:-build/release}
count=${2:-20}
log="$dir/.ninja_log"
[[ -f "$log" ]] || { echo "build_report: no $log (build first)" >&2; exit 2; }
[[ "$count" =~ ^[0-9]+$ ]] || { echo "build_report: COUNT is not a number: $count" >&2; exit 2; }

# One line per step, its last run: milliseconds, "compile" or "other", and the target (for a
# compile step, the source it compiles: the object's path without CMakeFiles/<target>.dir/).
steps=$(awk '
  /^#/ || NF < 4 { next }
  { if (!($4 in ms)) order[++n] = $4; ms[$4] = $2 - $1 }
  END {
    for (i = 1; i <= n; i++) {
      t = order[i]; kind = "other"
      if (t ~ /\.(o|obj|gch|pch)$/) {
        kind = "compile"
        sub(/CMakeFiles\/[^\/]+\.dir\//, "", t)
        sub(/\.(o|obj)$/, "", t)
      }
      printf "%d\t%s\t%s\n", ms[order[i]], kind, t
    }
  }' "$log")

awk -F '\t' -v dir="$dir" '
  NF { all++; all_ms += $1 }
  $2 == "compile" { n++; sum += $1 }
  END { printf "%s: %d compile steps, %.1f s summed (all %d steps: %.1f s)\n",
               dir, n, sum / 1000, all, all_ms / 1000 }' <<<"$steps"
cpu_log="$dir/build_cpu.tsv"
if [[ -s "$cpu_log" ]]; then
  awk -F '\t' 'NF == 4 { n++; last = $0 }
    END {
      if (!n) exit
      split(last, f, "\t")
      printf "CPU time of the last tools/build.sh run (%s, %s, %d recorded): %.1f s (user %.1f s, system %.1f s)\n",
             f[2], f[1], n, f[3] + f[4], f[3], f[4]
    }' "$cpu_log"
fi
echo "slowest $count compile steps (seconds):"
awk -F '\t' '$2 == "compile"' <<<"$steps" | sort -t $'\t' -k1,1nr -k3,3 |
  awk -F '\t' -v count="$count" 'NR <= count { printf "%8.1f  %s\n", $1 / 1000, $3 }'
