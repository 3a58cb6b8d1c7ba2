#!/usr/bin/env bash
# file:render through the vorn binary: the rendered file and its mode, the refusals with
# their messages, nothing written on failure, in trusted and untrusted mode.
#   render_cli_test.sh VORN
set -euo pipefail
vorn="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
run() {
  set +e
  "$vorn" "$@" >"$work/.out" 2>"$work/.err"
  status=$?
  set -e
}
# The command fails with exactly MESSAGE on standard error.
refused() {
  local message="$1"
  shift
  run "$@"
  [ "$status" = 1 ] || fail "$*: exit status $status"
  [ "$(cat "$work/.err")" = "$message" ] || fail "$*: stderr $(cat "$work/.err"), want $message"
}

printf 'Hello {{.name}} {{.cfg.port}} {{json .cfg}}' >t.tmpl
printf '{"port": 1.50, "b": "<x>"}' >cfg.json
for mode in "" --untrusted; do
  rm -rf out
  run $mode file:render --template=t.tmpl --data=cfg=cfg.json --var=name=World --out=out/hello.txt
  [ "$status" = 0 ] || fail "file:render $mode: $(cat "$work/.err")"
  [ "$(cat out/hello.txt)" = 'Hello World 1.50 {"b":"\u003cx\u003e","port":1.50}' ] ||
    fail "rendered $mode: $(cat out/hello.txt)"
  [ "$(stat -c %a out/hello.txt)" = 644 ] || fail "mode $mode: $(stat -c %a out/hello.txt)"
done
run file:render --template=t.tmpl --data=cfg=cfg.json --var=name=World --out=out/hello.txt --mode=0600
[ "$(stat -c %a out/hello.txt)" = 600 ] || fail "--mode=0600: $(stat -c %a out/hello.txt)"

printf 'a {{.missing}}' >m.tmpl
refused "render m.tmpl: the template printed a missing value; use default or required" \
  file:render --template=m.tmpl --out=m.txt
[ ! -e m.txt ] || fail "a failed render wrote its output"
printf '{{default "x" .missing}}-{{required "name" .name}}' >d.tmpl
run file:render --template=d.tmpl --var=name=n --out=d.txt
[ "$(cat d.txt)" = "x-n" ] || fail "default and required: $(cat d.txt) $(cat "$work/.err")"
run file:render --template=d.tmpl --out=d.txt
grep -qF "name is required" "$work/.err" || fail "required: $(cat "$work/.err")"
[ "$(cat d.txt)" = "x-n" ] || fail "a failed render replaced the output"

refused "file:render does not accept positional arguments" file:render --template=t.tmpl --out=o word
refused "file:render requires --template and --out" file:render --out=o
refused '--out: "../x" must be a path inside the project' file:render --template=t.tmpl --out=../x
refused '--out: "/abs" must be a path inside the project' file:render --template=t.tmpl --out=/abs
refused '--out: "." must be a path inside the project' file:render --template=t.tmpl --out=.
refused "--mode must be an octal file mode" file:render --template=t.tmpl --out=o --mode=0800
refused "--mode must be an octal file mode" file:render --template=t.tmpl --out=o --mode=x
refused '"1x=y" must be NAME=VALUE with an identifier name' file:render --template=t.tmpl --out=o --var=1x=y
refused '"=y" must be NAME=VALUE with an identifier name' file:render --template=t.tmpl --out=o --var==y
refused '"a-b=f" must be NAME=VALUE with an identifier name' file:render --template=t.tmpl --out=o --data=a-b=f
: >empty.json
run file:render --template=t.tmpl --out=o --data=cfg=empty.json
grep -q '^--data cfg: invalid JSON: ' "$work/.err" || fail "empty data file: $(cat "$work/.err")"
printf '{' >bad.json
run file:render --template=t.tmpl --out=o --data=cfg=bad.json
grep -q '^--data cfg: invalid JSON: ' "$work/.err" || fail "invalid data file: $(cat "$work/.err")"
mkdir sub
(cd sub && "$vorn" file:render --template=../t.tmpl --out=o >"$work/.out" 2>"$work/.err") && fail "a template outside"
grep -qF 'read template: path "../t.tmpl" must be within the current working directory' "$work/.err" ||
  fail "template outside: $(cat "$work/.err")"
[ ! -e o ] && [ ! -e sub/o ] || fail "a refused render wrote a file"
echo "file:render: ok"
