#!/usr/bin/env bash
# Model template functions through `vorn gen`: a project template renders the harness delete
# and query schemas, the form properties of an entity without CRUD modules and the mask
# condition of its one section.
source "$(dirname "$0")/e2e_lib.sh" "$@"
for name in $(compgen -e | grep '^VORN_'); do unset "$name"; done

project=$work/app
mkdir -p "$project/herd/gen/templates"
printf 'module example.com/funcs\n\ngo 1.19\n' >"$project/go.mod"
echo 0.1.0 >"$project/version"
cat >"$project/herd/_model.vorn" <<'VORN'
app --name=funcs --path=out --go-prefix=example.com/funcs --terminal-prefix=FUNCS
entity:add --name=post --properties=title:short_text,id:id,created_at:created_at
VORN
echo 'gen:gen --tmpl=funcs.txt.tmpl --out=funcs.txt' >"$project/herd/gen.vorn"
cat >"$project/herd/gen/templates/funcs.txt.tmpl" <<'TMPL'
{{ harnessDeleteParametersSchema }}
{{ range .Model.Entities }}{{ harnessQueryParametersSchema . }}
{{ range formProperties . }}{{ .Name.SnakeCase }} {{ end }}
{{ range formPropertyGroups . }}{{ formGroupMaskCondition . }}{{ end }}
{{ end -}}
TMPL
cat >"$work/want" <<'TEXT'
{"type":"object","properties":{"id":{"type":"string","description":"Id of the record to delete."}},"required":["id"]}
{"type":"object","properties":{"fields":{"type":"array","description":"Subset of fields to return; omit to get every available field.","items":{"type":"string"}},"filters":{"type":"object","description":"Exact-match filters keyed by field name."},"limit":{"type":"integer","description":"Maximum rows to return (default 20, max 50)."}}}
id created_at title 
mask().write['id'] || mask().write['createdAt'] || mask().write['title']
TEXT

status=0
(cd "$project" && "$vorn" gen) >"$work/out" 2>"$work/err" || status=$?
if [ "$status" != 0 ]; then
  echo "FAIL gen: exit status $status"; cat "$work/err"; failures=$((failures + 1))
elif ! cmp -s "$work/want" "$project/out/funcs.txt"; then
  echo "FAIL the rendered functions differ:"; diff "$work/want" "$project/out/funcs.txt"
  failures=$((failures + 1))
else
  echo "ok   schemas, form properties and the mask condition through gen"
fi
finish
