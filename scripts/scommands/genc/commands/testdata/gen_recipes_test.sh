#!/usr/bin/env bash
# The recipe commands through `vorn gen` on small fixture projects, with a fake docker and a
# fake qtc first on PATH (testing/fake_tool.sh; they log to $work/<name>.log).
#   gen_recipes_test.sh VORN FAKE_TOOL
# Registered beside the gen command: add_test(NAME VornCli.GenRecipes COMMAND bash
# ${CMAKE_CURRENT_SOURCE_DIR}/testdata/gen_recipes_test.sh $<TARGET_FILE:vorn>
# ${PROJECT_SOURCE_DIR}/testing/fake_tool.sh).
set -euo pipefail
vorn="$1"
fake_tool="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
for tool in docker qtc; do
  cp "$fake_tool" "$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
fakepath="$work/bin:$PATH"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# A fresh project with the entities blog_post and author and the recipe on standard input.
project() {
  rm -rf "$work/p" "$work"/*.log "$work"/*.status
  mkdir -p "$work/p/herd/gen/helpers"
  cd "$work/p"
  printf '%s\n' "app --name=t --path=out --go-prefix=example.com/t --terminal-prefix=T" \
    "entity:add --name=blog_post --properties=id:id" \
    "entity:add --name=author --properties=id:id" >herd/_model.vorn
  echo 0.1.0 >version
  cat >herd/gen.vorn
}
log() { cat "$work/$1.log" 2>/dev/null || true; }

# gen:for: one directory per entity.
project <<'RECIPE'
gen:for --data Model.Entities --dir-output '${ .Data.Name.SnakeCase }' --body 'gen:force --body "{{ .Data.Name.PascalCase }}" --out name.txt'
RECIPE
"$vorn" gen >/dev/null
[ "$(cat out/blog_post/name.txt)" = BlogPost ] || fail "gen:for blog_post"
[ "$(cat out/author/name.txt)" = Author ] || fail "gen:for author"

# gen:tmpl prints the helper without a line end.
project <<'RECIPE'
gen:tmpl --name ./x.tmpl
RECIPE
printf 'X {{ .Model.OutDir }}' >herd/gen/helpers/x.tmpl
printed="$("$vorn" gen; echo .)"
[ "$printed" = "X out." ] || fail "gen:tmpl printed [$printed]"

# gen:wait reports a failed render, and gen fails with it.
project <<'RECIPE'
gen:force --tmpl missing.tmpl --out m.txt
gen:wait
gen:force --body after --out after.txt
RECIPE
if "$vorn" gen >/dev/null 2>"$work/err"; then fail "gen:wait after a failed render succeeded"; fi
grep -q "missing.tmpl" "$work/err" || fail "gen:wait error: $(cat "$work/err")"
[ ! -e out/after.txt ] || fail "the recipe went on after gen:wait failed"

# gen:files:onchange: every file first, nothing on an unchanged second run.
project <<'RECIPE'
gen:files:onchange --from src --foreach 'gen:tmpl --name f' --index 'gen:tmpl --name i'
RECIPE
printf '{{ .Data.Path }};' >herd/gen/helpers/f.tmpl
printf 'index;' >herd/gen/helpers/i.tmpl
mkdir -p src/b
echo a >src/a.txt
echo c >src/b/c.txt
: >src/.DS_Store
[ "$("$vorn" gen)" = "a.txt;b/c.txt;index;" ] || fail "gen:files:onchange first run"
[ "$("$vorn" gen)" = "" ] || fail "gen:files:onchange second run"
rm src/b/c.txt
[ "$("$vorn" gen)" = "index;" ] || fail "gen:files:onchange after a deletion"

# gen:qtc: the container with an image, else the host compiler; each queued compile runs.
project <<'RECIPE'
gen:qtc
gen:for --data Model.Entities --out views --body gen:qtc
RECIPE
VORN_QTC_IMAGE=img PATH="$fakepath" "$vorn" gen
[ "$(grep -c '^\[img\]$' "$work/docker.log")" = 3 ] || fail "gen:qtc with an image: $(log docker)"
grep -q '^\[--env\]$' "$work/docker.log" || fail "gen:qtc container env"
grep -q '^\[VORN_QTC_DIR=out/views\]$' "$work/docker.log" || fail "gen:qtc container dir"
[ -z "$(log qtc)" ] || fail "gen:qtc ran the host compiler with an image"
rm -f "$work/docker.log"
PATH="$fakepath" "$vorn" gen
[ "$(grep -c '^\[-dir=out\]$' "$work/qtc.log")" = 1 ] || fail "host qtc: $(log qtc)"
[ "$(grep -c '^\[-dir=out/views\]$' "$work/qtc.log")" = 2 ] || fail "host qtc views: $(log qtc)"
grep -q "^pwd $work/p\$" "$work/qtc.log" || fail "host qtc working directory: $(log qtc)"
PATH="$fakepath" "$vorn" --untrusted gen
grep -q '^\[golang:1.26.5\]$' "$work/docker.log" || fail "untrusted gen:qtc: $(log docker)"

# A failing compile's exit status is gen's; after a failed render nothing compiles.
echo 3 >"$work/qtc.status"
set +e
PATH="$fakepath" "$vorn" gen 2>/dev/null
status=$?
set -e
[ "$status" = 3 ] || fail "gen exited $status after qtc exited 3"
project <<'RECIPE'
gen:force --tmpl missing.tmpl --out m.txt
gen:qtc
RECIPE
if PATH="$fakepath" "$vorn" gen 2>/dev/null; then fail "gen after a failed render succeeded"; fi
[ -z "$(log qtc)" ] || fail "gen:qtc compiled after a failed render"
echo "gen recipes: ok"
