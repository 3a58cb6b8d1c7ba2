#!/usr/bin/env bash
# remote:project:script through the vorn binary against the fake deployment host (a real sshd
# on 127.0.0.1 whose docker answers "compose run" with a fixture text): a git project with the
# declared script seed and the stage prod, whose runtime values and credentials only its
# archive s.vornenc holds. The script's output is shown with every runtime value redacted, the
# host is cleaned up and the private result file says whether a container may still run; bad
# input fails before the script runs, with the result file still written.
# usage: project_script_test.sh VORN FAKE_TOOL
set -u
source "$(dirname "$0")/../../../cmd/vorn/testdata/e2e_lib.sh" "$1"
fake_tool=$2
fakehost=$(cd "$(dirname "$0")/fakehost" && pwd)
for tool in /usr/sbin/sshd ssh scp ssh-keygen git tar; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (tools/setup.sh installs it)"; exit 1; }
done

host=$work/host
trap 'bash "$fakehost/host.sh" stop "$host" >/dev/null 2>&1; rm -rf "$work"' EXIT
if ! bash "$fakehost/host.sh" start "$host" "$fake_tool" >"$work/host.log" 2>&1; then
  echo "FAIL: the fake host did not start:"; cat "$work/host.log"; exit 1
fi
mkdir -p "$work/t"
export TMPDIR=$work/t PATH=$host/client:$PATH VORN_ENCRYPT_PASSWORD='correct horse battery'

run=0123abcd-0000-4000-8000-00000000abcd
stopped='{"run_id":"0123abcd-0000-4000-8000-00000000abcd","state":"stopped"}'
site=$host/home/deploy/shop.example.com
run_dir=$site/.project-scripts/$run
git_in() { git -C "$project" -c user.name=t -c user.email=t@example.com -c commit.gpgsign=false "$@"; }

project=$work/project
mkdir -p "$project/herd" "$project/scripts" "$project/env"
cat >"$project/herd/project.json" <<'JSON'
{"ci": {"scripts": [{"id": "seed", "label": "Seed", "path": "scripts/seed.vorn",
  "arguments": [{"name": "name", "label": "Name", "type": "string"}]}]}}
JSON
cat >"$project/herd/deploy.json" <<'JSON'
{"stages": {"prod": {"secret_archive": "s.vornenc", "scope": "shop.example.com",
  "env_file": "env/prod.env"}}}
JSON
printf 'echo committed\n' >"$project/scripts/seed.vorn"
printf 'VORN_DB_PASSWORD=top-secret-value\n' >"$project/env/prod.env"
printf 'VORN_DEPLOY_SSH_DEST=127.0.0.1\nVORN_DEPLOY_SSH_PORT=%s\n' "$(cat "$host/ssh/port")" \
  >"$project/env/deploy.local.env"
(cd "$project" && "$vorn" encrypt --files env/prod.env,env/deploy.local.env --out s.vornenc) \
  >"$work/encrypt.log" 2>&1 || { echo "FAIL: encrypt"; cat "$work/encrypt.log"; exit 1; }
rm "$project/env/prod.env" "$project/env/deploy.local.env"
git_in init -q && git_in add -A && git_in commit -q -m initial

mkdir -p "$site"
printf 'VORN_APP_SECRET=another-secret-1\n' >"$site/.env"
printf 'db=top-secret-value\nboth=top-secret-valueanother-secret-1 done\n' >"$host/docker.run-output"

# run NAME ARGS...: the command in the project, its status in $status, its streams in
# $work/stdout and $work/stderr.
run_script() {
  status=0
  (cd "$project" && "$vorn" remote:project:script "$@") >"$work/stdout" 2>"$work/stderr" \
    </dev/null || status=$?
}
stderr_ends() { [ "$(tail -n 1 "$work/stderr")" = "$1" ]; }
secrets_left() { [ -z "$(ls -A "$project/.tmp/deploy" 2>/dev/null)" ]; }
local_left() { [ -z "$(ls -A "$TMPDIR")" ]; }
request="--id seed --run $run --stage prod --stage-archive s.vornenc"

# ---- a script that prints both secrets and exits 3 ---------------------------------------------
echo 3 >"$host/docker.run-status"
run_script $request --result-file r.json --arguments-json '{"name":"a b;'"'"'$x"}'
check "exit status 3" [ "$status" = 3 ]
check "the script's failure" stderr_ends "ssh failed: exit status 3"
check "the output, redacted" [ "$(cat "$work/stdout")" = "project script execution starting
project script cleanup confirmed
db=[REDACTED]
both=[REDACTED] done" ]
check "the result file" [ "$(cat "$project/r.json")" = "$stopped" ]
check "the result file has no final line feed" [ "$(tail -c 1 "$project/r.json")" = "}" ]
check "the result file is private" [ "$(stat -c %a "$project/r.json")" = 600 ]
check "the path, \"--\" and the argument reached the container as single words" \
  [ "$(grep -xF -A2 '[--path=scripts/seed.vorn]' "$host/docker.log")" = "[--path=scripts/seed.vorn]
[--]
[--name=a b;'\$x]" ]
check "no run directory remains on the host" [ ! -e "$run_dir" ]
check "the stage secrets are gone" secrets_left
check "no local work directory remains" local_left
check "no secret in the output" ! grep -q 'top-secret-value\|another-secret-1' "$work/stdout" "$work/stderr"

# ---- a script that succeeds, without argument values -------------------------------------------
rm "$host/docker.run-status" "$host/docker.log" "$project/r.json"
run_script $request --result-file r.json --arguments-json=null
check "exit status 0" [ "$status" = 0 ]
check "the same result" [ "$(cat "$project/r.json")" = "$stopped" ]
check "no argument words" [ "$(grep -cxF '[--]' "$host/docker.log")" = 0 ]
rm "$project/r.json"
run_script $request
check "without --result-file: exit status 0" [ "$status" = 0 ]
check "without --result-file no file is written" [ ! -e "$project/r.json" ]

# ---- a clean-up that cannot be confirmed keeps the run directory: it holds the last commit -----
printf 'echo uncommitted\n' >"$project/scripts/seed.vorn"
echo 4f1c2d3e4b5a >"$host/docker.ps"
run_script $request --result-file r.json
check "an unconfirmed clean-up fails" stderr_ends "script cleanup unconfirmed: ssh failed: exit status 1"
check "the state is unknown" [ "$(cat "$project/r.json")" = \
  '{"run_id":"0123abcd-0000-4000-8000-00000000abcd","state":"unknown"}' ]
check "uncommitted edits did not reach the snapshot" \
  [ "$(cat "$run_dir/scripts/seed.vorn" 2>/dev/null)" = "echo committed" ]
rm -rf "$run_dir" "$host/docker.ps"
git_in checkout -q -- scripts/seed.vorn

# ---- bad input: fails before the script runs, and the result file is still written --------------
# expect_refused NAME MESSAGE ARGS...: fails with exit status 1 and MESSAGE as the last line of
# its standard error, writes the result "stopped" and runs no script.
expect_refused() {
  local name=$1 message=$2
  shift 2
  rm -f "$project/r.json" "$host/docker.log"
  run_script "$@" --result-file r.json
  if [ "$status" != 1 ] || ! stderr_ends "$message" || [ "$(cat "$project/r.json" 2>/dev/null)" != "$stopped" ] ||
     grep -qxF '[compose]' "$host/docker.log" 2>/dev/null; then
    echo "FAIL $name: status $status, result $(cat "$project/r.json" 2>/dev/null), stderr:"; cat "$work/stderr"
    echo "want: $message"; failures=$((failures + 1)); return
  fi
  echo "ok   $name"
}
expect_refused "an undeclared id" "project script not declared" \
  --id other --run $run --stage prod --stage-archive s.vornenc
expect_refused "a number value" "invalid project script arguments" \
  $request --arguments-json '{"name":1}'
expect_refused "a stage not in stages" "unknown deployment stage" \
  --id seed --run $run --stage staging --stage-archive s.vornenc
mv "$project/herd/deploy.json" "$work/deploy.json"
expect_refused "no herd/deploy.json" \
  "open $(cd "$project" && pwd -P)/herd/deploy.json: no such file or directory" $request
mv "$work/deploy.json" "$project/herd/deploy.json"
ln -s scripts/seed.vorn "$project/link" && git_in add link
expect_refused "a tracked symbolic link" 'script snapshot contains non-regular file "link"' $request
git_in rm -q --cached link && rm "$project/link"
mkdir "$project/sub"
git_in update-index --add --cacheinfo 160000,1234567890123456789012345678901234567890,sub
expect_refused "a submodule" 'script snapshot contains non-regular file "sub"' $request
git_in rm -q --cached sub
mkdir -p "$run_dir/old"
expect_refused "a run id used before" "ssh failed: exit status 1" $request
check "the clean-up removed the earlier run directory" [ ! -e "$run_dir" ]
check "bad input leaves no stage secrets" secrets_left
check "bad input leaves no local work directory" local_left

# The argument text's bound, on a script line (a program argument cannot be that long).
pad() { head -c "$1" /dev/zero | tr '\0' ' '; }
printf "remote:project:script --id=seed --run=$run --stage=staging --stage-archive=s.vornenc --arguments-json='{%s\"name\":\"x\"}'\n" \
  "$(pad $((150000 - 12)))" >"$project/at-limit.vorn"
printf "remote:project:script --id=seed --run=$run --stage=staging --stage-archive=s.vornenc --arguments-json='{%s\"name\":\"x\"}'\n" \
  "$(pad $((150001 - 12)))" >"$project/over-limit.vorn"
status=0
(cd "$project" && "$vorn" run:script --path=at-limit.vorn) >"$work/stdout" 2>"$work/stderr" || status=$?
check "arguments of exactly 150,000 bytes are read" grep -qF "unknown deployment stage" "$work/stderr"
status=0
(cd "$project" && "$vorn" run:script --path=over-limit.vorn) >"$work/stdout" 2>"$work/stderr" || status=$?
check "arguments of 150,001 bytes are refused" grep -qF "invalid project script arguments" "$work/stderr"

# ---- refused requests ---------------------------------------------------------------------------
expect_exact "an empty stage" 1 "invalid project script request" -- \
  remote:project:script --id seed --run $run --stage ''
expect_exact "a run id in capitals" 1 "invalid project script request" -- \
  remote:project:script --id seed --run 0123ABCD-0000-4000-8000-00000000ABCD --stage prod
project=$work/unstaged
mkdir -p "$project/herd"
printf '{"scope": "shop.example.com"}\n' >"$project/herd/deploy.json"
expect_exact "an empty stage without stages" 1 "invalid project script request" -- \
  remote:project:script --id seed --run $run

# ---- help ----------------------------------------------------------------------------------------
"$vorn" help remote:project:script >"$work/help" 2>&1
check "help: the description and no flags" [ "$(cat "$work/help")" = "
Command: remote:project:script
Description: Run a declared script in an existing application stage" ]
finish
