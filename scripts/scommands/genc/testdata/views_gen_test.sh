#!/usr/bin/env bash
# views_gen_test.sh VORN FIXTURE
# Runs `vorn gen` of the built binary over a copy of the views fixture project: its recipe
# loads the published views three times: selecting all of them and listing them, selecting none,
# and writing the compiled release as Go, each below the project root; then recipes whose nested body uses commands
# that a views-only recipe does not have.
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

finish
