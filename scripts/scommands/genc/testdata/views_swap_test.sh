#!/usr/bin/env bash
# views_swap_test.sh VORN FIXTURE [RUNS]
# The files the view commands read, swapped for a link out of the project while the commands
# run: a helper exchanges a project file with a link to an outside file (renameat2 with
# RENAME_EXCHANGE, so the name always exists) as fast as it can, while `vorn --untrusted gen`
# runs RUNS times with the file as the --areas file of gen:views:load, RUNS times with it as
# the --script file, and `vorn view:validate` RUNS times with a view file swapped. No byte of
# the outside file may reach an output, a message or a generated file. RUNS is 300 unless
# given (or VORN_SWAP_RUNS); the runs that read the file and those refused are counted.
fixture=${2:?usage: views_swap_test.sh path/to/vorn fixture-dir [runs]}
. "$(dirname "$0")/../../../cmd/vorn/testdata/e2e_lib.sh" "$1"
runs=${3:-${VORN_SWAP_RUNS:-300}}
for name in $(compgen -e | grep '^VORN_'); do unset "$name"; done

fail() { echo "FAIL $1"; failures=$((failures + 1)); }
ok() { echo "ok   $1"; }

marker=OUTSIDE_SECRET_7f3a
outside=$work/outside
mkdir -p "$outside"
# Read as a declaration file, its first line would be named in the error.
printf '%s --name=x\narea:add --name=all --match=.\n' "$marker" >"$outside/secret.vorn"

# swap A B: exchanges the two names until killed; the helper's pid in $swapper.
swap() {
  python3 - "$1" "$2" <<'EOF' &
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
renameat2 = libc.renameat2
renameat2.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_uint]
AT_FDCWD, RENAME_EXCHANGE = -100, 2
a, b = (os.fsencode(p) for p in sys.argv[1:3])
while True:
    if renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) != 0:
        sys.exit("renameat2: " + os.strerror(ctypes.get_errno()))
EOF
  swapper=$!
}

# race NAME FILE ARGS...: swaps FILE (of the project) with a link to the outside file while
# `vorn ARGS` runs $runs times in the project; checks every output and the project's files.
race() {
  local name=$1 file=$project/$2 leaked=0 read=0 refused=0 status i
  shift 2
  ln -s "$outside/secret.vorn" "$file.swap"
  swap "$file" "$file.swap"
  for ((i = 0; i < runs; i++)); do
    status=0
    (cd "$project" && "$vorn" "$@") >"$work/out" 2>"$work/err" || status=$?
    if grep -qF "$marker" "$work/out" "$work/err"; then
      leaked=$((leaked + 1))
      [ "$leaked" = 1 ] && { echo "leak in run $i:"; head -5 "$work/err"; }
    fi
    if [ "$status" = 0 ]; then read=$((read + 1)); else refused=$((refused + 1)); fi
  done
  kill "$swapper"
  wait "$swapper" 2>/dev/null
  # Put back the project's file, whichever name holds it now.
  [ -L "$file" ] && mv "$file.swap" "$file.kept" && rm "$file" && mv "$file.kept" "$file"
  rm -f "$file.swap"
  if grep -rqF "$marker" "$project"; then leaked=$((leaked + 1)); echo "a generated file holds it:"; grep -rlF "$marker" "$project"; fi
  if [ "$leaked" = 0 ]; then ok "$name: nothing of the outside file in $runs runs ($read read the project's file, $refused refused the link)"
  else fail "$name: the outside file reached $leaked of $runs runs"; fi
}

project=$work/project
cp -R "$fixture" "$project"
mkdir -p "$project/herd/gen"
printf 'area:add --name=all --match=.\n' >"$project/herd/gen/areas.vorn"
echo "gen:views:load --out-root=web --select=view:use-all --areas=herd/gen/areas.vorn --body='gen:force --body=x --out=x.txt'" \
  >"$project/herd/gen.vorn"
(cd "$project" && "$vorn" --untrusted gen) >"$work/out" 2>"$work/err"
if [ $? = 0 ] && [ -f "$project/web/x.txt" ]; then ok "the areas recipe runs unswapped"
else fail "the areas recipe: $(cat "$work/err")"; fi
race "--areas swapped" herd/gen/areas.vorn --untrusted gen

printf 'gen:force --body=x --out=y.txt\n' >"$project/herd/gen/views_body.vorn"
echo "gen:views:load --out-root=web --select=view:use-all --script=herd/gen/views_body.vorn" \
  >"$project/herd/gen.vorn"
(cd "$project" && "$vorn" --untrusted gen) >"$work/out" 2>"$work/err"
if [ $? = 0 ] && [ -f "$project/web/y.txt" ]; then ok "the script recipe runs unswapped"
else fail "the script recipe: $(cat "$work/err")"; fi
race "--script swapped" herd/gen/views_body.vorn --untrusted gen

(cd "$project" && "$vorn" view:validate) >"$work/out" 2>"$work/err"
if [ $? = 0 ]; then ok "view:validate passes unswapped"
else fail "view:validate: $(cat "$work/err")"; fi
race "a view file swapped under view:validate" herd/views/badge.view.vorn view:validate

finish
