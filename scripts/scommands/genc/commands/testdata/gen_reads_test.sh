#!/usr/bin/env bash
# What recipes read stays in the project, through `vorn gen` and `vorn --untrusted gen`:
# templates, helpers, module templates, readFile, the --from and --cache of
# gen:files:onchange and the sources of fs:build that lead out of the project (a module
# runtime: its module directory), lexically or through a symbolic link, fail with their
# messages; the outside file's text reaches no output, nothing is written outside the output
# directory and the record stays as it was. Links that stay inside keep working.
#   gen_reads_test.sh VORN
# Registered beside the recipe commands: add_test(NAME VornCli.GenReads COMMAND bash
# ${CMAKE_CURRENT_SOURCE_DIR}/testdata/gen_reads_test.sh $<TARGET_FILE:vorn>).
set -euo pipefail
vorn="$1"
work="$(cd "$(mktemp -d)" && pwd -P)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

outside=$work/outside
secret=$outside/secret.txt
mkdir -p "$outside"
echo "host secret" >"$secret"
p=$work/p

# A fresh project whose first run records kept.txt; the recipe on standard input replaces
# herd/gen.vorn afterwards.
project() {
  rm -rf "$p"
  mkdir -p "$p/herd/gen/templates" "$p/herd/gen/helpers" "$p/herd/gen/shared" "$p/src"
  cd "$p"
  printf '%s\n' "app --name=t --path=out --go-prefix=example.com/t --terminal-prefix=T" \
    "entity:add --name=author --properties=id:id" >herd/_model.vorn
  echo 0.1.0 >version
  echo "a" >src/a.txt
  echo 'gen:force --body kept --out kept.txt' >herd/gen.vorn
  "$vorn" gen >/dev/null || fail "baseline run"
  cat >herd/gen.vorn
}

# A module "shop" on disk below .vorn/modules whose generate script is on standard input.
shop_module() {
  mkdir -p .vorn/modules/shop/gen/templates/public .vorn/modules/shop/gen/helpers
  echo 'pull --type=blank --name=shop' >herd/_modules.vorn
  echo 'module:generate --path=gen.vorn' >.vorn/modules/shop/_module_main.vorn
  cat >.vorn/modules/shop/gen.vorn
}

# What must not change: every file of the project outside out/ and .vorn/ (with its
# content), the record, and the outside directory.
snapshot() {
  {
    find . -path ./out -prune -o -path ./.vorn -prune -o \( -type f -o -type l \) -print0 |
      sort -z | xargs -0 -r md5sum
    md5sum .vorn/modtimes.json
    find "$outside" -print | sort
  } 2>&1
}

# refused NAME WANT: `vorn gen` and `vorn --untrusted gen` fail with WANT in their message,
# and change nothing they must not.
refused() {
  local name=$1 want=$2 mode status before
  for mode in "" --untrusted; do
    before=$(snapshot)
    status=0
    "$vorn" $mode gen >"$work/out" 2>"$work/err" || status=$?
    if [ "$status" = 0 ]; then
      fail "$name ($mode): exit 0"
    elif ! grep -qF -- "$want" "$work/err"; then
      fail "$name ($mode): message: $(cat "$work/err"); want: $want"
    fi
    if grep -rqF "host secret" "$work/out" "$p"; then fail "$name ($mode): the outside text was read"; fi
    [ "$(snapshot)" = "$before" ] || fail "$name ($mode): wrote outside the output directory or changed the record"
  done
}

# works NAME FILE WANT: both runs succeed and out/FILE holds WANT.
works() {
  local name=$1 file=$2 want=$3 mode
  for mode in "" --untrusted; do
    rm -rf out/"$file"
    if ! "$vorn" $mode gen >"$work/out" 2>"$work/err"; then
      fail "$name ($mode): $(cat "$work/err")"
    elif [ "$(cat "out/$file" 2>/dev/null)" != "$want" ]; then
      fail "$name ($mode): out/$file holds [$(cat "out/$file" 2>/dev/null)], want [$want]"
    fi
  done
}

# ---- templates ------------------------------------------------------------------------------
project <<RECIPE
gen:force --tmpl ../../../../../../../../..$secret --out leak.txt
RECIPE
refused "a template that climbs out" \
  "template path \"../../../../../../../../..$secret\" escapes the templates directory"

project <<'RECIPE'
gen:force --tmpl h.tmpl --out leak.txt
RECIPE
ln -s "$secret" herd/gen/templates/h.tmpl
refused "a template linked outside" 'template path "h.tmpl" escapes the templates directory'

project <<'RECIPE'
gen:force --tmpl in.tmpl --out in.txt
RECIPE
printf 'shared {{ .Model.OutDir }}' >herd/gen/shared/in.tmpl
ln -s ../shared/in.tmpl herd/gen/templates/in.tmpl
works "a template linked inside" in.txt "shared out"
# The run that rendered through the link is not replayed once the link leads out.
"$vorn" gen >/dev/null || fail "a template linked inside: the run to remember"
ln -sfn "$secret" herd/gen/templates/in.tmpl
refused "a template linked inside, then outside" 'template path "in.tmpl" escapes the templates directory'

# ---- helpers --------------------------------------------------------------------------------
project <<'RECIPE'
gen:tmpl --name h
RECIPE
ln -s "$secret" herd/gen/helpers/h.tmpl
refused "a helper linked outside" \
  "template path \"$p/herd/gen/helpers/h.tmpl\" escapes the templates directory"

project <<'RECIPE'
gen:force --tmpl t.tmpl --out helper.txt
RECIPE
printf '{{ define "x" }}helper{{ end }}' >herd/gen/shared/x.tmpl
ln -s ../shared/x.tmpl herd/gen/helpers/x.tmpl
printf '{{ template "x" }}' >herd/gen/templates/t.tmpl
works "a helper linked inside" helper.txt "helper"

# ---- readFile -------------------------------------------------------------------------------
project <<'RECIPE'
gen:force --tmpl r.tmpl --out leak.txt
RECIPE
ln -s "$outside" herd/linked
printf '{{ readFile "herd/linked/secret.txt" }}' >herd/gen/templates/r.tmpl
refused "readFile through a link outside" \
  'generated path "herd/linked/secret.txt" must stay inside the project'

project <<'RECIPE'
gen:force --tmpl r.tmpl --out read.txt
RECIPE
ln -s ../src herd/linked
printf '{{ readFile "herd/linked/a.txt" }}' >herd/gen/templates/r.tmpl
works "readFile through a link inside" read.txt "a"

# ---- gen:files:onchange ---------------------------------------------------------------------
project <<RECIPE
gen:files:onchange --from $outside --index 'gen:force --body scanned --out scanned.txt'
RECIPE
refused "--from outside" "generated path \"$outside\" must stay inside the project"

project <<'RECIPE'
gen:files:onchange --from linked --index 'gen:force --body scanned --out scanned.txt'
RECIPE
ln -s "$outside" linked
refused "--from through a link outside" 'generated path "linked" must stay inside the project'

project <<RECIPE
gen:files:onchange --from src --cache=$outside/c.json --index 'gen:force --body scanned --out scanned.txt'
RECIPE
refused "--cache outside" "generated path \"$outside/c.json\" must stay inside the project"

project <<'RECIPE'
gen:files:onchange --force --from linked --cache=cachelink/c.json --index 'gen:force --body "{{ range .Data.Files }}{{ .Path }}{{ end }}" --out scanned.txt'
RECIPE
ln -s src linked
mkdir -p cachedir
ln -s cachedir cachelink
works "--from and --cache through links inside" scanned.txt "a.txt"
[ -s cachedir/c.json ] || fail "the cache was not written through the link inside"

# ---- module templates -----------------------------------------------------------------------
project </dev/null
shop_module <<'RECIPE'
gen:force --tmpl leak.tmpl --out leak.txt
RECIPE
ln -s "$secret" .vorn/modules/shop/gen/templates/leak.tmpl
refused "a module template linked outside" \
  'template path "leak.tmpl" escapes the templates directory'
# The project's own files are outside the module's directory too.
rm .vorn/modules/shop/gen/templates/leak.tmpl
ln -s ../../../../../herd/_model.vorn .vorn/modules/shop/gen/templates/leak.tmpl
refused "a module template linked into the project" \
  'template path "leak.tmpl" escapes the templates directory'

project <<'RECIPE'
gen:force --tmpl @shop/p.tmpl --out leak.txt
RECIPE
shop_module </dev/null
ln -s "$secret" .vorn/modules/shop/gen/templates/public/p.tmpl
refused "a module's public template linked outside" \
  'template path "@shop/p.tmpl" escapes the templates directory'

project <<'RECIPE'
gen:force --tmpl @shop/p.tmpl --out public.txt
RECIPE
shop_module <<'RECIPE'
gen:force --tmpl own.tmpl --out own.txt
RECIPE
printf 'module public' >.vorn/modules/shop/gen/p.tmpl
ln -s ../../p.tmpl .vorn/modules/shop/gen/templates/public/p.tmpl
printf 'module own' >.vorn/modules/shop/gen/own.tmpl
ln -s ../own.tmpl .vorn/modules/shop/gen/templates/own.tmpl
works "a module's public template linked inside the module" public.txt "module public"
works "a module template linked inside the module" own.txt "module own"

project </dev/null
shop_module <<'RECIPE'
gen:tmpl --name h
RECIPE
ln -s "$secret" .vorn/modules/shop/gen/helpers/h.tmpl
refused "a module helper linked outside" \
  "template path \"$p/.vorn/modules/shop/gen/helpers/h.tmpl\" escapes the templates directory"

# ---- fs:build sources -----------------------------------------------------------------------
project <<RECIPE
fs:build --from $outside --to out/assets
RECIPE
refused "fs:build from outside" "path \"$outside\" must be within the current working directory"

project <<'RECIPE'
fs:build --from src --to out/assets
RECIPE
ln -s "$secret" src/leak.txt
refused "fs:build of a source linked outside" '"leak.txt": path is outside the allowed directory'

[ "$failures" = 0 ] || exit 1
echo "gen reads: ok"
