#!/usr/bin/env bash
# cli_gen_test.sh VORN FIXTURE [memo|state]
# Runs `vorn gen` of the built binary over a copy of the fixture project: two blank modules
# (m1 adds an entity, renders, registers an implementation and publishes a template; m2
# renders m1's public template and one the project overrides) and the project's recipes
# (text, Go, a template listing the unmodified files, the overwrite of m1's implementation).
# With "memo" it runs only the cases of the run memo instead, with "state" only those of the
# tool's own files under .vorn/, so the parts run side by side.
set -u
vorn=$(cd "$(dirname "${1:?usage: cli_gen_test.sh path/to/vorn fixture-dir}")" && pwd)/$(basename "$1")
fixture=${2:?usage: cli_gen_test.sh path/to/vorn fixture-dir}
part=${3:-main}
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for name in $(compgen -e | grep '^VORN_'); do unset "$name"; done

fail() { echo "FAIL $1"; failures=$((failures + 1)); }
ok() { echo "ok   $1"; }

# A fresh copy of the fixture in $project, its modules placed where discovery finds them.
new_project() {
  project=$work/project
  record=$project/.vorn/modtimes.json
  rm -rf "$project"
  cp -R "$fixture" "$project"
  mkdir -p "$project/.vorn/modules"
  mv "$project/modules/m1" "$project/modules/m2" "$project/.vorn/modules/"
  rmdir "$project/modules"
}

# gen_run ARGS...: runs vorn in the project; status in $status, output in $work/out, $work/err.
# Variables in run_env (NAME=value words) are added to the run's environment.
run_env=()
gen_run() {
  status=0
  (cd "$project" && env "${run_env[@]}" "$vorn" "$@") >"$work/out" 2>"$work/err" || status=$?
}

# check_file NAME PATH WANT: the file's whole content.
check_file() {
  if [ ! -f "$project/$2" ]; then fail "$1: $2 is missing"; return; fi
  if [ "$(cat "$project/$2")" != "$3" ]; then
    fail "$1: $2 holds '$(cat "$project/$2")', want '$3'"; return
  fi
  ok "$1"
}

# expect_error NAME WANT: the last run failed and standard error holds WANT.
expect_error() {
  if [ "$status" = 0 ]; then fail "$1: succeeded"; return; fi
  if ! grep -qF -- "$2" "$work/err"; then fail "$1: stderr lacks '$2':"; cat "$work/err"; return; fi
  ok "$1"
}

# Every file's modification time below the output directory, one "path time" line each.
times() { (cd "$project" && find out -type f -printf '%p %T@\n' | sort); }

if [ "$part" = main ]; then
# --- a first run writes every file ---------------------------------------------------------
new_project
gen_run gen
if [ "$status" != 0 ]; then fail "first run: status $status"; cat "$work/err"; fi
check_file "m1's model script adds an entity that m1's template lists" out/m1/entities.txt \
  "$(printf 'review\nproduct')"
check_file "m2 renders m1's public template" out/m2/shared.txt "shared from m1"
check_file "the project's template overrides m2's" out/m2/overridden.txt "overridden by the project"
check_file "the project renders text" out/project.txt "project text"
check_file "the project renders formatted Go" out/cmd/main.go \
  "$(printf 'package main\n\nfunc main() { println("out") }')"
check_file "only the project's overwrite of m1's implementation runs" out/greeting.txt \
  "from the project"
if grep -q "project.txt" "$project/out/unmodified.txt" 2>/dev/null &&
  ! grep -q "unmodified.txt" "$project/out/unmodified.txt"; then
  ok "the unmodified template, rendered last, lists the files still unmodified"
else
  fail "unmodified.txt: '$(cat "$project/out/unmodified.txt" 2>/dev/null)'"
fi

# The project's translation script defines a catalog: kept in the cache, runtime catalogs
# under the output directory.
if grep -qF '"sourceLanguage": "en"' "$project/.vorn/cache/translations/messages.json" 2>/dev/null &&
  grep -qF '"greeting.hello": "Hello \u003cb\u003eworld\u003c/b\u003e"' \
    "$project/out/static/raw/data/i18n/messages.en.json" 2>/dev/null; then
  ok "translate:json catalogs are flushed to the cache and the runtime path"
else
  fail "translation files:"; ls -R "$project/.vorn/cache" "$project/out/static" 2>&1 | head -20
fi

# The record: every written file, keys ascending, two-space indent, nanosecond times.
missing=0
for f in $(cd "$project" && find out -type f ! -path 'out/static/*' | sort); do
  grep -qF "\"$f\": " "$record" || { missing=1; echo "  $f is not recorded"; }
done
if [ "$missing" = 0 ] && python3 - "$record" <<'EOF'; then ok "the record lists every file in order"; else fail "the record"; fi
import json, re, sys
text = open(sys.argv[1]).read()
data = json.loads(text)
assert list(data) == sorted(data), "keys not ascending"
assert text == json.dumps(data, indent=2) + "\n", "not two-space JSON with a line end"
assert all(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d)", v)
           for v in data.values()), "times"
EOF

# --- a second run rewrites nothing -----------------------------------------------------------
before=$(times)
record_before=$(cat "$record")
gen_run gen
if [ "$status" != 0 ]; then fail "second run: status $status"; cat "$work/err"
elif [ "$(times)" != "$before" ] || [ "$(cat "$record")" != "$record_before" ]; then
  fail "the second run changed files or times"
else ok "a second run rewrites no file and changes no time"; fi

# --- an edited file survives gen:gen; --refresh prunes only unedited, unrequested files ------
printf 'edited by the user\n' >"$project/out/project.txt"
touch -d '2001-01-01' "$project/out/project.txt"
gen_run gen
check_file "a file the user edited survives gen:gen" out/project.txt "edited by the user"
sed -i '/project.txt/d; /unmodified/d' "$project/herd/gen.vorn"
gen_run gen
if [ -f "$project/out/unmodified.txt" ]; then ok "without --refresh nothing is pruned"
else fail "a run without --refresh pruned unmodified.txt"; fi
gen_run gen --refresh
if [ "$status" != 0 ]; then fail "refresh run: status $status"; cat "$work/err"; fi
if [ ! -f "$project/out/unmodified.txt" ] && ! grep -qF '"out/unmodified.txt"' "$record"; then
  ok "--refresh removes a recorded, unmodified file no render asked for"
else fail "--refresh kept out/unmodified.txt"; fi
check_file "--refresh keeps an edited file" out/project.txt "edited by the user"

# --- a failing module recipe -----------------------------------------------------------------
new_project
printf 'gen:gen --out=broken.txt\n' >>"$project/.vorn/modules/m2/gen.vorn"
gen_run gen
expect_error "a failing line of m2 names the module and the line" \
  "module \"m2\" generator: $project/.vorn/modules/m2/gen.vorn:3: exactly one of --tmpl and --body is required"
if [ ! -e "$project/out/project.txt" ]; then ok "the project recipes do not run after a module failed"
else fail "the project recipes ran"; fi
if [ -f "$project/out/m1/entities.txt" ] && grep -qF '"out/m1/entities.txt"' "$record"; then
  ok "m1's queued files are written and recorded"
else fail "m1's files after m2 failed"; fi

# --- refusals --------------------------------------------------------------------------------
new_project
gen_run gen --module-jobs=0
expect_error "--module-jobs=0" "module jobs must be greater than zero"
if [ "$(cat "$record" 2>/dev/null)" = "{}" ]; then ok "the record is saved empty after the failure"
else fail "record after --module-jobs=0: '$(cat "$record" 2>/dev/null)'"; fi

new_project
mkdir -p "$work/elsewhere"
ln -s "$work/elsewhere" "$project/out"
gen_run gen
expect_error "an output directory through a symlink out of the project" \
  'generated output "out" escapes the application through a symlink'

new_project
mkdir -p "$project/.vorn"
python3 - "$project/.vorn/gen.lock" "$work/locked" <<'EOF' &
import fcntl, os, sys, time
f = open(sys.argv[1], "w")
fcntl.flock(f, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
while os.path.exists(sys.argv[2]):
    time.sleep(0.01)
EOF
holder=$!
while [ ! -e "$work/locked" ]; do sleep 0.01; done
gen_run gen
rm -f "$work/locked"
wait "$holder"
expect_error "a held lock" "gen is already running in this project (.vorn/gen.lock is locked)"
if [ ! -e "$project/out" ] && [ ! -e "$record" ]; then ok "a held lock writes nothing"
else fail "files were written while the lock was held"; fi

fi

if [ "$part" = memo ]; then
# --- the memo of a run that changed nothing ---------------------------------------------------
# A run that wrote nothing leaves .vorn/gen.memo; the next run over the same disk and
# environment only repeats its messages (the memo file is then left as it is). Whatever
# changed, the run must give exactly what a run without the memo gives: each case below is
# run on the project and on a copy whose memo is removed, and the two compared.
memo=.vorn/gen.memo
# Whether the memo file is still the one linked to $work/memo.link before the run: a replay
# leaves it alone, a full run removes it (and may write another).
memo_kept() { [ "$project/$memo" -ef "$work/memo.link" ]; }

# A project with a printing recipe, run until it holds a memo.
memo_project() {
  new_project
  mkdir -p "$project/herd/gen/helpers"
  printf 'helper says {{ .Model.OutDir }}' >"$project/herd/gen/helpers/say.tmpl"
  printf 'gen:tmpl --name say\n' >>"$project/herd/gen.vorn"
  gen_run gen
  gen_run gen
}

# What a run left: status, both streams and the files, with the project's path replaced.
outcome() {
  local dir=$1
  echo "status $status"
  sed "s#$dir#PROJECT#g" "$work/out"
  echo "--- stderr"
  sed "s#$dir#PROJECT#g" "$work/err"
  echo "--- files"
  (cd "$dir" && find out -type f -exec sha256sum {} + | sort -k2)
  echo "--- rewritten"
  (cd "$dir" && find out -type f -newer "$work/stamp" | sort)
  echo "--- record"
  python3 - "$dir/.vorn/modtimes.json" "$dir" <<'EOF2'
import calendar, json, os, sys, time
record = json.load(open(sys.argv[1])) if os.path.exists(sys.argv[1]) else {}
for path, when in sorted(record.items()):
    # What counts of a recorded time is whether it still matches its file.
    seconds = calendar.timegm(time.strptime(when[:19], "%Y-%m-%dT%H:%M:%S"))
    full = os.path.join(sys.argv[2], path)
    same = os.path.exists(full) and int(os.stat(full).st_mtime) == seconds
    print(path, "same" if same else "other")
EOF2
}

# memo_case NAME WANT_REPLAY: runs gen on the project (holding a memo, if it has one) and on
# a copy without it, compares what both left, and whether the project's run was replayed from
# the memo.
memo_case() {
  local name=$1 want_replay=$2 copy=$work/copy
  rm -rf "$copy" "$work/memo.link"
  cp -a "$project" "$copy"
  rm -f "$copy/$memo"
  if [ -e "$project/$memo" ]; then ln "$project/$memo" "$work/memo.link"; fi
  touch "$work/stamp"
  gen_run gen
  local with; with=$(outcome "$project")
  local replayed=no; memo_kept && replayed=yes
  local saved=$project; project=$copy
  gen_run gen
  local without; without=$(outcome "$copy")
  project=$saved
  if [ "$with" != "$without" ]; then
    fail "$name: the run with the memo differs from one without it"
    diff <(echo "$with") <(echo "$without") | head -20
  elif [ "$replayed" != "$want_replay" ]; then
    fail "$name: replayed from the memo: $replayed, want $want_replay"
  else ok "$name"; fi
}

memo_project
if [ -f "$project/$memo" ]; then ok "a run that changed nothing leaves a memo"
else fail "no memo after a run that changed nothing"; fi
memo_case "an unchanged project is replayed, messages and all" yes
if grep -qx 'helper says out' "$work/out"; then ok "the replayed run prints what the recipe printed"
else fail "replayed output: '$(cat "$work/out")'"; fi

memo_project
printf 'helper now says {{ .Model.OutDir }}' >"$project/herd/gen/helpers/say.tmpl"
memo_case "an edited helper template" no
memo_project
printf 'package main\n\nfunc main() { println("edited") }\n' >"$project/herd/gen/templates/main.go.tmpl"
memo_case "an edited template" no
memo_project
printf 'gen:gen --body="another" --out=another.txt\n' >>"$project/herd/gen.vorn"
memo_case "an edited recipe script" no
memo_project
touch -d '2001-01-01' "$project/out/project.txt"
memo_case "a touched output (now judged edited by the user)" no
memo_project
stamp=$(stat -c %y "$project/out/project.txt")
printf 'PROJECT TEXT' >"$project/out/project.txt"
touch -d "$stamp" "$project/out/project.txt"
memo_case "an output edited in place with its time put back" no
memo_project
rm "$project/out/cmd/main.go"
memo_case "a deleted output" no
memo_project
# The Go-format cache only spares the formatter's work: the run without it writes the same.
if [ -d "$project/.vorn/cache/gofmt" ]; then rm -r "$project/.vorn/cache/gofmt"
else fail "no Go-format cache after a run that formatted Go"; fi
memo_case "the Go-format cache removed" yes
memo_project
export VORN_REFRESH=true
memo_case "a changed variable the run consults (VORN_REFRESH)" no
unset VORN_REFRESH
memo_project
run_env=("VORN_MODULE-JOBS=0")
memo_case "a variable that makes the run fail (VORN_MODULE-JOBS=0)" no
if [ "$status" != 0 ]; then ok "the variable's run failed as a full run does"
else fail "VORN_MODULE-JOBS=0 did not fail the run"; fi
run_env=()
memo_project
sed -i 's/helper says/helper lies/' "$project/$memo"
memo_case "a corrupted memo (its printed text changed)" no
memo_project
head -c 200 "$project/$memo" >"$project/$memo.cut" && mv "$project/$memo.cut" "$project/$memo"
memo_case "a memo cut short" no
memo_project
printf 'another helper' >"$project/herd/gen/helpers/other.tmpl"
memo_case "a file added to a directory the run listed" no
memo_project
# The journal of a run killed before it saved its record, naming an output as it is now: the
# run that finds it is a full one, which folds it in and removes it.
printf '%s "out/project.txt"\n' "$(python3 -c 'import hashlib,sys; print(hashlib.blake2b(open(sys.argv[1],"rb").read(), digest_size=32).hexdigest())' "$project/out/project.txt")" \
  >"$project/.vorn/modtimes.journal"
memo_case "a journal left behind" no
if [ -e "$project/.vorn/modtimes.journal" ]; then fail "the journal left behind stays after a run"
else ok "the journal left behind is folded and removed"; fi

# --- templates that ask which generated files are unmodified ---------------------------------
# What `unmodified` answers moves while a run writes: a file the run writes for the first time
# is recorded only then, and one it rewrites gets another time. The run after it asks again
# and may write otherwise, so it must be a full run; once the answers stop moving the runs are
# replayed again. Each project has only the recipe lines given, and no modules.
unmodified_project() {
  new_project
  rm -rf "$project/.vorn/modules" "$project/herd/_modules.vorn" "$project/herd/gen/translations.vorn"
  printf '%s\n' "$@" >"$project/herd/gen.vorn"
}

# A template held back to the end that lists the unmodified files, its own output among them
# from the second run on.
unmodified_project 'gen:gen --body="a" --out=sub/a.txt' \
  'gen:gen --body="ignored" --out=ignored.txt' \
  'gen:gen --tmpl=u.txt.tmpl --out=u.txt'
printf 'ignored.txt\n' >"$project/.gitignore"
printf '{{ range unmodified ".gitignore" }}{{ . }};{{ end }}' \
  >"$project/herd/gen/templates/u.txt.tmpl"
memo_case "unmodified, first run" no
check_file "the first run lists what was written before it" out/u.txt "out/sub/a.txt;"
memo_case "unmodified, second run (its own output now recorded)" no
memo_case "unmodified, third run (the answers settled)" yes
check_file "the settled run lists the template's own output" out/u.txt "out/sub/a.txt;out/u.txt;"

# A template held back to the end that reads an output another line writes from what
# `unmodified` answered then.
unmodified_project 'gen:gen --body="first" --out=first.txt' 'gen:wait' \
  'gen:gen --body="{{ range unmodified }}{{ . }};{{ end }}" --out=list.txt' 'gen:wait' \
  'gen:gen --tmpl=copy.txt.tmpl --out=copy.txt'
printf '{{ if unmodified }}{{ readFile "out/list.txt" }}{{ end }}' \
  >"$project/herd/gen/templates/copy.txt.tmpl"
memo_case "a read output, first run" no
check_file "the first run copies the first list" out/copy.txt "out/first.txt;"
memo_case "a read output, second run (the list rewritten)" no
memo_case "a read output, third run (the answers settled)" yes
check_file "the settled run copies the settled list" out/copy.txt \
  "out/copy.txt;out/first.txt;out/list.txt;"

fi

if [ "$part" = state ]; then
# --- the tool's own state under .vorn/ is reached with no link on the way -------------------
# The Go-format cache, the scan caches, the memo and the lock: a planted link is refused or
# passed over, never read or written through, also under --untrusted.
formatted_main=$(printf 'package main\n\nfunc main() { println("out") }')
# The cache entry of the fixture's Go source, as the recipe renders it.
main_sha=$(sed 's/{{ .Model.OutDir }}/out/' "$fixture/herd/gen/templates/main.go.tmpl" | sha256sum | cut -c1-64)
outside=$work/outside

new_project
rm -rf "$outside" && mkdir -p "$outside" "$project/.vorn/cache/gofmt"
printf 'CI_SECRET_TOKEN=hunter2\n' >"$outside/environ"
ln -s "$outside/environ" "$project/.vorn/cache/gofmt/$main_sha.go"
# Even with the hash of the linked text beside it, the link is not read.
printf '%s\n' "$(sha256sum <"$outside/environ" | cut -c1-64)" \
  >"$project/.vorn/cache/gofmt/$main_sha.go.sha256"
gen_run --untrusted gen
if [ "$status" != 0 ]; then fail "untrusted run over a planted cache link: status $status"; cat "$work/err"; fi
check_file "a Go-format cache entry linked out of the project is not used" out/cmd/main.go \
  "$formatted_main"
if [ ! -L "$project/.vorn/cache/gofmt/$main_sha.go" ] &&
  [ "$(cat "$outside/environ")" = "CI_SECRET_TOKEN=hunter2" ]; then
  ok "the planted link is replaced by the formatted text; its target is left alone"
else fail "the planted cache link: $(ls -l "$project/.vorn/cache/gofmt/" 2>&1)"; fi

new_project
printf 'package planted\n' >"$project/planted.go"
mkdir -p "$project/.vorn/cache/gofmt"
cp "$project/planted.go" "$project/.vorn/cache/gofmt/$main_sha.go"
gen_run gen
check_file "a Go-format cache entry without its hash is formatted again" out/cmd/main.go \
  "$formatted_main"

new_project
rm -rf "$outside" && mkdir -p "$outside" "$project/.vorn"
ln -s "$outside" "$project/.vorn/cache"
gen_run --untrusted gen
expect_error "with .vorn/cache a link out of the project the translation catalog is refused" \
  '/.vorn/cache/translations/messages.json" must be within the current working directory'
check_file "with .vorn/cache a link out of the project Go is still formatted" out/cmd/main.go \
  "$formatted_main"
if [ -z "$(ls -A "$outside")" ]; then ok "nothing is written through .vorn/cache"
else fail "written through the .vorn/cache link: $(find "$outside" | head)"; fi

new_project
rm -rf "$outside" && mkdir -p "$outside" "$project/.vorn" "$project/src"
printf 'a' >"$project/src/a.txt"
printf 'gen:files:onchange --from src --index "gen:force --body=scanned --out=scanned.txt"\n' \
  >>"$project/herd/gen.vorn"
ln -s "$outside" "$project/.vorn/gen_files_onchange"
gen_run --untrusted gen
expect_error "a scan cache directory that is a link is refused" \
  ": too many levels of symbolic links"
if [ -z "$(ls -A "$outside")" ]; then ok "nothing is written through the scan cache link"
else fail "written through .vorn/gen_files_onchange: $(ls -A "$outside")"; fi

new_project
mkdir -p "$project/.vorn"
ln -s ../made-by-lock "$project/.vorn/gen.lock"
gen_run gen
expect_error "a lock file that is a link is refused" \
  "open .vorn/gen.lock: too many levels of symbolic links"
if [ ! -e "$project/made-by-lock" ] && [ ! -e "$project/out" ]; then
  ok "the lock link creates nothing and nothing is generated"
else fail "the lock link was followed"; fi

new_project
rm -rf "$outside" && mkdir -p "$outside"
mv "$project/.vorn" "$outside/state"
ln -s "$outside/state" "$project/.vorn"
listed=$(cd "$outside/state" && find . | sort)
gen_run gen
expect_error "a .vorn that is a link is refused" "mkdir .vorn: too many levels of symbolic links"
if [ "$(cd "$outside/state" && find . | sort)" = "$listed" ]; then
  ok "nothing is written through the .vorn link"
else fail "written through .vorn: $(cd "$outside/state" && find . | sort)"; fi

# A memo reached through a link is not replayed: the run is a full one, which replaces the
# link with a memo of its own and leaves the linked file alone.
new_project
gen_run gen
gen_run gen
if [ -f "$project/.vorn/gen.memo" ]; then
  mv "$project/.vorn/gen.memo" "$work/linked.memo"
  ln -s "$work/linked.memo" "$project/.vorn/gen.memo"
  cp "$work/linked.memo" "$work/linked.memo.before"
  gen_run gen
  if [ "$status" = 0 ] && [ ! -L "$project/.vorn/gen.memo" ] && [ -f "$project/.vorn/gen.memo" ] &&
    cmp -s "$work/linked.memo" "$work/linked.memo.before"; then
    ok "a linked memo is passed over and replaced, its target left alone"
  else fail "the linked memo: status $status, $(ls -l "$project/.vorn/gen.memo")"; fi
else fail "no memo to link"; fi

fi

if [ "$part" = main ]; then
# --- help ------------------------------------------------------------------------------------
gen_run help gen
if grep -qx "Command: migrate" "$work/out" && grep -qF -- "--module-jobs" "$work/out" &&
  grep -qF -- "--refresh" "$work/out"; then ok "help gen"
else fail "help gen:"; cat "$work/out"; fi
fi

if [ "$failures" != 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "all passed"
