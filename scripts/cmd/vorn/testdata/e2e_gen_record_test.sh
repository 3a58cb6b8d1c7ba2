#!/usr/bin/env bash
# The modification-time record of gen through the binary: an edit made right after a
# generation, within the same second, is the user's and survives the next run.
. "$(dirname "$0")/e2e_lib.sh" "$1"
for name in $(compgen -e | grep '^VORN_'); do unset "$name"; done

project=$work/project
mkdir -p "$project/herd/gen/templates"
echo 0.1.0 >"$project/version"
echo "app --name=record --path=out --go-prefix=example.com/record --terminal-prefix=RECORD" \
  >"$project/herd/_model.vorn"
echo "gen:gen --body generated --out g.txt" >"$project/herd/gen.vorn"

# gen_run: `vorn gen` in the project; a failure is counted and shown.
gen_run() {
  local status=0
  (cd "$project" && "$vorn" gen) >"$work/out" 2>"$work/err" </dev/null || status=$?
  if [ "$status" != 0 ]; then
    echo "FAIL gen: status $status"; cat "$work/err"; failures=$((failures + 1))
  fi
}

# --- an edit within the second of the write ---------------------------------------------
lost=0
for try in $(seq 1 30); do
  rm -rf "$project/out" "$project/.vorn"
  gen_run
  echo edited >"$project/out/g.txt"
  gen_run
  [ "$(cat "$project/out/g.txt")" = edited ] || lost=$((lost + 1))
done
if [ "$lost" = 0 ]; then echo "ok   30 edits made right after a generation all survive the next run"
else echo "FAIL $lost of 30 edits made right after a generation were overwritten"; failures=$((failures + 1)); fi

# A record time without a fraction of a second (a copy with one-second resolution) still
# counts as unedited when the file's time is within that second.
rm -rf "$project/out" "$project/.vorn"
gen_run
when=$(date -u -d "@$(stat -c %Y "$project/out/g.txt")" +%Y-%m-%dT%H:%M:%SZ)
printf '{\n  "out/g.txt": "%s"\n}\n' "$when" >"$project/.vorn/modtimes.json"
touch -d "$(date -u -d "@$(stat -c %Y "$project/out/g.txt")" '+%Y-%m-%d %H:%M:%S').5 UTC" \
  "$project/out/g.txt"
echo "gen:gen --body regenerated --out g.txt" >"$project/herd/gen.vorn"
gen_run
if [ "$(cat "$project/out/g.txt")" = regenerated ]; then
  echo "ok   a record time without a fraction matches its file by the whole second"
else echo "FAIL the whole-second record was taken for an edit"; failures=$((failures + 1)); fi

finish
