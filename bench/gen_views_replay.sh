#!/usr/bin/env bash
# Times the `vorn gen` right after a gen that wrote, over a project of VIEWS published portable
# views (200 unless given) on a model of 200 entities: one output per view and the compiled
# release. That run replays from the memo the writing run left; it is timed side by side with
# a plain stat walk of the outputs (`find web -type f -printf '%T@\n'`), in alternating pairs
# in one loop: each round makes a writing run (outputs and memo removed, not timed), then times
# the gen right after it, the walk, and a later gen (a replay of a memo left by a replay).
# Prints the median of each, in milliseconds, and the ratios to the walk.
#   bash bench/gen_views_replay.sh [VIEWS] [ROUNDS]
# VORN names the binary to time; unset, the release build of this tree is made and used.
# BENCH_DIR names where the project is made (build/bench-views unless given).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
views="${1:-200}"
rounds="${2:-15}"
if [ -z "${VORN:-}" ]; then
  bash "$root/tools/build.sh" release >/dev/null
  VORN="$(find "$root/build/release" -name vorn -type f -perm -u+x | head -n 1)"
fi
project="${BENCH_DIR:-$root/build/bench-views}"

rm -rf "$project"
mkdir -p "$project/herd/views" "$project/herd/gen/templates"
echo 0.1.0 >"$project/version"
{
  echo "app --name=bench --path=out --go-prefix=example.com/bench --terminal-prefix=BENCH"
  for i in $(seq -w 1 200); do
    echo "entity:add --name=item_$i --label=title --properties=id:id,title:short_text,summary:short_text,code:short_text,owner:short_text,note:short_text,kind:short_text,state:short_text"
  done
} >"$project/herd/_model.vorn"
echo "runtime:add" >"$project/herd/views/runtime.vorn"
{
  echo "catalog:define --id=shop --body=<<EOF_CATALOG"
  for i in $(seq -w 1 "$views"); do
    echo "destination:define --name=v$i --view=v$i --path=/v$i --access=authenticated"
  done
  echo "EOF_CATALOG"
} >"$project/herd/views/portable.catalog.vorn"
for i in $(seq -w 1 "$views"); do
  cat >"$project/herd/views/v$i.view.vorn" <<EOF
view:add --id=v$i --format=portable-ui/1.0 --body=<<EOF_VIEW
context:use --destination=shop.v$i
screen:add --id=main --body=<<EOF_SCREEN
text:set --role=title --key=core.action.save
EOF_SCREEN
EOF_VIEW
EOF
done
printf '%s\n' '{{ .Data.ID }} {{ range .Data.Routes }}{{ .Path }} {{ end }}' \
  >"$project/herd/gen/templates/view.txt.tmpl"
printf '%s\n' 'package release' '' '// {{ len .Views.Selected }} views.' \
  'var Views = {{ len .Views.Selected }}' >"$project/herd/gen/templates/release.go.tmpl"
cat >"$project/herd/gen.vorn" <<'RECIPE'
gen:views:load --out-root=web --select=view:use-all --body=<<BODY
gen:for --data=Views.Selected --dir-output='views/${ .Data.ID }' --body='gen:force --tmpl=view.txt.tmpl --out=view.txt'
gen:go:force --tmpl=release.go.tmpl --out=release/release.go
BODY
RECIPE

cd "$project"
"$VORN" gen
files=$(find web -type f | wc -l)
python3 - "$VORN" "$rounds" "$files" <<'EOF'
import statistics, subprocess, sys, time
vorn, rounds, files = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def timed(cmd):
    start = time.perf_counter_ns()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return (time.perf_counter_ns() - start) / 1e6
walk = ["find", "web", "-type", "f", "-printf", "%T@\n"]
after_write, walks, later, writing = [], [], [], []
for _ in range(rounds):
    subprocess.run(["rm", "-rf", "web", ".vorn/gen.memo", ".vorn/modtimes.json"], check=True)
    writing.append(timed([vorn, "gen"]))
    after_write.append(timed([vorn, "gen"]))
    walks.append(timed(walk))
    later.append(timed([vorn, "gen"]))
    walks.append(timed(walk))
m = statistics.median
print(f"{files} outputs, {rounds} rounds (medians, ms)")
print(f"writing gen          {m(writing):8.2f}")
print(f"gen after a write    {m(after_write):8.2f}  {m(after_write) / m(walks):.2f}x the walk")
print(f"later gen            {m(later):8.2f}  {m(later) / m(walks):.2f}x the walk")
print(f"stat walk            {m(walks):8.2f}")
EOF
