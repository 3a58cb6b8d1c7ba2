#!/usr/bin/env bash
# The local run commands through the vorn binary, with the fake docker and ssh (FAKE_TOOL,
# testing/fake_tool.sh) first on PATH; they log to $work/<name>.log.
#   run_commands_test.sh VORN FAKE_TOOL
set -euo pipefail
vorn="$1"
fake_tool="$2"
work="$(mktemp -d)"
holder=
cleanup() {
  if [ -n "$holder" ]; then kill "$holder" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/../../../cmd/vorn/testdata/lock_lib.sh"
mkdir -p "$work/bin"
for tool in docker ssh; do
  cp "$fake_tool" "$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
export PATH="$work/bin:$PATH"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# A fresh, empty project directory as the working directory.
project() {
  rm -rf "$work/p" "$work"/*.log "$work"/*.status "$work"/*.answers "$work"/*.lines "$work"/*.env
  mkdir -p "$work/p"
  cd "$work/p"
}
log() { cat "$work/$1.log" 2>/dev/null || true; }
# Runs vorn with the words, keeping its status, standard output and standard error.
run() {
  set +e
  "$vorn" "$@" >"$work/out" 2>"$work/err"
  status=$?
  set -e
}
expect_status() {
  [ "$status" = "$1" ] || fail "$2: exit status $status, want $1 (stderr: $(cat "$work/err"))"
}
expect_log() {
  [ "$(log "$1")" = "$2" ] || fail "$3: $1 got:
$(log "$1")
want:
$2"
}

# docker:logs: the canonical lookback, the exit status and the command line in the error.
project
echo 3 >"$work/docker.status"
run docker:logs --container=web --since=90m
expect_status 3 "docker:logs with docker exiting 3"
expect_log docker "[logs]
[--timestamps]
[--tail]
[200]
[--since]
[1h30m0s]
[--]
[web]
pwd $work/p" "docker:logs arguments"
case "$(head -c 200 "$work/err")" in
  "command docker logs --timestamps --tail 200 --since 1h30m0s -- web failed: "*) ;;
  *) fail "docker:logs stderr: $(cat "$work/err")" ;;
esac

project
run docker:logs --container=web --context=ctx1 --tail=5
expect_status 0 "docker:logs --context"
[ "$(log docker | head -n 2)" = "[--context]
[ctx1]" ] || fail "--context comes first: $(log docker)"

# Over ssh: the fixed options, every word quoted, the line run by the remote shell.
project
run docker:logs --container=web --ssh=deploy@host
expect_status 0 "docker:logs --ssh"
expect_log ssh "[-o]
[BatchMode=yes]
[-o]
[StrictHostKeyChecking=yes]
[-o]
[ConnectTimeout=20]
[-T]
[--]
[deploy@host]
['docker' 'logs' '--timestamps' '--tail' '200' '--since' '30m0s' '--' 'web']
pwd $work/p" "ssh arguments"
grep -qx '\[30m0s\]' "$work/docker.log" || fail "the remote docker did not run: $(log docker)"

project
run docker:exec --ssh=deploy@host --context=remote --container=web --command=echo -- "it's \$HOME" '"q"'
expect_status 0 "docker:exec over ssh"
expect_log docker "[--context]
[remote]
[exec]
[--]
[web]
[echo]
[it's \$HOME]
[\"q\"]
pwd $work/p" "quoted words over ssh"

# docker:inspect and docker:exec.
project
run docker:inspect --container=web
expect_status 0 "docker:inspect"
format='{"id":{{json .Id}},"state":{{json .State}},"image":{{json .Config.Image}},"user":{{json .Config.User}},"workingDir":{{json .Config.WorkingDir}},"labels":{{json .Config.Labels}},"hostConfig":{{json .HostConfig}},"apparmor":{{json .AppArmorProfile}},"mounts":{{json .Mounts}}}'
expect_log docker "[inspect]
[--format]
[$format]
[--]
[web]
pwd $work/p" "docker:inspect arguments"

project
run docker:exec --container=web --command=ls -- -la
expect_status 0 "docker:exec"
expect_log docker "[exec]
[--]
[web]
[ls]
[-la]
pwd $work/p" "docker:exec arguments"

# docker:drop-fs-cache: another engine is skipped, Docker Desktop gets the one container.
project
echo "0 Debian GNU/Linux 12 (bookworm)" >"$work/docker.answers"
run docker:drop-fs-cache
expect_status 0 "docker:drop-fs-cache on Debian"
[ "$(cat "$work/out")" = 'docker:drop-fs-cache: skipped, "Debian GNU/Linux 12 (bookworm)" is not Docker Desktop' ] ||
  fail "skip line: $(cat "$work/out")"
expect_log docker "[info]
[--format]
[{{.OperatingSystem}}]
pwd $work/p" "only docker info ran"

project
printf '%s\n' "0 Docker Desktop" "4" >"$work/docker.answers"
run docker:drop-fs-cache
expect_status 4 "docker:drop-fs-cache on Docker Desktop"
log docker | tail -n +5 | head -n 7 | tr '\n' ' ' | grep -q '^\[run\] \[--rm\] \[--privileged\] \[--network=none\] \[--read-only\] \[--pull=missing\] \[alpine@sha256:[0-9a-f]\{64\}\] $' ||
  fail "drop-fs-cache container: $(log docker)"
[ "$(grep -c '^\[run\]$' "$work/docker.log")" = 1 ] || fail "one container run: $(log docker)"

# Bad input never reaches docker.
project
while IFS='|' read -r words message; do
  # shellcheck disable=SC2086
  run $words
  [ "$status" != 0 ] || fail "$words succeeded"
  grep -qF -- "$message" "$work/err" || fail "$words: $(cat "$work/err"), want $message"
done <<'CASES'
--untrusted docker:logs --container=web|command "docker:logs" is not allowed in untrusted mode
--untrusted docker:inspect --container=web|command "docker:inspect" is not allowed in untrusted mode
--untrusted docker:exec --container=web --command=ls|command "docker:exec" is not allowed in untrusted mode
--untrusted docker:drop-fs-cache|command "docker:drop-fs-cache" is not allowed in untrusted mode
docker:logs --container=web --tail=0|--tail must be between 1 and 10000
docker:logs --container=web --tail=10001|--tail must be between 1 and 10000
docker:logs --container=web --since=0s|--since must be a positive duration no greater than 168h
docker:logs --container=web --since=169h|--since must be a positive duration no greater than 168h
docker:logs --container=web --since=7d|--since must be a positive duration no greater than 168h
docker:logs --container=web --since=-5m|--since must be a positive duration no greater than 168h
docker:logs --container=web --docker-path=/bin/docker|--docker-path must select a standard Docker executable
docker:logs --container=web --docker-path=docker.exe|--docker-path must select a standard Docker executable
docker:logs --container=a/b|--container must be an exact container name or ID
docker:logs --container=web --ssh=deploy@host:22|--ssh must be user@host
docker:logs --container=web --ssh=a@b@c|--ssh must be user@host
docker:logs --container=web extra|unexpected positional arguments
docker:exec --container=web|--command is required
docker:exec --container=web --command=-x|--command is required
docker:drop-fs-cache now|docker:drop-fs-cache takes no arguments
run:parallel|at least one parallel task is required
run:parallel x|invalid parallel task argument "x"
run:parallel --web=x|parallel tasks must use --task:name=body format
run:parallel --task:=x|parallel tasks must use --task:name=body format
run:parallel --task:a|parallel task "--task:a" must use --name=body format
run:parallel --task:a=|parallel task "a" body cannot be empty
run:parallel --task:a=x --task:a=y|parallel task "a" defined more than once
run:parallel --task:a=x --cancel-on-complete=a --cancel-on-complete=a|cancel-on-complete can only be specified once
run:parallel --task:a=x --cancel-on-complete=|cancel-on-complete requires a task name
run:parallel --task:a=x --cancel-on-complete=b|cancel-on-complete task "b" is not defined
run:script|--path is required
env:load --format=JSON|format must be dotenv or json
env:load --format=json|json format requires a path
env:load extra|env:load does not accept positional arguments
CASES
name129=$(printf 'a%.0s' $(seq 129))
run docker:logs --container="$name129"
grep -qF -- "--container must be an exact container name or ID" "$work/err" || fail "129 characters: $(cat "$work/err")"
[ -z "$(log docker)" ] || fail "bad input reached docker: $(log docker)"

# run:parallel: the first failure cancels a task that waits on a busy lock.
project
# The lock's holder is one process (sh becomes sleep), so killing it frees the lock.
sh -c 'exec 9>.busy && flock 9 && exec sleep 60' &
holder=$!
wait_for_lock .busy || fail "the holder never took the lock"
start=$(date +%s)
run run:parallel --task:a=nosuch '--task:b=run:lock --path=.busy --timeout=1m --body=x'
expect_status 1 "run:parallel with a failing task"
[ $(($(date +%s) - start)) -lt 20 ] || fail "the waiting task was not cancelled"
[ "$(head -n 1 "$work/err")" = "a: Unknown command: nosuch" ] || fail "joined error: $(cat "$work/err")"
grep -q '^b: ' "$work/err" || fail "the cancelled task's line: $(cat "$work/err")"

: >empty.vorn
run run:parallel '--task:a=run:script --path=empty.vorn' '--task:b=run:lock --path=.busy --timeout=1m --body=x' --cancel-on-complete=a
expect_status 0 "run:parallel --cancel-on-complete"
kill "$holder" 2>/dev/null || true
holder=

cat >p.vorn <<'SCRIPT'
run:parallel --task:a='docker:exec --container=web --command=echo -- {{args}}'
SCRIPT
run run:script --path=p.vorn -- named
expect_status 0 "run:parallel with {{args}}"
grep -qx '\[named\]' "$work/docker.log" || fail "{{args}} in a task body: $(log docker)"

# run:script: module-relative paths, the project root, another working directory.
project
mkdir -p .vorn/modules/shop/scripts sub
cat >.vorn/modules/shop/scripts/seed.vorn <<'SCRIPT'
run:script --path=other.vorn
run:script --path=@/other.vorn
SCRIPT
echo 'docker:exec --container=web --command=echo -- shop-other' >.vorn/modules/shop/other.vorn
echo 'docker:exec --container=web --command=echo -- project-other' >other.vorn
run run:script --path=.vorn/modules/shop/scripts/seed.vorn
expect_status 0 "run:script of a module script"
[ "$(grep -e '-other\]$' "$work/docker.log" | tr '\n' ' ')" = "[shop-other] [project-other] " ] ||
  fail "module script paths: $(log docker)"

echo '{"values":{"X":"y"}}' >x.json
cat >sub/a.vorn <<'SCRIPT'
docker:exec --container=web --command=echo -- sub-a
env:load --format=json --path=../x.json
SCRIPT
run run:script --cwd=sub --path=a.vorn
expect_status 1 "run:script --cwd reading outside"
grep -qx '\[sub-a\]' "$work/docker.log" || fail "--cwd=sub ran: $(log docker)"
grep -q "JSON environment file unavailable" "$work/err" || fail "../x.json read from sub: $(cat "$work/err")"
: >file.txt
run run:script --cwd=file.txt --path=a.vorn
grep -qF "working directory \"$work/p/file.txt\" is not a directory" "$work/err" || fail "--cwd file: $(cat "$work/err")"
run run:script --cwd=.. --path=a.vorn
grep -qF 'working directory: path ".." must be within the current working directory' "$work/err" ||
  fail "--cwd=..: $(cat "$work/err")"
run run:script '--path=@Bad name/x'
grep -qF 'invalid module reference "@Bad name/x"' "$work/err" || fail "bad module reference: $(cat "$work/err")"

# env:load: seen on the next line of a run:scope body; set variables keep their values.
project
echo '{"values":{"VORN_T_FOO":"bar"},"n":1}' >e.json
# env:load: seen on the next line of a run:scope body; set variables keep their values.
project
echo '{"values":{"VORN_T_FOO":"bar"},"n":1}' >e.json
cat >s.vorn <<'SCRIPT'
run:scope --body=<<EOF
env:load --format=json --path=e.json
docker:exec --container=web --command=echo -- [{{env.VORN_T_FOO}}]
EOF
SCRIPT
run run:script --path=s.vorn
expect_status 0 "env:load json"
grep -qx '\[\[bar\]\]' "$work/docker.log" || fail "env:load json: $(log docker)"
grep -qx 'VORN_T_FOO=bar' "$work/docker.env" || fail "the loaded variable in the environment of docker"
rm "$work/docker.log"
VORN_T_FOO=keep run run:script --path=s.vorn
grep -qx '\[\[keep\]\]' "$work/docker.log" || fail "a set variable was replaced: $(log docker)"
rm "$work/docker.log"
VORN_T_FOO= run run:script --path=s.vorn
grep -qx '\[\[\]\]' "$work/docker.log" || fail "an empty variable was replaced: $(log docker)"

cat >d.vorn <<'SCRIPT'
env:load
docker:exec --container=web --command=echo -- {{env.VORN_T_A}}-{{env.VORN_T_B}}
SCRIPT
printf 'VORN_T_A=dev\n' >.env
printf 'VORN_T_A=private\nVORN_T_B=private\n' >.private.env
run run:script --path=d.vorn
expect_status 0 "env:load of the dot files"
grep -qx '\[dev-private\]' "$work/docker.log" || fail "dot files: $(log docker)"
mkdir env
printf 'VORN_T_A=envdir\n' >env/dev.env
printf 'VORN_T_B=envprivate\n' >env/private.env
rm "$work/docker.log"
run run:script --path=d.vorn
grep -qx '\[envdir-envprivate\]' "$work/docker.log" || fail "env directory: $(log docker)"
run env:load --format=json --path=../outside.json
grep -q "JSON environment file unavailable" "$work/err" || fail "outside path: $(cat "$work/err")"
# watch:changes: onchange, then the server; a change of content restarts the server after
# its container is stopped and removed; a touch does nothing; SIGINT ends it and the container
# is removed.
project
mkdir src
echo one >src/a.txt
echo 'built {{.n}}' >t.tmpl
echo 60 >"$work/docker.sleep"
"$vorn" watch:changes --watch:src=src \
  '--onchange:build=file:render --template=t.tmpl --var=n=1 --out=o.txt' \
  '--run:server=run:docker --image=img --interactive=false --body=serve' >"$work/watch.out" 2>"$work/watch.err" &
watcher=$!
# Waits (up to 60 s) until the watcher has printed LINE COUNT times.
wait_lines() {
  for _ in $(seq 600); do
    [ "$(grep -cxF "$1" "$work/watch.out" || true)" -ge "$2" ] && return 0
    kill -0 "$watcher" 2>/dev/null || fail "watch:changes ended: $(cat "$work/watch.err")"
    sleep 0.1
  done
  fail "no $2 lines \"$1\": $(cat "$work/watch.out") $(cat "$work/watch.err")"
}
wait_lines "run:server starting" 1
[ "$(head -n 3 "$work/watch.out")" = "onchange:build starting
onchange:build finished
run:server starting" ] || fail "watch:changes first cycle: $(cat "$work/watch.out")"
[ "$(cat o.txt)" = "built 1" ] || fail "the onchange block rendered: $(cat o.txt)"
echo two >src/a.txt
wait_lines "run:server starting" 2
grep -qx '\[stop\]' "$work/docker.log" || fail "the restart stopped no container: $(log docker)"
[ "$(grep -A 2 -x '\[stop\]' "$work/docker.log" | head -n 3 | tr '\n' ' ')" = "[stop] [--time] [20] " ] ||
  fail "stop --time 20: $(log docker)"
grep -qx '\[rm\]' "$work/docker.log" || fail "the restart removed no container: $(log docker)"
[ "$(grep -cx 'onchange:build starting' "$work/watch.out")" = 2 ] || fail "onchange ran again: $(cat "$work/watch.out")"
touch src/a.txt
sleep 3
[ "$(grep -cx 'run:server starting' "$work/watch.out")" = 2 ] || fail "a touch restarted: $(cat "$work/watch.out")"
removals=$(grep -cx '\[rm\]' "$work/docker.log")
kill -INT "$watcher"
status=0
wait "$watcher" || status=$?
[ "$status" = 1 ] || fail "watch:changes after SIGINT: exit status $status: $(cat "$work/watch.err")"
grep -qF "context canceled" "$work/watch.err" || fail "the cancellation error: $(cat "$work/watch.err")"
[ "$(grep -cx '\[rm\]' "$work/docker.log")" -gt "$removals" ] || fail "the container was not removed at the end: $(log docker)"
rm -f "$work/docker.sleep"

# watch:changes refuses bad arguments before anything runs.
project
run watch:changes --watch:src=src --on-error=WAIT --run:s=x
expect_status 1 "watch:changes --on-error=WAIT"
[ "$(cat "$work/err")" = "--on-error must be wait or exit" ] || fail "on-error: $(cat "$work/err")"
run watch:changes --watch:src=src
[ "$(cat "$work/err")" = "at least one --run:<name>=body argument is required" ] || fail "no run: $(cat "$work/err")"
run watch:changes --watch:src=src '--run:s=x' '--run:s=y'
[ "$(cat "$work/err")" = 'run "s" defined more than once' ] || fail "repeated run: $(cat "$work/err")"
run watch:changes src
[ "$(cat "$work/err")" = 'invalid watch argument "src"' ] || fail "a word: $(cat "$work/err")"
run watch:changes --watch:out=.. --run:s=x
expect_status 1 "watch:changes of a path outside"
grep -qF 'watch:out resolve path: ' "$work/err" || fail "outside watch: $(cat "$work/err")"
echo "run commands: ok"
