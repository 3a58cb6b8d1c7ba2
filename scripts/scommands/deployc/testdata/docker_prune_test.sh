#!/usr/bin/env bash
# remote:docker:prune through the vorn binary: the exact argument vectors with a recording ssh
# first on PATH, the real ssh refused at port 1 and retried (about 17 s), bad input that runs
# no program, and the fake deployment host (a real sshd on 127.0.0.1) reached over one shared
# connection that the closer ends.
# usage: docker_prune_test.sh VORN FAKE_TOOL
set -u
source "$(dirname "$0")/../../../cmd/vorn/testdata/e2e_lib.sh" "$1"
fake_tool=$2
fakehost=$(cd "$(dirname "$0")/fakehost" && pwd)
for tool in /usr/sbin/sshd ssh scp ssh-keygen python3; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (tools/setup.sh installs it)"; exit 1; }
done

project=$work/project
mkdir -p "$project" "$work/rec" "$work/t"
export TMPDIR=$work/t
# The recording ssh: each call's arguments on one line, joined by spaces.
cat >"$work/rec/ssh" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$*" >>"$work/ssh.log"
SCRIPT
chmod 755 "$work/rec/ssh"
path=$PATH

# run NAME WANT_STATUS -- ARGS: runs vorn in the project, keeping out, err and status.
run() {
  local name=$1 want=$2
  shift 3
  status=0
  (cd "$project" && "$vorn" "$@") >"$work/out" 2>"$work/err" </dev/null || status=$?
  if [ "$status" != "$want" ]; then
    echo "FAIL $name: exit status $status, want $want"; cat "$work/out" "$work/err"
    failures=$((failures + 1)); return 1
  fi
}
control_dirs_left() { ls -d "$TMPDIR"/vorn-ssh-* 2>/dev/null | wc -l; }

notice_apply="Pruning the deployment host's Docker daemon: dangling images and unused build cache older than 24h; keep 2 GB of build cache. Containers, volumes and worker state are preserved."
notice_inspect="Inspection only. Use --apply to prune old dangling images and unused build cache; this affects the shared Docker daemon on the deployment host."

# ---- a recording ssh: the notice, six steps and their exact argument vectors ------------------
export PATH=$work/rec:$path VORN_DEPLOY_SSH_DEST=deploy@host.test
rm -f "$work/ssh.log"
if run "apply" 0 -- remote:docker:prune --apply; then
  want_out="$notice_apply
Show deployment host disk usage...
Show Docker disk usage...
Prune old dangling Docker images...
Prune old unused Docker build cache...
Show deployment host disk usage...
Show Docker disk usage..."
  [ "$(cat "$work/out")" = "$want_out" ] && echo "ok   apply output" ||
    { echo "FAIL apply output:"; cat "$work/out"; failures=$((failures + 1)); }
  prefix="-o ControlMaster=auto -o ControlPath=$TMPDIR/vorn-ssh-[0-9a-f]{16}/%C -o ControlPersist=60 -o ConnectTimeout=20 -o ServerAliveInterval=15 -- deploy@host.test"
  want_words=("df -h /" "docker system df" "docker image prune --force --filter until=24h"
    "docker builder prune --all --force --filter until=24h --keep-storage 2GB" "df -h /" "docker system df")
  mapfile -t lines <"$work/ssh.log"
  ok=true
  [ "${#lines[@]}" = 6 ] || ok=false
  for i in 0 1 2 3 4 5; do
    [[ "${lines[$i]-}" =~ ^$prefix\ (.*)$ ]] && [ "${BASH_REMATCH[1]}" = "${want_words[$i]}" ] || ok=false
  done
  # One control directory for the whole run.
  [ "$(sed -E 's|.*ControlPath=([^ ]*)/%C.*|\1|' "$work/ssh.log" | sort -u | wc -l)" = 1 ] || ok=false
  check "apply argument vectors, no -O exit" $ok
  [ "$ok" = true ] || cat "$work/ssh.log"
  check "apply leaves no control directory" [ "$(control_dirs_left)" = 0 ]
fi

rm -f "$work/ssh.log"
if run "inspection" 0 -- remote:docker:prune; then
  check "inspection output" [ "$(cat "$work/out")" = "$notice_inspect
Show deployment host disk usage...
Show Docker disk usage..." ]
  check "inspection runs two commands" [ "$(wc -l <"$work/ssh.log")" = 2 ]
fi

# ---- bad input: refused before any program runs ---------------------------------------------
rm -f "$work/ssh.log"
for hours in 0 -1 8761; do
  expect_exact "--keep-hours $hours" 1 "--keep-hours must be between 1 and 8760" -- \
    remote:docker:prune --keep-hours "$hours"
done
expect_exact "--apply now" 1 "remote:docker:prune accepts no positional arguments" -- \
  remote:docker:prune --apply now
status=0
(cd "$project" && env 'VORN_KEEP-HOURS=abc' "$vorn" remote:docker:prune) >"$work/out" 2>"$work/err" || status=$?
ok=false
[ "$status" != 0 ] && [ "$(cat "$work/err")" = 'command panic: strconv.Atoi: parsing "abc": invalid syntax' ] && ok=true
check "VORN_KEEP-HOURS=abc" $ok
dest_message="VORN_DEPLOY_SSH_DEST is required and must be an SSH host or user@host"
VORN_DEPLOY_SSH_DEST= expect_exact "empty destination" 1 "$dest_message" -- remote:docker:prune
unset VORN_DEPLOY_SSH_DEST
expect_exact "missing destination" 1 "$dest_message" -- remote:docker:prune
export VORN_DEPLOY_SSH_DEST=deploy@host.test
VORN_DEPLOY_SSH_DEST='-oProxyCommand=x' expect_exact "option as destination" 1 "$dest_message" -- remote:docker:prune
VORN_DEPLOY_SSH_PORT=0 expect_exact "port 0" 1 "VORN_DEPLOY_SSH_PORT must be between 1 and 65535" -- \
  remote:docker:prune
check "bad input ran no program" [ ! -e "$work/ssh.log" ]
check "bad input leaves no control directory" [ "$(control_dirs_left)" = 0 ]
run "keep-hours 1" 0 -- remote:docker:prune --keep-hours 1 && echo "ok   keep-hours 1"
run "keep-hours 8760" 0 -- remote:docker:prune --apply --keep-hours 8760 &&
  check "until=8760h" grep -q -- "--filter until=8760h" "$work/ssh.log"

# ---- the real ssh, refused at port 1: three retries, then ssh's own status ------------------
export PATH=$path VORN_DEPLOY_SSH_DEST=127.0.0.1 VORN_DEPLOY_SSH_PORT=1
start=$(date +%s)
if run "refused" 255 -- remote:docker:prune; then
  took=$(($(date +%s) - start))
  check "refused output" [ "$(cat "$work/out")" = "$notice_inspect
Show deployment host disk usage..." ]
  check "ssh's own refusal" grep -q "^ssh: connect to host 127.0.0.1 port 1: Connection refused" "$work/err"
  want_notices="ssh could not connect; retrying in 2s (retry 1 of 3)...
ssh could not connect; retrying in 5s (retry 2 of 3)...
ssh could not connect; retrying in 10s (retry 3 of 3)..."
  check "three notices" [ "$(grep 'could not connect' "$work/err")" = "$want_notices" ]
  check "the last line" [ "$(tail -n 1 "$work/err")" = "show deployment host disk usage: ssh failed: exit status 255" ]
  ok=false
  [ "$took" -ge 16 ] && [ "$took" -le 40 ] && ok=true
  check "about 17 s ($took s)" $ok
  check "refused leaves no control directory" [ "$(control_dirs_left)" = 0 ]
fi
unset VORN_DEPLOY_SSH_PORT

# ---- the fake deployment host: six commands, one login, ended by the closer -----------------
host=$work/host
trap 'bash "$fakehost/host.sh" stop "$host" >/dev/null 2>&1; rm -rf "$work"' EXIT
if ! bash "$fakehost/host.sh" start "$host" "$fake_tool" >"$work/host.log" 2>&1; then
  echo "FAIL: the fake host did not start:"; cat "$work/host.log"; exit 1
fi
export PATH=$host/client:$path VORN_DEPLOY_SSH_DEST=127.0.0.1 VORN_DEPLOY_SSH_PORT=$(cat "$host/ssh/port")
if run "fake host" 0 -- remote:docker:prune --apply; then
  check "fake host: the prunes ran" grep -qx '\[until=24h\]' "$host/docker.log"
  check "fake host: six docker and df commands" [ "$(grep -c '^pwd ' "$host/docker.log")" = 4 ]
  check "fake host: df output" grep -q "Filesystem" "$work/out"
  check "fake host: one login" [ "$(grep -c 'Accepted publickey' "$host/ssh/sshd.log")" = 1 ]
  ended=false
  for ((i = 0; i < 100; i++)); do
    if grep -q 'Disconnected from user' "$host/ssh/sshd.log"; then ended=true; break; fi
    sleep 0.05
  done
  check "fake host: the closer ended the master" $ended
  check "fake host leaves no control directory" [ "$(control_dirs_left)" = 0 ]
fi
finish
