#!/usr/bin/env bash
# views_memo_test.sh VORN FIXTURE
# The run memo of a gen that loads views, over a copy of the foundation fixture with a shared
# definition file a view imports, a contract file the catalogue includes, a translation
# catalogue and the --areas and --script files of gen:views:load. The gen right after a run
# that wrote is replayed from the memo that run left; then each kind of file the views are
# made of is changed once after a remembered run, and the run must be a full one that gives
# exactly what a run without the memo gives.
fixture=${2:?usage: views_memo_test.sh path/to/vorn fixture-dir}
. "$(dirname "$0")/../../../cmd/vorn/testdata/e2e_lib.sh" "$1"
for name in $(compgen -e | grep '^VORN_'); do unset "$name"; done

fail() { echo "FAIL $1"; failures=$((failures + 1)); }
ok() { echo "ok   $1"; }

memo=.vorn/gen.memo
gen_run() {
  status=0
  (cd "$project" && "$vorn" "$@") >"$work/out" 2>"$work/err" || status=$?
}

# A fresh project in $project, generated once (a run that writes).
views_project() {
  project=$work/project
  rm -rf "$project"
  cp -R "$fixture" "$project"
  mkdir -p "$project/herd/shared" "$project/herd/services" "$project/herd/gen/templates"
  cat >"$project/herd/shared/conds.vorn" <<'EOF'
condition:define --name=C --parameters=<<P
parameter:add --name=P --kind=state --type=bool
P --body=<<B
equals --from=parameter.P --value=true
B
EOF
  cat >"$project/herd/views/panel.view.vorn" <<'EOF'
view:add --id=panel --format=portable-ui/1.0 --body=<<BODY
definitions:import --path=herd/shared/conds.vorn --as=A
context:use --destination=shop.orders
screen:add --id=main --body=<<SCREEN
text:set --role=title --key=core.action.save
SCREEN
BODY
EOF
  cat >"$project/herd/services/notes.vorn" <<'EOF'
service:define --name=notes --doc="Notes" --body=<<BODY
implementation:use --name=impl --go-package=example.com/shop/notes --go-name=Notes --web-module=./notes --web-name=notes --mock-module=./notes.mock --mock-name=notesMock
method:add --name=list --kind=read --output=short_text --doc="Notes"
BODY
EOF
  echo 'contracts:include --path=herd/services/notes.vorn' >>"$project/herd/views/portable.catalog.vorn"
  cat >"$project/herd/views/extra.translations.vorn" <<'EOF'
translations:define --languages=pl,en,de,zh --body=<<EOF2
message:add --key=shop.extra --body=<<EOF3
locale:add --language=en --text=Extra
locale:add --language=pl --text=Extra
locale:add --language=de --text=Extra
locale:add --language=zh --text=Extra
EOF3
EOF2
EOF
  echo 'area:add --name=all --match=.' >"$project/herd/gen/areas.vorn"
  printf '%s\n' 'gen:force --tmpl=views.tmpl --out=views.txt' \
    'gen:go:force --tmpl=methods.go.tmpl --out=methods/methods.go' >"$project/herd/gen/body.vorn"
  printf '{{ range .Views.Selected }}{{ .ID }} {{ end }}\n' >"$project/herd/gen/templates/views.tmpl"
  echo "gen:views:load --out-root=web --select=view:use-all --areas=herd/gen/areas.vorn --script=herd/gen/body.vorn" \
    >"$project/herd/gen.vorn"
  gen_run gen
  if [ "$status" != 0 ]; then fail "gen over the views project: status $status"; cat "$work/err"; fi
}

# What a run left: status, both streams and the files, with the project's path replaced.
outcome() {
  local dir=$1
  echo "status $status"
  sed "s#$dir#PROJECT#g" "$work/out"
  echo "--- stderr"
  sed "s#$dir#PROJECT#g" "$work/err"
  echo "--- files"
  (cd "$dir" && find web out -type f -exec sha256sum {} + 2>/dev/null | sort -k2)
  echo "--- record"
  cat "$dir/.vorn/modtimes.json" 2>/dev/null | sed 's/"[0-9T:.+-]*Z*"$//; s/"[0-9T:.+-]*Z*",$//'
}

# memo_case NAME WANT_REPLAY: runs gen on the project (holding a memo) and on a copy without
# it, compares what both left, and whether the project's run was replayed from the memo.
memo_case() {
  local name=$1 want_replay=$2 copy=$work/copy
  if [ ! -f "$project/$memo" ]; then fail "$name: no memo to start from"; return; fi
  rm -rf "$copy" "$work/memo.link"
  cp -a "$project" "$copy"
  rm -f "$copy/$memo"
  ln "$project/$memo" "$work/memo.link"
  gen_run gen
  local with; with=$(outcome "$project")
  local replayed=no
  [ "$project/$memo" -ef "$work/memo.link" ] && replayed=yes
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

views_project
if [ -f "$project/$memo" ]; then ok "a run that wrote leaves a memo"
else fail "no memo after a run that wrote"; fi
memo_case "the run right after a writing run is replayed" yes
memo_case "and the run after that" yes
rm -f "$project/$memo"
gen_run gen
memo_case "after a full run that wrote nothing" yes

# Each kind of file the views are made of, changed once after a remembered run.
for change in \
  "a view file|herd/views/orders.view.vorn" \
  "the portable catalogue|herd/views/portable.catalog.vorn" \
  "the runtime catalogue|herd/views/runtime.vorn" \
  "the foundation file|herd/views/foundation.vorn" \
  "a translation catalogue|herd/views/extra.translations.vorn" \
  "the --areas file|herd/gen/areas.vorn" \
  "the --script file|herd/gen/body.vorn" \
  "a definition import|herd/shared/conds.vorn" \
  "a contract include|herd/services/notes.vorn" \
  "the model|herd/_model.vorn" \
  "a template|herd/gen/templates/views.tmpl"; do
  views_project
  echo '# changed' >>"$project/${change#*|}"
  memo_case "${change%%|*} changed" no
done
views_project
printf 'view:add --id=extra --format=portable-ui/1.0 --body="screen:add --id=main --body=\\"text:set --role=title --key=core.action.save\\""\n' \
  >"$project/herd/views/extra.view.vorn"
memo_case "a view file added (the views directory listed)" no
views_project
rm "$project/herd/views/panel.view.vorn"
memo_case "a view file removed" no
views_project
printf 'broken\n' >"$project/herd/shared/conds.vorn"
memo_case "a definition import broken" no
if [ "$status" != 0 ]; then ok "the broken import fails the run"; else fail "the broken import passed"; fi
views_project
rm "$project/web/views.txt"
memo_case "an output removed" no

# What the memo's lookups rely on: a file's type, mode, size, modification and change times
# (to the nanosecond), device and inode, and directories that are the same directories with
# no link on the way. Changes that keep some of these.
# An edit in place of the same size, its modification time put back: only the change time moved.
same_size_edit() {
  python3 - "$1" <<'EOF2'
import os, sys
path = sys.argv[1]
st = os.stat(path)
with open(path, "r+b") as f:
    text = f.read()
    at = text.index(b"--id=main")
    f.seek(at + len("--id=mai"))
    f.write(b"r")
os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
EOF2
}
views_project
same_size_edit "$project/herd/views/orders.view.vorn"
memo_case "a view file edited in place, same size and time" no
views_project
cp -p "$project/herd/views/orders.view.vorn" "$project/herd/orders.copy"
rm "$project/herd/views/orders.view.vorn"
ln -s ../orders.copy "$project/herd/views/orders.view.vorn"
memo_case "a view file replaced by a link to its copy" no
views_project
cp -a "$project/herd/views" "$project/herd/views.copy"
rm -rf "$project/herd/views"
ln -s views.copy "$project/herd/views"
memo_case "the views directory replaced by a link to its copy" no
views_project
cp -a "$project/herd" "$project/herd.copy"
rm -rf "$project/herd"
ln -s herd.copy "$project/herd"
memo_case "the directory above the views replaced by a link to its copy" no
views_project
mv "$project/herd/views" "$project/herd/views.old"
cp -a "$project/herd/views.old" "$project/herd/views"
memo_case "the views directory replaced by its copy" no

finish
