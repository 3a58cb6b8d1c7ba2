#!/usr/bin/env bash
# Times a whole `vorn gen` on a generated project of realistic size: 200 entities of 8
# properties, one gen:for over the entities rendering five files each (two of them Go through
# gen:go:gen). Prints the mean of a first run from scratch, of a second run that changes
# nothing, and of a plain stat walk of the output files, with hyperfine. A run that changes
# nothing leaves a memo (.vorn/gen.memo) that the next such run is replayed from; the full
# no-op run that records it is timed on its own.
#   bash bench/gen_project.sh [ENTITIES]
# With --crud every entity carries a CRUD module, which fills the template data's selections
# (CRUDEntities, FormEntities) that each item of the loop sees. One row per size (200, 400 and
# 800 entities unless given): first run, no-op run that records the memo, replayed no-op run
# (means, in seconds) and the peak resident memory of a first run.
#   bash bench/gen_project.sh --crud [ENTITIES...]
# VORN names the binary to time; unset, the release build of this tree is made and used.
# BENCH_DIR names where the project is made (build/bench-gen unless given). On an ext4 without
# a journal the kernel skips inodes deleted within the last minutes when it allocates new ones,
# so deleting and recreating thousands of outputs run after run makes file creation scan them
# all and the first-run figures grow with every run; there, use a tmpfs:
#   BENCH_DIR=/dev/shm/vorn-bench bash bench/gen_project.sh --crud
# With --make-only the project is made (in BENCH_DIR) and nothing is timed; bench/gen_replay.sh
# times it.
#   bash bench/gen_project.sh --make-only [ENTITIES]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
crud=false
make_only=false
if [ "${1:-}" = --crud ]; then
  crud=true
  shift
elif [ "${1:-}" = --make-only ]; then
  make_only=true
  shift
fi
$make_only || command -v hyperfine >/dev/null || { echo "gen_project: hyperfine is missing (tools/setup.sh)" >&2; exit 1; }
if [ -z "${VORN:-}" ] && ! $make_only; then
  bash "$root/tools/build.sh" release >/dev/null
  VORN="$(find "$root/build/release" -name vorn -type f -perm -u+x | head -n 1)"
fi
vorn="${VORN:-}"
project="${BENCH_DIR:-$root/build/bench-gen}"

# make_project ENTITIES: the project in $project, from scratch.
make_project() {
  local entities=$1 system=""
  rm -rf "$project"
  mkdir -p "$project/herd/gen/templates"
  echo 0.1.0 >"$project/version"
  if $crud; then
    system=' --system="module:add --name=crud --property:list:list=title --property:list:persist=title"'
  fi
  {
    echo "app --name=bench --path=out --go-prefix=example.com/bench --terminal-prefix=BENCH"
    if $crud; then echo "entity:module:def --type=crud --property:list:list= --property:list:persist="; fi
    for i in $(seq -w 1 "$entities"); do
      echo "entity:add --name=item_$i --label=title --properties=id:id,title:short_text,summary:short_text,code:short_text,owner:short_text,note:short_text,kind:short_text,state:short_text$system"
    done
  } >"$project/herd/_model.vorn"

  cat >"$project/herd/gen.vorn" <<'RECIPE'
gen:for --data Model.Entities --dir-output '${ .Data.Name.SnakeCase }' --body=<<BODY
gen:go:gen --tmpl model.go.tmpl --out model.go
gen:go:gen --tmpl service.go.tmpl --out service.go
gen:gen --tmpl schema.sql.tmpl --out schema.sql
gen:gen --tmpl entity.json.tmpl --out entity.json
gen:gen --tmpl README.md.tmpl --out README.md
BODY
RECIPE

  cat >"$project/herd/gen/templates/model.go.tmpl" <<'TMPL'
package {{ .Data.Name.SnakeCase }}

// {{ .Data.Name.PascalCase }} is one record of {{ .Data.Name.SnakeCase }}.
type {{ .Data.Name.PascalCase }} struct {
{{- range $name, $p := .Data.Properties }}
	{{ $p.Name.PascalCase }}   string `json:"{{ $p.Name.SnakeCase }}"`
{{- end }}
}
TMPL
cat >"$project/herd/gen/templates/service.go.tmpl" <<'TMPL'
package {{ .Data.Name.SnakeCase }}

import "errors"

// Service keeps {{ .Data.Name.PascalCase }} records in memory.
type Service struct{ items map[string]{{ .Data.Name.PascalCase }} }

// Get returns one record.
func (s *Service) Get(id string) ({{ .Data.Name.PascalCase }}, error) {
	item, ok := s.items[id]
	if !ok { return item, errors.New("{{ .Data.Name.SnakeCase }} not found") }
	return item, nil
}
TMPL
cat >"$project/herd/gen/templates/schema.sql.tmpl" <<'TMPL'
CREATE TABLE {{ .Data.Name.SnakeCase }}_table (
{{- range $name, $p := .Data.Properties }}
  {{ $p.Name.SnakeCase }} TEXT,
{{- end }}
  PRIMARY KEY (id)
);
TMPL
cat >"$project/herd/gen/templates/entity.json.tmpl" <<'TMPL'
{"name": "{{ .Data.Name.SnakeCase }}", "properties": [{{ range $i, $p := .Data.Properties }}{{ if $i }}, {{ end }}"{{ $p.Name.SnakeCase }}"{{ end }}]}
TMPL
cat >"$project/herd/gen/templates/README.md.tmpl" <<'TMPL'
# {{ .Data.Name.PascalCase }}

Generated into {{ .Model.OutDir }}; {{ len .Data.Properties }} properties.
TMPL
}

if $make_only; then
  make_project "${1:-200}"
  exit 0
fi

mean() { python3 -c 'import json,sys; print("%.3f" % json.load(open(sys.argv[1]))["results"][0]["mean"])' "$1"; }

if $crud; then
  [ $# -gt 0 ] || set -- 200 400 800
  # quiet NAME HYPERFINE-ARGS...: hyperfine without its report, which is kept in NAME.log.
  quiet() {
    local name=$1
    shift
    hyperfine --style none --export-json "$results/$name.json" "$@" >"$results/$name.log" 2>&1 ||
      { cat "$results/$name.log" >&2; exit 1; }
  }
  printf '%-9s %-7s %-10s %-10s %-10s %-10s\n' entities files "first s" "no-op s" "replay s" "peak MB"
  for entities in "$@"; do
    make_project "$entities"
    cd "$project"
    results="$project/hyperfine"
    mkdir -p "$results"
    peak=$(/usr/bin/time -f %M "$vorn" gen 2>&1 >/dev/null | tail -n 1)
    files=$(find out -type f | wc -l)
    quiet first --runs 5 --prepare 'rm -rf out .vorn' "$vorn gen"
    "$vorn" gen
    quiet full-noop --warmup 1 --runs 5 --prepare 'rm -f .vorn/gen.memo' "$vorn gen"
    quiet noop --warmup 2 --runs 10 "$vorn gen"
    printf '%-9s %-7s %-10s %-10s %-10s %-10s\n' "$entities" "$files" "$(mean "$results/first.json")" \
      "$(mean "$results/full-noop.json")" "$(mean "$results/noop.json")" "$((peak / 1024))"
    cd "$root"
  done
  exit 0
fi

entities="${1:-200}"
make_project "$entities"
cd "$project"
results="$project/hyperfine"
mkdir -p "$results"
hyperfine --style basic --warmup 1 --runs 10 --prepare 'rm -rf out .vorn' \
  --export-json "$results/first.json" "$vorn gen"
"$vorn" gen
hyperfine --style basic --warmup 1 --runs 5 --prepare 'rm -f .vorn/gen.memo' \
  --export-json "$results/full-noop.json" "$vorn gen"
hyperfine --style basic --warmup 2 --runs 20 --export-json "$results/noop.json" "$vorn gen"
hyperfine --style basic --warmup 2 --runs 20 -N --export-json "$results/walk.json" \
  "find out -type f -printf '%T@\n'" 2>/dev/null ||
  hyperfine --style basic --warmup 2 --runs 20 --export-json "$results/walk.json" \
    "find out -type f -printf '%T@\n'"
first=$(mean "$results/first.json")
full_noop=$(mean "$results/full-noop.json")
noop=$(mean "$results/noop.json")
walk=$(mean "$results/walk.json")
echo "files: $(find out -type f | wc -l)"
echo "first gen: ${first} s (target under 2 s)"
echo "no-op gen without a memo (records it): ${full_noop} s"
echo "no-op gen: ${noop} s; stat walk: ${walk} s; ratio $(python3 -c "print('%.2f' % ($noop / $walk))") (target at most 1.5)"
