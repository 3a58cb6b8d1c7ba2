#!/usr/bin/env bash
# translate:sync and translate:prune through the vorn binary: a project whose model names the
# languages en and pl, a catalog on disk and a fake Ollama on a free loopback port.
# usage: translate_commands_test.sh VORN FAKE_HTTP_SERVER
set -u
source "$(dirname "$0")/../../../cmd/vorn/testdata/e2e_lib.sh" "$1"
fake=${2:?usage: translate_commands_test.sh VORN FAKE_HTTP_SERVER}

project=$work/demo
mkdir -p "$project/herd" "$project/i18n"
echo 0.1.0 >"$project/version"
echo 'app --name=demo --go-prefix=example.com/demo --terminal-prefix=DEMO --supported-languages=en,pl' \
  >"$project/herd/_model.vorn"
write_catalog() {
  printf '{"version":1,"sourceLanguage":"en","entries":{%s}}\n' "$1" >"$project/i18n/messages.json"
}
write_catalog '"title":{"source":{"text":"Hello"}}'

# A fake Ollama answering show with 404, pull with 200 and generate with "Cześć".
coproc OLLAMA { "$fake" '/api/show=404:{"error":"model not found"}' '/api/pull=200:{"status":"success"}' \
  '/api/generate=200:{"response":"Cześć"}'; }
read -r port <&"${OLLAMA[0]}"
url=http://127.0.0.1:$port
# generated: how many generate requests the fake has seen.
generated() {
  echo requests >&"${OLLAMA[1]}"
  local line n=0
  while read -r line <&"${OLLAMA[0]}" && [ "$line" != end ]; do
    case $line in "POST /api/generate "*) n=$((n + 1)) ;; esac
  done
  echo "$n"
}

run() { (cd "$project" && "$vorn" "$@") >"$work/out" 2>"$work/err"; }

run translate:sync --catalog=i18n/messages.json --out-dir=out "--ollama-url=$url"
status=$?
check "sync exits 0" [ "$status" = 0 ]
check "sync prints its three lines" [ "$(cat "$work/out")" = "$(printf 'Translating i18n/messages.json\xe2\x80\xa6\n  translated title [pl]\nTranslations are up to date.')" ]
check "the pl runtime catalog" [ "$(cat "$project/out/messages.pl.json")" = "$(printf '{\n  "title": "Cześć"\n}')" ]
check "the en runtime catalog" grep -q '"title": "Hello"' "$project/out/messages.en.json"
check "the catalog records the provider" grep -q '"provider": "ollama:translategemma:27b"' "$project/i18n/messages.json"
check "the runtime catalog beside the catalog" [ -f "$project/i18n/messages.pl.json" ]
check "one generation" [ "$(generated)" = 1 ]
# A rewrite replaces the file: a new inode and a new modification time (in nanoseconds).
before=$(stat -c %i.%y "$project/out/messages.pl.json" "$project/i18n/messages.json")
run translate:sync --catalog=i18n/messages.json --out-dir=out "--ollama-url=$url"
check "a second run exits 0" [ "$?" = 0 ]
check "a second run asks nothing" [ "$(generated)" = 1 ]
check "a second run rewrites nothing" [ "$(stat -c %i.%y "$project/out/messages.pl.json" "$project/i18n/messages.json")" = "$before" ]

# Bad input, each refused before any request.
expect_sync() { # NAME STATUS STDERR-SUBSTRING ARGS...
  local name=$1 want_status=$2 want_err=$3
  shift 3
  run translate:sync "$@"
  local status=$?
  if [ "$status" != "$want_status" ] || ! grep -qF -- "$want_err" "$work/err"; then
    echo "FAIL $name: status $status"; cat "$work/err"; failures=$((failures + 1)); return
  fi
  echo "ok   $name"
}
expect_sync "no catalog" 1 "translate:sync requires at least one --catalog" --out-dir=out
expect_sync "no out-dir" 1 "translate:sync requires --out-dir" --catalog=i18n/messages.json
expect_sync "an unknown provider" 1 "translate:sync --provider must be openai or ollama" \
  --catalog=i18n/messages.json --out-dir=out --provider=deepl
VORN_OPENAI_API_KEY= expect_sync "openai without a key" 1 \
  "translate:sync requires VORN_OPENAI_API_KEY or --api-key" \
  --catalog=i18n/messages.json --out-dir=out "--provider= OpenAI "
expect_sync "an out-dir outside" 1 'path "../out" must be within the current working directory' \
  --catalog=i18n/messages.json --out-dir=../out "--ollama-url=$url"
check "nothing asked for bad input" [ "$(generated)" = 1 ]
# The key given in the environment never shows, not even in the usage listing.
VORN_OPENAI_API_KEY=sk-e2e-secret run translate:sync --bogus
check "the usage listing hides the key" ! grep -q sk-e2e-secret "$work/out" "$work/err"
check "the usage listing is printed" grep -q -- '-api-key string' "$work/err"

# No server at all: the connection message before any "Translating" line, no file written.
rm -rf "$project/out"
run translate:sync --catalog=i18n/messages.json --out-dir=out --ollama-url=http://127.0.0.1:1
check "no server exits 1" [ "$?" = 1 ]
check "no server names how to start one" grep -qF 'prepare Ollama model translategemma:27b: connect to Ollama at http://127.0.0.1:1 (start it with `ollama serve`): ' "$work/err"
check "no server prints nothing" [ ! -s "$work/out" ]
check "no server writes nothing" [ ! -e "$project/out" ]

# A translation that drops {{name}}: the run fails, the other key is still written.
echo quit >&"${OLLAMA[1]}"
wait "$OLLAMA_PID" 2>/dev/null
write_catalog '"greet":{"source":{"text":"Hello {{name}}"}},"title":{"source":{"text":"Title"}}'
rm -f "$project/i18n/messages.pl.json" "$project/i18n"/*.state.json
coproc OLLAMA { "$fake" '/api/show=200:{}' '/api/generate=200:{"response":"Cześć"}' \
  '/api/generate=200:{"response":"Tytuł"}'; }
read -r port <&"${OLLAMA[0]}"
url=http://127.0.0.1:$port
run translate:sync --catalog=i18n/messages.json --out-dir=out "--ollama-url=$url"
check "a changed placeholder exits 1" [ "$?" = 1 ]
check "a changed placeholder fails the run" [ "$(cat "$work/err")" = "translation sync failed: greet (pl): translation changed placeholders" ]
check "the other key is written" grep -q '"title": "Tytuł"' "$project/out/messages.pl.json"
write_catalog '"greet":{"source":{"text":"Hello {{name}}"}}'
run translate:sync --catalog=i18n/messages.json --out-dir=out "--ollama-url=$url" --continue-on-error
check "continue-on-error exits 0" [ "$?" = 0 ]
check "continue-on-error warns" [ "$(cat "$work/err")" = "translation warning: greet (pl): translation changed placeholders" ]
check "continue-on-error is not up to date" ! grep -q "up to date" "$work/out"
echo quit >&"${OLLAMA[1]}"
wait "$OLLAMA_PID" 2>/dev/null

# translate:prune: preview, apply, nothing left.
write_catalog '"generated.a":{"source":{"text":"A"}},"generated.b":{"source":{"text":"B"}},"other.c":{"source":{"text":"C"}}'
rm -f "$project/i18n"/*.state.json "$project/i18n"/messages.*.json
cp "$project/i18n/messages.json" "$work/catalog.before"
prune=(translate:prune --catalog=i18n/messages.json --prefix=generated. --keep=generated.a)
run "${prune[@]}"
check "prune previews" [ "$(cat "$work/out")" = "$(printf 'prune: generated.b\nPreview only: 1 key(s) would be removed. Re-run with --apply to persist.')" ]
check "a preview changes nothing" cmp -s "$project/i18n/messages.json" "$work/catalog.before"
check "a preview writes nothing" [ "$(ls "$project/i18n")" = messages.json ]
run "${prune[@]}" --apply
check "prune applies" [ "$(cat "$work/out")" = "$(printf 'prune: generated.b\nPruned 1 translation key(s).')" ]
check "the key is gone" ! grep -q generated.b "$project/i18n/messages.json"
check "the cache state is written" ls "$project/i18n"/*.state.json
check "the runtime catalog is written" grep -q '"other.c": "C"' "$project/i18n/messages.en.json"
run "${prune[@]}"
check "nothing to prune" [ "$(cat "$work/out")" = "No translation keys to prune." ]
run translate:prune --catalog=i18n/messages.json
check "prune without a prefix" grep -qF "translate:prune requires --catalog and --prefix" "$work/err"

finish
