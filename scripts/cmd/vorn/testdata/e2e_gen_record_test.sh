#!/usr/bin/env bash
# The modification-time record of gen through the binary: an edit made right after a
# generation, within the same second, is the user's and survives the next run; a journal left
# by a run that never saved its record is folded into it, so the outputs that run wrote are
# rewritten after a template change; the temporary files of such a run are removed. Runs of a
# few hundred files killed with SIGKILL at several points leave no output stale.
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

# --- a journal left behind --------------------------------------------------------------
# What a run killed before its save leaves: the record of an older content, the file the run
# wrote, its line in the journal, and a temporary file it was still writing.
blake() { python3 -c 'import hashlib,sys; print(hashlib.blake2b(open(sys.argv[1],"rb").read(), digest_size=32).hexdigest())' "$1"; }
echo "gen:gen --body v1 --out g.txt" >"$project/herd/gen.vorn"
rm -rf "$project/out" "$project/.vorn"
gen_run
cp "$project/.vorn/modtimes.json" "$work/v1.json"
echo "gen:gen --body v2 --out g.txt" >"$project/herd/gen.vorn"
gen_run
cp "$work/v1.json" "$project/.vorn/modtimes.json"
# Seconds away from the recorded time: without the journal the file is taken for an edit.
touch -d "@$(($(stat -c %Y "$project/out/g.txt") + 3)).25" "$project/out/g.txt"
printf '%s "out/g.txt"\n' "$(blake "$project/out/g.txt")" >"$project/.vorn/modtimes.journal"
printf partial >"$project/out/.vorn-generate-0123456789abcdef"
printf mine >"$project/out/.vorn-kept"
echo "gen:gen --body v3 --out g.txt" >"$project/herd/gen.vorn"
gen_run
if [ "$(cat "$project/out/g.txt")" = v3 ]; then echo "ok   an output the journal names is the writer's own"
else echo "FAIL out/g.txt holds '$(cat "$project/out/g.txt")' after the journal was folded"; failures=$((failures + 1)); fi
if [ ! -e "$project/.vorn/modtimes.journal" ] && [ ! -e "$project/out/.vorn-generate-0123456789abcdef" ] &&
  [ -e "$project/out/.vorn-kept" ]; then
  echo "ok   the journal and the run's temporary file are removed, nothing else"
else echo "FAIL left behind: $(ls -A "$project/out" "$project/.vorn" | tr '\n' ' ')"; failures=$((failures + 1)); fi

# --- runs killed with SIGKILL -------------------------------------------------------------
# recipe VERSION: 300 outputs in ten directories, each holding VERSION and its own name.
recipe() {
  for i in $(seq 1 300); do echo "gen:gen --body \"$1 f$i\" --out d$((i % 10))/f$i.txt"; done \
    >"$project/herd/gen.vorn"
}
rm -rf "$project/out" "$project/.vorn"
recipe v1
gen_run
echo "the user's" >"$project/out/d5/f5.txt"
version=1
for delay in 0.05 0.15 0.3 0.5 0.8; do
  version=$((version + 1))
  recipe "v$version"
  (cd "$project" && exec "$vorn" gen) >/dev/null 2>&1 </dev/null &
  sleep "$delay"
  kill -KILL $! 2>/dev/null
  wait $! 2>/dev/null
done
recipe final
gen_run
stale=0
for i in $(seq 1 300); do
  want="final f$i"
  [ "$i" = 5 ] && want="the user's"
  [ "$(cat "$project/out/d$((i % 10))/f$i.txt")" = "$want" ] || stale=$((stale + 1))
done
if [ "$stale" = 0 ]; then echo "ok   after killed runs every output is updated and the user's edit kept"
else echo "FAIL $stale of 300 outputs stale or overwritten after killed runs"; failures=$((failures + 1)); fi
left=$(find "$project/out" -name '.vorn-generate-*' | wc -l)
if [ "$left" = 0 ]; then echo "ok   no temporary file of the killed runs is left"
else echo "FAIL $left temporary files of the killed runs are left"; failures=$((failures + 1)); fi

finish
