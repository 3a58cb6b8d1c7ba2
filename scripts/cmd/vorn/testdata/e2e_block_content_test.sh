#!/usr/bin/env bash
# block-content:from-markdown through the binary: the indented document on standard output,
# the conversion's refusals with nothing written, confined paths, the output file's mode and
# the generated help.
source "$(dirname "$0")/e2e_lib.sh" "$@"

# check NAME CONDITION...: one line of the report for a test(1) condition.
check() {
  local name=$1
  shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name"; failures=$((failures + 1)); fi
}

cat >"$work/want" <<'JSON'
{
  "blocks": [
    {
      "data": {
        "level": 2,
        "text": "Title"
      },
      "type": "header"
    },
    {
      "data": {
        "text": "Hello \u003cb\u003ebold\u003c/b\u003e \u0026amp; \u0026lt;i\u0026gt;"
      },
      "type": "paragraph"
    }
  ],
  "time": TIME,
  "version": "2.31.6"
}
JSON
expect_input '# Title\n\nHello **bold** & <i>\n' "heading and paragraph" 0 '"version": "2.31.6"' "" -- \
  block-content:from-markdown
sed -E 's/^  "time": [0-9]+,$/  "time": TIME,/' "$work/out" >"$work/got"
check "the document is indented, escaped and stamped" cmp -s "$work/want" "$work/got"

expect_input '>\n' "an empty quote is refused" 1 "" \
  "converted Markdown is invalid: [incorrectnull]" -- block-content:from-markdown
check "nothing is printed for a refused document" test ! -s "$work/out"
expect_input ':::\n:::\n' "a custom block needs a type" 1 "" \
  "custom Markdown block at line 1 has an empty type" -- block-content:from-markdown
check "nothing is printed for a custom-block error" test ! -s "$work/out"

expect "input outside the working directory" 1 "" \
  'read Markdown input: path "../x" must be within the current working directory' -- \
  block-content:from-markdown --input=../x

# Without a network where the machine allows one (a page fetch would fail there and leave the
# line a paragraph), so the listed host is shown to need none.
offline=()
if unshare -rn true 2>/dev/null; then offline=(unshare -rn); fi
printf 'https://youtu.be/x\n' >"$work/video.md"
(umask 077 && cd "$work" && "${offline[@]}" "$vorn" block-content:from-markdown --input=video.md \
  --output=o.json) >"$work/out" 2>"$work/err"
check "the output file is written" test -f "$work/o.json"
check "the output file has mode 0644 under umask 077" \
  test "$(stat -c %a "$work/o.json" 2>/dev/null)" = 644
check "nothing else is printed" test ! -s "$work/out"
check "a listed video host becomes an embed with its source only" \
  grep -qzF '"data": {
        "source": "https://youtu.be/x"
      },
      "type": "embed"' "$work/o.json"

# Outside untrusted mode VORN_OUTPUT replaces the default; an untrusted run ignores it.
VORN_OUTPUT=env.json expect_input '# T\n' "VORN_OUTPUT names the output file" 0 "" "" -- \
  block-content:from-markdown
check "the file named by VORN_OUTPUT is written" grep -qF '"text": "T"' "$work/env.json"
VORN_OUTPUT=untrusted.json expect_input '# T\n' "an untrusted run prints the document" 0 \
  '"text": "T"' "" -- --untrusted block-content:from-markdown
check "an untrusted run ignores VORN_OUTPUT" test ! -e "$work/untrusted.json"

expect "help of the command" 0 \
  "  --input              Markdown input path, or - for standard input (string)" "" -- \
  help block-content:from-markdown
check "help shows --output" grep -qF \
  "  --output             JSON output path, or - for standard output (string)" "$work/out"

finish
