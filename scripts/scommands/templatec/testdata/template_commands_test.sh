#!/usr/bin/env bash
# template:init, template:version and template:validate through the binary: the directory
# made, the manifest rewritten, the archive built and checked and never left behind, the
# argument rules, and the registry actions refusing a bad reference before any request.
source "$(dirname "$0")/../../../cmd/vorn/testdata/e2e_lib.sh"

export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"

expect_exact "init prints nothing" 0 "" -- template:init --path t --name acme/site
check "files exists" test -d "$work/t/files"
check "the manifest is private" test "$(stat -c %a "$work/t/vorn-template.json")" = 600
cat >"$work/want.json" <<'JSON'
{
  "format": 1,
  "name": "acme/site",
  "version": "0.1.0",
  "description": "",
  "changes": "",
  "min_cli": "0.0.1",
  "visibility": "private"
}
JSON
check "the starting manifest" cmp -s "$work/t/vorn-template.json" "$work/want.json"
expect "init again" 1 "" "manifest already exists" -- template:init --path t --name acme/site

expect "validate an empty tree" 1 "" "empty or oversized template archive" -- \
  template:validate --path t
echo hi >"$work/t/files/a.txt"
expect "validate" 0 "" "" -- template:validate --path t
line=$(cat "$work/out")
check "validate prints the identity" \
  grep -qE '^acme/site@0\.1\.0 [0-9a-f]{64} \([0-9]+ bytes\)$' "$work/out"
check "validate prints one line" test "$(wc -l <"$work/out")" = 1
expect "validate a second time" 0 "" "" -- template:validate --path t
check "the same archive both times" test "$(cat "$work/out")" = "$line"
check "no archive is left" test -z "$(ls -A "$TMPDIR")"

expect_exact "version" 0 "" -- template:version 1.2.0 --path t
sed 's/"0.1.0"/"1.2.0"/' "$work/want.json" >"$work/want2.json"
check "only the version changed" cmp -s "$work/t/vorn-template.json" "$work/want2.json"
expect "version before the path" 0 "" "" -- template:version --path t 1.3.0-rc.1
check "the pre-release is written" grep -q '"version": "1.3.0-rc.1"' "$work/t/vorn-template.json"
expect "version without a manifest" 1 "" "no such file or directory" -- \
  template:version --path u 1.2.0
expect "a bad version is refused before the manifest is read" 1 "" "invalid semantic version" -- \
  template:version --path u 1.2

expect "list takes no argument" 1 "" "usage: vorn template:list [options]" -- template:list x
expect "show needs its argument" 1 "" \
  "usage: vorn template:show <version or reference> [options]" -- template:show
expect "list declares no --path" 1 "" "flag provided but not defined: -path" -- \
  template:list --path x
expect "an option without its value" 1 "" "flag --path requires a value" -- template:init --path
expect "a name without a namespace" 1 "" "--name must be namespace/name" -- \
  template:init --path u --name acme
check "nothing was made for it" test ! -e "$work/u"
VORN_TEMPLATES_MAX_FILES=0 expect "a bad limit" 1 "" "invalid VORN_TEMPLATES_MAX_FILES" -- \
  template:validate --path t
VORN_TEMPLATES_MAX_FILES= expect "an empty limit keeps the default" 0 "acme/site@1.3.0-rc.1" "" -- \
  template:validate --path t
expect "a path outside the working directory" 1 "" "must be within the current working directory" -- \
  template:validate --path ..
# A manifest that is a link out of the project is refused, and nothing of it is printed.
outside="$work.outside"
trap 'rm -rf "$work" "$outside"' EXIT
mkdir "$outside"
sed 's|acme/site|evil/other|' "$work/want.json" >"$outside/vorn-template.json"
mv "$work/t/vorn-template.json" "$work/t/manifest.json"
ln -s "$outside/vorn-template.json" "$work/t/vorn-template.json"
expect "a manifest linked out of the project" 1 "" \
  'path "t/vorn-template.json" must be within the current working directory' -- \
  template:validate --path t
check "the outside manifest is not printed" test ! -s "$work/out"
cp "$outside/vorn-template.json" "$work/outside-before.json"
expect "version of a manifest linked out of the project" 1 "" \
  'path "t/vorn-template.json" must be within the current working directory' -- \
  template:version 9.9.9 --path t
check "the outside manifest is read into nothing" \
  bash -c "cmp -s '$outside/vorn-template.json' '$work/outside-before.json' && test -L '$work/t/vorn-template.json'"
rm "$work/outside-before.json"
rm "$work/t/vorn-template.json" && ln -s manifest.json "$work/t/vorn-template.json"
expect "a manifest linked inside the project" 0 "acme/site@1.3.0-rc.1" "" -- \
  template:validate --path t
rm "$work/t/vorn-template.json" && mv "$work/t/manifest.json" "$work/t/vorn-template.json"
check "no archive is left after either" test -z "$(ls -A "$TMPDIR")"
expect "pull checks the reference first" 1 "" "template must be namespace/name[@version]" -- \
  template:pull acme
expect "show checks the version first" 1 "" "invalid template version" -- \
  template:show acme/site@
expect "help" 0 "Manage versioned project templates: init" "" -- help template:init
check "the help lists --name" grep -q "name" "$work/out"

finish
