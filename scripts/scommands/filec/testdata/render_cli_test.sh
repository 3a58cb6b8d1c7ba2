#!/usr/bin/env bash
# file:render through the vorn binary: the rendered file and its mode, the refusals with
# their messages, nothing written on failure, in trusted and untrusted mode; the bounds of a
# render's work and its end on SIGINT.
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
# Bounded work: a render that passes one of its bounds ends within seconds with a message that
# names the bound, in bounded memory, and writes nothing. Each run is held to 60 s.
[ -x /usr/bin/time ] || fail "GNU time (/usr/bin/time) is needed to measure peak memory"
# Runs vorn under GNU time; sets status, secs and peak_kb (the peak resident set).
measure() {
  set +e
  /usr/bin/time -f '%e %M' -o "$work/.time" timeout -s KILL 60 "$vorn" "$@" >"$work/.out" 2>"$work/.err"
  status=$?
  set -e
  read -r secs peak_kb < <(tail -n 1 "$work/.time")
}
printf '[%s]' "$(seq -s, 100)" >hundred.json
printf '[%s]' "$(seq -s, 32)" >doublings.json
printf '[%s]' "$(seq -s, 1000)" >thousand.json
head -c $((1 << 20)) /dev/zero | tr '\0' a >mib.txt
open_ranges='{{range .d}}{{range $.d}}{{range $.d}}{{range $.d}}{{range $.d}}{{range $.d}}'
printf '%sx{{end}}{{end}}{{end}}{{end}}{{end}}{{end}}' "$open_ranges" >ranges.tmpl
printf '{{$s := "x"}}{{range .d}}{{$s = printf "%%s%%s" $s $s}}{{end}}{{len $s}}' >double.tmpl
printf '{{range .d}}{{$.big}}{{end}}' >print.tmpl
# template | data file | the end of the message | most seconds | most peak KiB
while IFS='|' read -r tmpl data want most_secs most_kb; do
  rm -f bounded.txt
  measure --untrusted file:render --template="$tmpl" --data=d="$data" --var-file=big=mib.txt \
    --out=bounded.txt
  echo "bounded $tmpl: ${secs}s, peak ${peak_kb} KiB, exit $status"
  [ "$status" = 1 ] || fail "$tmpl: exit status $status: $(cat "$work/.err")"
  case "$(cat "$work/.err")" in
    "render $tmpl: template: $tmpl:1:"*": $want") ;;
    *) fail "$tmpl: stderr $(head -c 300 "$work/.err"), want the end $want" ;;
  esac
  awk -v s="$secs" -v m="$most_secs" 'BEGIN { exit !(s + 0 <= m + 0) }' ||
    fail "$tmpl: took ${secs}s, more than ${most_secs}s"
  [ "$peak_kb" -le "$most_kb" ] || fail "$tmpl: peak ${peak_kb} KiB, more than ${most_kb} KiB"
  [ ! -e bounded.txt ] || fail "$tmpl: a render past its bound wrote its output"
done <<'CASES'
ranges.tmpl|hundred.json|exceeded maximum template steps (10000000)|20|524288
double.tmpl|doublings.json|error calling printf: exceeded maximum template output (67108864 bytes)|20|1048576
print.tmpl|thousand.json|exceeded maximum template output (67108864 bytes)|20|1048576
CASES

# SIGINT during a long render that stays within its bounds (a million replacements in a MiB of
# text, little memory) ends it at once with the context's error.
printf '{{range .d}}{{range $.d}}{{$x := replace "a" "b" $.big}}{{end}}{{end}}' >long.tmpl
"$vorn" file:render --template=long.tmpl --data=d=thousand.json --var-file=big=mib.txt \
  --out=long.txt >"$work/.out" 2>"$work/.err" &
render=$!
sleep 1
kill -0 "$render" 2>/dev/null || fail "the long render ended by itself: $(cat "$work/.err")"
kill -INT "$render"
sent=$(date +%s%N)
for _ in $(seq 40); do
  kill -0 "$render" 2>/dev/null || break
  sleep 0.05
done
if kill -0 "$render" 2>/dev/null; then
  kill -KILL "$render"
  wait "$render" || true
  fail "file:render still running 2 s after SIGINT"
fi
status=0
wait "$render" || status=$?
echo "SIGINT: ended after $((($(date +%s%N) - sent) / 1000000)) ms"
[ "$status" = 1 ] || fail "file:render after SIGINT: exit status $status: $(cat "$work/.err")"
[ "$(cat "$work/.err")" = "render long.tmpl: context canceled" ] ||
  fail "the cancellation error: $(cat "$work/.err")"
[ ! -e long.txt ] || fail "a cancelled render wrote its output"
echo "file:render: ok"
