#!/usr/bin/env bash
# views_gen_test.sh VORN FIXTURE
# Runs `vorn gen` of the built binary over a copy of the views fixture project: its recipe
# loads the published views three times: selecting all of them and listing them, selecting none,
# and writing the compiled release as Go, each below the project root; then recipes whose nested
# body uses commands that a views-only recipe does not have, the view template functions, and
# client areas over three more published views with the areas files that are refused.
fixture=${2:?usage: views_gen_test.sh path/to/vorn fixture-dir}
. "$(dirname "$0")/../../../cmd/vorn/testdata/e2e_lib.sh" "$1"
for name in $(compgen -e | grep '^VORN_'); do unset "$name"; done

fail() { echo "FAIL $1"; failures=$((failures + 1)); }
ok() { echo "ok   $1"; }

project=$work/project
cp -R "$fixture" "$project"
gen_run() {
  status=0
  (cd "$project" && "$vorn" "$@") >"$work/out" 2>"$work/err" || status=$?
}

gen_run gen
if [ "$status" != 0 ]; then fail "gen over the fixture: status $status"; cat "$work/err"; fi
want='customers herd/views/customers.view.vorn /customers /customers:authenticated
orders herd/views/orders.view.vorn /orders/:id /orders/:id:guest /orders:authenticated
report herd/views/report.view.vorn /report /report:authenticated'
if [ "$(cat "$project/web/views.txt" 2>/dev/null)" = "$want" ]; then ok "every published view listed"
else fail "web/views.txt holds '$(cat "$project/web/views.txt" 2>/dev/null)'"; fi
if [ "$(cat "$project/web/none/views.txt" 2>/dev/null)" = "no views" ]; then ok "an empty selection still runs the body"
else fail "web/none/views.txt holds '$(cat "$project/web/none/views.txt" 2>/dev/null)'"; fi
release=$project/web/release/release.go
if head -n 1 "$release" 2>/dev/null | grep -qx 'package release' &&
  grep -q '^var Release = viewdocument.CompiledRelease{' "$release" &&
  grep -qF '"/orders/:id"' "$release"; then ok "the compiled release written as Go"
else fail "web/release/release.go: $(head -c 300 "$release" 2>/dev/null)"; fi
if [ -e "$project/out/web" ]; then fail "views written below the model's output directory"; else ok "outputs below the project root"; fi

for command in "gen:gen --body=x --out=y" "gen:views:load --out-root=w --body=x"; do
  echo "gen:views:load --out-root=web --body='$command'" >"$project/herd/gen.vorn"
  gen_run gen
  name=${command%% *}
  if [ "$status" != 0 ] && grep -qF "Unknown command: $name" "$work/err"; then ok "$name unknown in the body"
  else fail "$name in the body: status $status"; cat "$work/err"; fi
done

# The view template functions through a template of the fixture.
cat >"$project/herd/gen/templates/funcs.tmpl" <<'TMPL'
{{ tsExpr "state.user.name" }} {{ ngExpr "state.user.name" }} {{ ngExpr "route.id" }} {{ viewName "404-page" }}
{{ ngLiteral "it's \"q\"" }} {{ literal (dict "b" 1 "a" "<") }}
{{ range .Views.Selected }}{{ viewName .ID }}={{ literal .Route }} {{ end }}
TMPL
echo "gen:views:load --out-root=web --select='view:use --id=orders --path=/orders' --body='gen:force --tmpl funcs.tmpl --out funcs.txt'" >"$project/herd/gen.vorn"
gen_run gen
want='this.user()?.name user()?.name query().id View404Page
&#34;it&#39;s \&#34;q\&#34;&#34; {"a":"\u003c","b":1}
Orders={"name":"shop.orders","path":"/orders","context":"shop.orders","access":"authenticated"} '
if [ "$status" = 0 ] && [ "$(cat "$project/web/funcs.txt")" = "$want" ]; then ok "view template functions"
else fail "view template functions: status $status, '$(cat "$project/web/funcs.txt" 2>/dev/null)'"; cat "$work/err"; fi
for call in 'ngExpr "event"|unsupported view reference "event"' 'tsExpr "state"|unsupported view reference "state"' \
  'tsExpr "state..x"|unsupported field in reference "state..x"' \
  'tsExpr "state.constructor"|unsupported field in reference "state.constructor"'; do
  printf '{{ %s }}' "${call%%|*}" >"$project/herd/gen/templates/bad.tmpl"
  echo "gen:views:load --out-root=web --body='gen:force --tmpl bad.tmpl --out bad.txt'" >"$project/herd/gen.vorn"
  gen_run gen
  if [ "$status" != 0 ] && grep -qF "${call#*|}" "$work/err"; then ok "${call%%|*} fails"
  else fail "${call%%|*}: status $status"; cat "$work/err"; fi
done

# Client areas over three more published views: each area listed with its views.
for view in site-home:/home:public site-login:/login:guest admin-users:/users:authenticated; do
  IFS=: read -r id path access <<<"$view"
  printf '%s\n' "view:add --id=$id --version=1 --title=T --publish=\"route:add --name=$id --path=$path --access=$access\" --layout=<<EOF_LAYOUT" \
    "node:add --id=p --type=page" "screen:add --id=main --title=Main --root=p" "EOF_LAYOUT" \
    >"$project/herd/views/$id.view.vorn"
done
cat >"$project/herd/gen/templates/areas.tmpl" <<'TMPL'
{{ range .Views.Areas }}{{ .Name }} {{ .Public }}{{ range .Views }} {{ .ID }}:{{ .Area }}{{ end }} {{ len ($.Views.AreaRegistryImports .) }}
{{ end }}{{ range .Views.Selected }}{{ .ID }}={{ .Area }} {{ end }}
TMPL
areas_recipe() {
  printf '%s\n' "gen:views:load --out-root=web/areas --areas=$1 --body='gen:force --tmpl areas.tmpl --out areas.txt' --select=<<END" \
    "view:use --id=site-home --path=/home" "view:use --id=admin-users --path=/users" \
    "view:use --id=site-login --path=/login" "END" >"$project/herd/gen.vorn"
}
areas_recipe herd/gen/areas.vorn
printf '%s\n' "area:add --name site --match '^site-'" "area:add --name admin --match '^admin-'" \
  "area:add --name unused --match '^nothing\$'" >"$project/herd/gen/areas.vorn"
gen_run gen
want='site true site-home:site site-login:site 0
admin false admin-users:admin 0
site-home=site admin-users=admin site-login=site '
if [ "$status" = 0 ] && [ "$(cat "$project/web/areas/areas.txt")" = "$want" ]; then ok "areas listed with their views"
else fail "areas: status $status, '$(cat "$project/web/areas/areas.txt" 2>/dev/null)'"; cat "$work/err"; fi

for bad in "area:add --name site --match site|area:add --name home --match home|view \"site-home\" matches multiple client areas" \
  "area:add --name site --match '^site-'||view \"admin-users\" has no client area" \
  "area:add --name Site --match x||area:add requires a valid --name and --match" \
  "area:add --name site --match '('||area \"site\": error parsing regexp: missing closing ): \`(\`" \
  "area:add --name site --match x|area:add --name site --match y|duplicate client area \"site\""; do
  IFS='|' read -r first second message <<<"$bad"
  printf '%s\n' "$first" "$second" >"$project/herd/gen/areas.vorn"
  rm -rf "$project/web/areas"
  gen_run gen
  if [ "$status" != 0 ] && grep -qF "$message" "$work/err" && [ ! -e "$project/web/areas" ]; then ok "areas refused: $message"
  else fail "areas '$first' '$second': status $status"; cat "$work/err"; fi
done
if grep -qF "areas.vorn:2" "$work/err"; then ok "an areas file error names its line"
else fail "areas file line: $(cat "$work/err")"; fi
cp "$project/herd/gen/areas.vorn" "$project/herd/gen/areas.txt"
areas_recipe herd/gen/areas.txt
gen_run gen
if [ "$status" != 0 ] && grep -qF "expected a project-relative client area .vorn file" "$work/err"; then ok "a .txt areas file refused"
else fail "a .txt areas file: status $status"; cat "$work/err"; fi

finish
