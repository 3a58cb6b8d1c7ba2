#!/usr/bin/env bash
# worker:orchestrator:recipe through the vorn binary as an execution container runs it: a real
# gateway over the fake Engine starts an operation, which prepares the run directory with its
# capability; the entry point then runs in a private mount namespace and a chroot that holds
# the fixed paths (/run/vorn/execution.json, /run/vorn/gateway.sock, /snapshot, /work) bound
# to the gateway's files. The script uploads and activates a version through the gateway;
# failures leave only their code in the phase file.
# usage: recipe_test.sh VORN FAKE_ENGINE
set -u
source "$(dirname "$0")/../../../cmd/vorn/testdata/e2e_lib.sh" "$1"
fake_engine=$2
source "$(dirname "$0")/gateway_lib.sh"
if [ "$(id -u)" != 0 ] || ! unshare --mount --propagation private true 2>/dev/null; then
  echo "SKIP: the recipe entry point test needs root for a private mount namespace"
  exit 77
fi
for tool in curl python3 chroot; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (tools/setup.sh installs it)"; exit 1; }
done

image="registry.example/shop/runtime:1.4@sha256:9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"
digest=$(printf 'd%.0s' $(seq 64))
token=$(printf 'g%.0s' $(seq 32))
snapshot="$work/snapshots/$digest"
mkdir -p "$work/state" "$work/secrets" "$snapshot/dist/css" "$snapshot/jobs"
chmod 0700 "$work/state" "$work/secrets"
printf 'execution-key-1\n' >"$work/secrets/s1"
chmod 0600 "$work/secrets/s1"

# The approved scripts of the snapshot.
printf '<h1>shop</h1>\n' >"$snapshot/dist/index.html"
printf 'body{}\n' >"$snapshot/dist/css/app.css"
printf 'remote:upload --from=dist\nremote:version:activate\n' >"$snapshot/deploy.vorn"
printf 'nosuch:cmd --token=$VORN_ENCRYPT_PASSWORD\n' >"$snapshot/fail.vorn"
printf 'flow:if --test=eq --left=a --right=a --then=true\n' >"$snapshot/jobs/nightly.vorn"
declare_job() {
  printf 'scheduler --definitions=<<EOF\nadd:job --name=nightly --script=jobs/nightly.vorn --every=%s\nEOF\n' "$1"
}
declare_job 24h >"$snapshot/schedule.vorn"
declare_job 12h >"$snapshot/schedule-differs.vorn"

cat >"$work/gateway.json" <<JSON
{"binding":{"project":"p","target":"t","stages":["prod"],"branches":["main"]},
 "policy":{"project":"p","target":"t","stages":["prod"],"images":["$image"],
   "network":"vorn-infra","snapshot_root":"$work/snapshots",
   "execution_root":"$work/exec","secret_root":"$work/secrets","gateway_socket":"$work/gw.sock",
   "version_root":"$work/versions","activation_validation":"validate",
   "scripts":["deploy.vorn","fail.vorn","schedule.vorn","schedule-differs.vorn"]},
 "journal":"$work/state/journal","listen":"$work/gw.sock","docker_socket":"$work/docker.sock",
 "token":"$token"}
JSON
chmod 0600 "$work/gateway.json"
printf '{"images":[{"name":"%s"}]}\n' "$image" >"$work/engine.json"

start_engine

check "the gateway starts" start_gateway

job='{"name":"nightly","script":"jobs/nightly.vorn","stage":"prod","every":"24h0m0s","missed":"skip","overlap":"skip","timeout":"30m0s"}'
release='{"id":"r1","stage":"prod","commit":"'$(printf 'a%.0s' $(seq 40))'","branch":"main","bundle":"'$digest'","manifest":{"scripts":{"deploy":"deploy.vorn"}},"images":{"runtime":"'$image'"},"secret_version":"s1","schedule":{"schema":1,"jobs":['$job']}}'
operation='{"id":"op1","release":"r1","kind":"deploy","status":"queued","created_at":"2026-12-01T00:00:00Z","started_at":"0001-01-01T00:00:00Z","finished_at":"0001-01-01T00:00:00Z","deadline":"0001-01-01T00:00:00Z"}'
started=$(curl -s --unix-socket "$work/gw.sock" -o "$work/body" -w '%{http_code}' \
  -H "Authorization: Bearer $token" -d "{\"operation\":$operation,\"release\":$release}" \
  http://gateway/v1/start)
check "the operation is started" test "$started" = 200
[ "$started" = 200 ] || cat "$work/body" "$work/gw.err"
run_dir="$work/exec/op1"
check "the gateway wrote the capability" test -f "$run_dir/execution.json"

# The validation action runs in a child container, which this build of the gateway does not
# start yet; its succeeded record stands for it, so that the activation is allowed.
mkdir -p "$run_dir/actions"
printf '{"fingerprint":"%s","kind":"action","action":"validate","status":"succeeded","result":{"success":true}}' \
  "$(printf 'f%.0s' $(seq 64))" >"$run_dir/actions/validation.json"
chmod 0700 "$run_dir/actions"
chmod 0600 "$run_dir/actions/validation.json"

# capability NAME PYTHON: a private copy of the gateway's capability changed by PYTHON (on c).
capability() {
  python3 - "$run_dir/execution.json" "$work/$1.json" "$2" <<'PY'
import json, os, sys
c = json.load(open(sys.argv[1]))
exec(sys.argv[3])
fd = os.open(sys.argv[2], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
os.write(fd, json.dumps(c).encode())
os.close(fd)
PY
}
# workdir NAME: a fresh copy of the run's work directory as the gateway prepared it.
workdir() {
  rm -rf "$work/wd-$1"
  cp -a "$run_dir/work" "$work/wd-$1"
  echo "$work/wd-$1"
}

# recipe CAPABILITY WORKDIR: the entry point in a chroot whose fixed paths are bound to the
# fixtures (the snapshot read-only); status in $status, output in $work/out and $work/err.
recipe() {
  status=0
  local root="$work/root"
  mkdir -p "$root"
  unshare --mount --propagation private bash -c '
    set -e
    root=$1 capability=$2 socket=$3 snapshot=$4 workdir=$5 build=$6 program=$7
    mount -t tmpfs tmpfs "$root"
    mkdir -p "$root/usr" "$root/etc" "$root/dev" "$root/proc" "$root/tmp" "$root/run/vorn" \
      "$root/snapshot" "$root/work" "$root/opt/build"
    for dir in usr etc dev; do mount --rbind "/$dir" "$root/$dir"; done
    ln -s usr/bin "$root/bin"; ln -s usr/lib "$root/lib"; ln -s usr/lib64 "$root/lib64"
    mount -t proc proc "$root/proc"
    touch "$root/run/vorn/execution.json" "$root/run/vorn/gateway.sock"
    mount --bind "$capability" "$root/run/vorn/execution.json"
    mount --bind "$socket" "$root/run/vorn/gateway.sock"
    mount --bind "$snapshot" "$root/snapshot"
    mount -o remount,bind,ro "$root/snapshot"
    mount --bind "$workdir" "$root/work"
    mount --bind "$build" "$root/opt/build"
    cd /
    exec chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/tmp \
      LD_LIBRARY_PATH=/opt/build/lib ASAN_OPTIONS="${ASAN_OPTIONS:-}" \
      "/opt/build/$program" worker:orchestrator:recipe
  ' _ "$root" "$1" "$work/gw.sock" "$snapshot" "$2" "$(dirname "$vorn")" "$(basename "$vorn")" \
    >"$work/out" 2>"$work/err" </dev/null || status=$?
}
phase() { cat "$1/.vorn-infra/execution-phase.json" 2>/dev/null; }
withheld="approved infrastructure recipe failed; output withheld"

# Failures first, while the work directory's copy is as the gateway prepared it.
capability fail 'c["script"] = "fail.vorn"'
wd=$(workdir fail)
recipe "$work/fail.json" "$wd"
check "an unknown command fails the entry point" test "$status" = 1
check "with the withheld message only" grep -qxF "$withheld" "$work/err"
check "the phase holds its code" test "$(phase "$wd")" = '{"code":"unknown_command","phase":"failed"}'
check "the script's error text is not shown" ! grep -qe 'nosuch\|execution-key' "$work/out" "$work/err"

capability unlisted 'c["script"] = "other.vorn"'
wd=$(workdir unlisted)
recipe "$work/unlisted.json" "$wd"
check "an unlisted script is an incomplete capability" grep -qF "incomplete execution capability" "$work/err"
check "no phase is written for it" test ! -e "$wd/.vorn-infra/execution-phase.json"
capability short 'c["key"] = "k" * 11'
wd=$(workdir short)
recipe "$work/short.json" "$wd"
check "an 11-character key is an incomplete capability" grep -qF "incomplete execution capability" "$work/err"
check "no phase is written for it either" test ! -e "$wd/.vorn-infra/execution-phase.json"

capability differs 'c["script"] = "schedule-differs.vorn"'
wd=$(workdir differs)
recipe "$work/differs.json" "$wd"
check "a differing scheduler declaration fails" grep -qxF "$withheld" "$work/err"
check "with the generic code" test "$(phase "$wd")" = '{"code":"recipe_failed","phase":"failed"}'
capability schedule 'c["script"] = "schedule.vorn"'
wd=$(workdir schedule)
recipe "$work/schedule.json" "$wd"
check "the approved scheduler declaration passes" test "$status" = 0
check "and is checked, not applied" test ! -e "$wd/.vorn/scheduler"

# The release's deploy script through the gateway's own capability.
recipe "$run_dir/execution.json" "$run_dir/work"
check "the deploy script succeeds" test "$status" = 0
[ "$status" = 0 ] || cat "$work/err"
check "and prints nothing" test ! -s "$work/out"
check "the phase is exactly recipe-loaded" \
  test "$(phase "$run_dir/work")" = '{"phase":"recipe-loaded"}'
check "the phase file is private" test "$(stat -c %a "$run_dir/work/.vorn-infra/execution-phase.json")" = 600
check "the upload is in the version" cmp -s "$work/versions/releases/op1/index.html" "$snapshot/dist/index.html"
check "with its nested file" cmp -s "$work/versions/releases/op1/css/app.css" "$snapshot/dist/css/app.css"
check "current is the run's release" test "$(readlink "$work/versions/current")" = releases/op1

kill -TERM "$gateway_pid"
wait "$gateway_pid"
check "the gateway stops with success" test $? = 0
echo quit >&"${ENGINE[1]}"
wait "$ENGINE_PID" 2>/dev/null
finish
