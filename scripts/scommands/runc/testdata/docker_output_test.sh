#!/usr/bin/env bash
# run:docker's --stdout-file and its client's life through the vorn binary, with a fake docker
# first on PATH that writes as much output as it is told, looks at the output's directory
# while it runs, or waits to be killed; db:migration:generate's plan goes the same way.
#   docker_output_test.sh VORN
source "$(dirname "$0")/../../../cmd/vorn/testdata/e2e_lib.sh"
mkdir -p "$work/bin"
# The fake client. "image inspect" finds no image; "run" acts as $work/docker.mode says:
#   write N [STATUS]: records the modes of the output's temporary files and of res/ and
#     res/deep in $work/seen, writes N zero bytes, exits with STATUS (0 without one);
#   hold: writes its pid to $work/docker.pid and sleeps.
cat >"$work/bin/docker" <<'FAKE'
#!/bin/sh
root=$(dirname "$(dirname "$0")")
[ "$1" = image ] && exit 1
[ "$1" = run ] || exit 0
set -- $(cat "$root/docker.mode")
case $1 in
  write)
    { find . -name '.vorn-output-*' -printf 'temporary %m %P\n'
      for dir in res res/deep; do [ -d "$dir" ] && stat -c "dir %a %n" "$dir"; done
    } >"$root/seen"
    head -c "$2" /dev/zero
    exit "${3:-0}" ;;
  hold)
    echo $$ >"$root/docker.pid.new" && mv "$root/docker.pid.new" "$root/docker.pid"
    exec sleep 60 ;;
esac
FAKE
chmod +x "$work/bin/docker"
export PATH="$work/bin:$PATH"
held=
trap '[ -n "$held" ] && kill -9 "$held" 2>/dev/null; rm -rf "$work"' EXIT

# peak_kib NAME ARGS...: runs vorn with ARGS in $work and sets $peak to its peak resident
# memory in KiB and $status to its exit status.
peak_kib() {
  shift
  status=0
  (cd "$work" && /usr/bin/time -f %M -o "$work/rss" "$vorn" "$@") </dev/null >"$work/out" \
    2>"$work/err" || status=$?
  peak=$(tail -n 1 "$work/rss")
}
run_docker=(run:docker --image=img --interactive=false --body=x)
big=$((200 * 1024 * 1024))
# Memory that grows with the output shows as at least this much more than a small run needs.
bound_kib=$((48 * 1024))

echo "write 1000" >"$work/docker.mode"
peak_kib "a small output" "${run_docker[@]}" --stdout-file=res/deep/small.bin
check "a small output succeeds" test "$status" = 0
small_peak=$peak
check "it reaches the target" test "$(stat -c %s "$work/res/deep/small.bin")" = 1000
check "the target is private" test "$(stat -c %a "$work/res/deep/small.bin")" = 600
check "while the container ran, one private temporary file sat beside the target" \
  grep -qx 'temporary 600 res/deep/\.vorn-output-[0-9a-f]\{24\}' "$work/seen"
check "the directories made for the target are private" \
  test "$(grep '^dir' "$work/seen" | tr '\n' ' ')" = "dir 700 res dir 700 res/deep "
check "no temporary file is left" test -z "$(find "$work" -name '.vorn-output-*')"

echo "write $big" >"$work/docker.mode"
peak_kib "a large output" "${run_docker[@]}" --stdout-file=res/deep/big.bin
check "a large output succeeds" test "$status" = 0
check "all of it reaches the target" test "$(stat -c %s "$work/res/deep/big.bin")" = "$big"
echo "peak resident memory: $small_peak KiB for 1000 bytes, $peak KiB for $big bytes"
check "memory does not grow with the output" test $((peak - small_peak)) -lt "$bound_kib"

# A failing container leaves the old target as it was and no temporary file.
echo "write 5000 3" >"$work/docker.mode"
peak_kib "a failing container" "${run_docker[@]}" --stdout-file=res/deep/small.bin
check "the failure is the command's" test "$status" = 3
check "the target keeps its old content" test "$(stat -c %s "$work/res/deep/small.bin")" = 1000
check "nothing is left of the failed run" test -z "$(find "$work" -name '.vorn-output-*')"
echo "write 5000 3" >"$work/docker.mode"
peak_kib "a failing container with a new target" "${run_docker[@]}" --stdout-file=new/x.bin
check "writes no target" test ! -e "$work/new/x.bin"
check "and leaves no temporary file" test -z "$(find "$work" -name '.vorn-output-*')"
rm -rf "$work/res" "$work/new"

# db:migration:generate takes its plan through run:docker's output file: a huge plan is
# refused by its bound without being held.
echo "write $big" >"$work/docker.mode"
peak_kib "a huge plan" db:migration:generate --out-dir=db/migrations \
  --from-dsn=postgres://u:p@localhost/a --to-dsn=postgres://u:p@localhost/b
check "a huge plan fails" test "$status" = 1
check "on its bound" grep -qF "read generated schema plan: " "$work/err"
echo "db:migration:generate peak resident memory: $peak KiB for a plan of $big bytes"
check "the plan is not held in memory" test $((peak - small_peak)) -lt "$bound_kib"
check "no work directory is left" test -z "$(find "$work" -name '.vorn-migration*')"

# A vorn killed outright takes its docker client with it.
echo hold >"$work/docker.mode"
"$vorn" "${run_docker[@]}" </dev/null >/dev/null 2>&1 &
killed=$!
for _ in $(seq 100); do [ -f "$work/docker.pid" ] && break; sleep 0.1; done
held=$(cat "$work/docker.pid" 2>/dev/null)
check "the client started" test -n "$held"
kill -9 "$killed"
wait "$killed" 2>/dev/null
# Gone, or dead and waiting to be reaped by whoever adopted it.
client_gone() {
  [ ! -e "/proc/$held" ] || [ "$(sed 's/.*) //' "/proc/$held/stat" | cut -c1)" = Z ]
}
for _ in $(seq 50); do client_gone && break; sleep 0.1; done
check "the client ended with vorn" client_gone
finish
