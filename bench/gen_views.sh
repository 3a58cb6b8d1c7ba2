#!/usr/bin/env bash
# Times `vorn gen` and `vorn view:validate` on projects with many portable views: a model of
# 200 entities, one destination per view in portable.catalog.vorn, and one-screen views, each
# with a title, a heading, a text and a link to the next view. The recipe writes one output per
# view (gen:for over the selected views) and the release of every view. One row per size (200,
# 400 and 800 views unless given): the mean of a first gen and of view:validate (seconds) and
# the peak resident memory of each (MB). Last, a directory of 1001 view files, which both
# commands refuse: the time and peak memory of the refusal.
#   bash bench/gen_views.sh [VIEWS...]
# VORN names the binary to time; unset, the release build of this tree is made and used.
# BENCH_DIR names where the projects are made (build/bench-views unless given); see
# gen_project.sh for why a tmpfs gives steadier figures for first runs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
command -v hyperfine >/dev/null || { echo "gen_views: hyperfine is missing (tools/setup.sh)" >&2; exit 1; }
if [ -z "${VORN:-}" ]; then
  bash "$root/tools/build.sh" release >/dev/null
  VORN="$(find "$root/build/release" -name vorn -type f -perm -u+x | head -n 1)"
fi
vorn="$VORN"
project="${BENCH_DIR:-$root/build/bench-views}"
entities=200

# make_project VIEWS: the project in $project, from scratch.
make_project() {
  local views=$1 i next
  rm -rf "$project"
  mkdir -p "$project/herd/gen/templates" "$project/herd/views"
  echo 0.1.0 >"$project/version"
  {
    echo "app --name=bench --path=out --go-prefix=example.com/bench --terminal-prefix=BENCH"
    for i in $(seq -w 1 "$entities"); do
      echo "entity:add --name=item_$i --label=title --properties=id:id,title:short_text,summary:short_text,code:short_text"
    done
  } >"$project/herd/_model.vorn"

  cat >"$project/herd/gen.vorn" <<'RECIPE'
gen:views:load --out-root=out/views --select=view:use-all --body=<<BODY
gen:for --data Views.Selected --dir-output '${ .Data.ID }' --body='gen:force --tmpl view.txt.tmpl --out view.txt'
gen:force --tmpl release.go.tmpl --out release.go
BODY
RECIPE
  cat >"$project/herd/gen/templates/view.txt.tmpl" <<'TMPL'
{{ .Data.ID }} {{ .Data.File }} {{ .Data.Route.Path }} {{ .Data.ArtifactID }}
TMPL
  cat >"$project/herd/gen/templates/release.go.tmpl" <<'TMPL'
{{- with .Views.GoRelease -}}
package release

import (
{{- range .Imports }}
	{{ .Name }} {{ printf "%q" .Path }}
{{- end }}
)

var Release = {{ .Expression }}
{{ end -}}
TMPL
  echo "runtime:add" >"$project/herd/views/runtime.vorn"
  {
    echo "catalog:define --id=bench --body=<<EOF_CATALOG"
    for i in $(seq -w 1 "$views"); do
      echo "destination:define --name=v$i --view=v$i --path=/v$i --access=authenticated"
    done
    echo "EOF_CATALOG"
  } >"$project/herd/views/portable.catalog.vorn"
  for i in $(seq -w 1 "$views"); do
    next=$(printf "%0${#views}d" $((10#$i % views + 1)))
    cat >"$project/herd/views/v$i.view.vorn" <<VIEW
view:add --id=v$i --format=portable-ui/1.0 --body=<<EOF_VIEW
context:use --destination=bench.v$i
screen:add --id=main --body=<<EOF_SCREEN
text:set --role=title --key=core.action.save
content:set --body=<<EOF_CONTENT
component:add --id=head --type=core.heading --body="text:set --role=content --key=core.action.save"
component:add --id=intro --type=core.text --body="text:set --role=content --key=core.action.cancel"
component:add --id=next --type=core.action --body=<<EOF_LINK
text:set --role=label --key=core.action.save
prop:set --name=intent --value=link
on:activate --body="navigate --destination=bench.v$next"
EOF_LINK
EOF_CONTENT
EOF_SCREEN
EOF_VIEW
VIEW
  done
}

mean() { python3 -c 'import json,sys; print("%.3f" % json.load(open(sys.argv[1]))["results"][0]["mean"])' "$1"; }
# peak COMMAND...: the peak resident memory of one run, in MB.
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1 | awk '{ print int($1 / 1024) }'; }
# quiet NAME HYPERFINE-ARGS...: hyperfine without its report, which is kept in NAME.log.
quiet() {
  local name=$1
  shift
  hyperfine --style none --export-json "$results/$name.json" "$@" >"$results/$name.log" 2>&1 ||
    { cat "$results/$name.log" >&2; exit 1; }
}

[ $# -gt 0 ] || set -- 200 400 800
results="$(dirname "$project")/bench-views-results"
mkdir -p "$results"
printf '%-7s %-7s %-10s %-10s %-12s %-12s\n' views files "gen s" "gen MB" "validate s" "validate MB"
for views in "$@"; do
  make_project "$views"
  cd "$project"
  gen_peak=$(peak "$vorn" gen)
  files=$(find out -type f | wc -l)
  validate_peak=$(peak "$vorn" view:validate)
  quiet gen --runs 5 --prepare 'rm -rf out .vorn' "$vorn gen"
  quiet validate --warmup 1 --runs 5 "$vorn view:validate"
  printf '%-7s %-7s %-10s %-10s %-12s %-12s\n' "$views" "$files" "$(mean "$results/gen.json")" \
    "$gen_peak" "$(mean "$results/validate.json")" "$validate_peak"
  cd "$root"
done

# The refusal of the 1001st view file.
make_project 1001
cd "$project"
for command in gen view:validate; do
  message=$("$vorn" "$command" 2>&1 >/dev/null | tail -n 1 || true)
  case "$message" in
    *"invalid view file or project limit exceeded"*) ;;
    *) echo "gen_views: $command did not refuse 1001 views: $message" >&2; exit 1 ;;
  esac
  refuse_peak=$(/usr/bin/time -f %M "$vorn" "$command" 2>&1 >/dev/null | tail -n 1 || true)
  quiet refuse -i --warmup 1 --runs 5 "$vorn $command"
  printf '1001 views, %s refused: %s s, %s MB\n' "$command" "$(mean "$results/refuse.json")" \
    "$((refuse_peak / 1024))"
done
cd "$root"
