#!/usr/bin/env bash
# translate:markdown through the vorn binary against a fake Ollama on a free loopback port.
# usage: translate_markdown_test.sh VORN FAKE_HTTP_SERVER
set -u
source "$(dirname "$0")/../../../cmd/vorn/testdata/e2e_lib.sh" "$1"
fake=${2:?usage: translate_markdown_test.sh VORN FAKE_HTTP_SERVER}

project=$work/site
mkdir -p "$project/docs"
printf '\n# Title\n\nHello world.\n\n\n' >"$project/docs/a.md"
run() { (cd "$project" && umask 022 && "$vorn" "$@") >"$work/out" 2>"$work/err"; }
# start ROUTE...: a fake Ollama answering with the routes, its address in $url.
start() {
  coproc OLLAMA { "$fake" "$@"; }
  read -r port <&"${OLLAMA[0]}"
  url=http://127.0.0.1:$port
}
stop() {
  echo quit >&"${OLLAMA[1]}"
  wait "$OLLAMA_PID" 2>/dev/null
}
# requests: the requests the fake has seen, one per line.
requests() {
  echo requests >&"${OLLAMA[1]}"
  local line
  while read -r line <&"${OLLAMA[0]}" && [ "$line" != end ]; do echo "$line"; done
}
translate=(translate:markdown --provider=ollama --source-lang=en --target-lang=pl
           --input=docs/a.md --output=docs/pl/a.md)

# The translation answers with the chunk it was sent, the review with a passing verdict.
start '/api/show=200:{}' '/api/generate=200:{"response":"# Title\n\nHello world."}' \
  '/api/generate=200:{"response":"{\"passed\":true,\"score\":9,\"issues\":[]}"}'
run "${translate[@]}" "--ollama-url=$url"
check "translate exits 0" [ "$?" = 0 ]
check "translate prints its three lines" [ "$(cat "$work/out")" = "$(printf 'Translating part 1/1 with translategemma:27b\xe2\x80\xa6\nReviewing part 1/1 with mistral-small:24b\xe2\x80\xa6\nTranslated Markdown written to docs/pl/a.md.')" ]
check "the output is the trimmed input and one line feed" [ "$(od -c "$project/docs/pl/a.md")" = "$(printf '# Title\n\nHello world.\n' | od -c)" ]
check "the output has mode 0644" [ "$(stat -c %a "$project/docs/pl/a.md")" = 644 ]
check "its directory has mode 0755" [ "$(stat -c %a "$project/docs/pl")" = 755 ]
requests >"$work/requests"
check "both models are shown" [ "$(grep -c '^POST /api/show ' "$work/requests")" = 2 ]
check "the review model is shown" grep -q '^POST /api/show {"model":"mistral-small:24b"}$' "$work/requests"
check "the translation prompt" grep -qF '"prompt":"You are a professional en to pl translator.' "$work/requests"
check "the translation prompt ends with the chunk" grep -qF 'Text to translate:\n\n# Title\n\nHello world.","stream":false,"think":false,"options":{"temperature":0.1,"num_ctx":16384,"num_predict":8192}}' "$work/requests"
check "the review asks for the schema" grep -qF '"num_predict":2048},"format":{"additionalProperties":false' "$work/requests"
check "no temporary file is left" [ -z "$(find "$project" -name '.translate-markdown-*')" ]
before=$(requests | wc -l)
run "${translate[@]}" "--ollama-url=$url" --skip-existing
check "skip-existing prints its line" [ "$(cat "$work/out")" = "Skipping docs/pl/a.md because it already exists and passes structural validation." ]
check "skip-existing asks nothing" [ "$(requests | wc -l)" = "$before" ]
stop

# A missing model is pulled with its progress shown.
digest=sha256:0123456789abcdef0123
start '/api/show=404:{"error":"not found"}' \
  "/api/pull=200:{\"status\":\"pulling manifest\"}
{\"status\":\"pulling\",\"digest\":\"$digest\",\"total\":2048,\"completed\":1024}
{\"status\":\"pulling\",\"digest\":\"$digest\",\"total\":2048,\"completed\":1024}
{\"status\":\"pulling\",\"digest\":\"$digest\",\"total\":2048,\"completed\":2048}
{\"status\":\"success\"}" \
  '/api/generate=200:{"response":"# Title\n\nHello world."}' \
  '/api/generate=200:{"response":"{\"passed\":true,\"score\":9,\"issues\":[]}"}'
rm -rf "$project/docs/pl"
run "${translate[@]}" "--ollama-url=$url" --review-model=translategemma:27b
check "a pull exits 0" [ "$?" = 0 ]
check "the pull progress" [ "$(head -c 400 "$work/out")" = "$(printf 'Ollama model translategemma:27b is not installed. Pulling it now\xe2\x80\xa6\npulling manifest\xe2\x80\xa6\n\rDownloading 0123456789ab:  50%% (1.0 KiB / 2.0 KiB)\rDownloading 0123456789ab: 100%% (2.0 KiB / 2.0 KiB)\nOllama model translategemma:27b is ready.\nTranslating part 1/1 with translategemma:27b\xe2\x80\xa6\nReviewing part 1/1 with translategemma:27b\xe2\x80\xa6\nTranslated Markdown written to docs/pl/a.md.\n')" ]
check "the pull is streamed" grep -q '^POST /api/pull {"model":"translategemma:27b","stream":true}$' <(requests)
stop

# A pull line over 1 MiB ends the pull; the output file stays as it was.
printf 'kept\n' >"$project/docs/pl/a.md"
head -c 1048600 /dev/zero | tr '\0' ' ' >"$work/long"
start '/api/show=404:{}' "/api/pull=200:@$work/long"
run "${translate[@]}" "--ollama-url=$url"
check "a long pull line exits 1" [ "$?" = 1 ]
check "a long pull line fails the read" grep -qF 'prepare ollama model translategemma:27b: read Ollama pull progress: bufio.Scanner: token too long' "$work/err"
check "the output is unchanged" [ "$(cat "$project/docs/pl/a.md")" = kept ]
stop

# Bad input, refused before any request.
start '/api/show=200:{}'
expect_md() { # NAME STDERR ARGS...
  local name=$1 want=$2
  shift 2
  run translate:markdown "--ollama-url=$url" "$@"
  local status=$?
  if [ "$status" != 1 ] || ! grep -qF -- "$want" "$work/err"; then
    echo "FAIL $name: status $status"; cat "$work/err"; failures=$((failures + 1)); return
  fi
  echo "ok   $name"
}
expect_md "a blank language" "translate:markdown requires --source-lang and --target-lang" \
  --source-lang=' ' --target-lang=pl --input=docs/a.md --output=o.md
expect_md "no output" "translate:markdown requires --input and --output" \
  --source-lang=en --target-lang=pl --input=docs/a.md
expect_md "an unknown provider" "translate:markdown --provider must be openai or ollama" \
  --provider=deepl --source-lang=en --target-lang=pl --input=docs/a.md --output=o.md
VORN_OPENAI_API_KEY= expect_md "openai without a key" \
  "translate:markdown requires VORN_OPENAI_API_KEY or --api-key for the OpenAI provider" \
  --provider=openai --source-lang=en --target-lang=pl --input=docs/a.md --output=o.md
printf ' \n' >"$project/blank.md"
expect_md "a blank input" "translate:markdown input is empty" \
  --source-lang=en --target-lang=pl --input=blank.md --output=o.md --link-map-file=none.json
expect_md "an empty link map" 'invalid --link-map "": expected source=destination' \
  --source-lang=en --target-lang=pl --input=docs/a.md --output=o.md --link-map=
expect_md "an output outside" 'path "../o.md" must be within the current working directory' \
  --source-lang=en --target-lang=pl --input=docs/a.md --output=../o.md
check "bad input asks nothing" [ -z "$(requests)" ]
stop

finish
