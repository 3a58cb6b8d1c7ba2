#!/usr/bin/env bash
# What a build cost, from its build directory's .ninja_log: the number of compile steps and
# their summed wall time, then the slowest compile steps with their sources.
#
#   bash tools/build_report.sh [BUILD_DIR] [COUNT]
#
# BUILD_DIR defaults to build/release, COUNT (the rows of the table) to 20. A step that ran
# more than once (an incremental build after a full one) counts with its last run only, as
# ninja itself reads the log. Compile steps are those that write an object file or a
# precompiled header. A step served from ccache counts with the little time it took: build
# with CCACHE_DISABLE=1 to see what a new machine pays.
set -euo pipefail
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
echo "slowest $count compile steps (seconds):"
awk -F '\t' '$2 == "compile"' <<<"$steps" | sort -t $'\t' -k1,1nr -k3,3 |
  awk -F '\t' -v count="$count" 'NR <= count { printf "%8.1f  %s\n", $1 / 1000, $3 }'
