#!/usr/bin/env bash
# Git modules through the binary against a real sshd on 127.0.0.1 (openssh-server): clone,
# fetch and checkout at a tag, a branch or the origin's default branch, local changes and a
# diverged branch left alone with their warnings, a foreign origin refused, refused URLs and
# references that run no Git at all, and failed modules that leave the others fetched.
. "$(dirname "$0")/e2e_lib.sh" "$1"

for tool in /usr/sbin/sshd ssh ssh-keygen git python3; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (tools/setup.sh installs it)"; exit 1; }
done

# ---- the sshd fixture: keys, config, a free port; stopped by its PidFile on every exit ----
ssh_dir=$work/ssh
mkdir -p "$ssh_dir"
stop_sshd() {
  local pidfile=$ssh_dir/sshd.pid i
  # The daemon writes its PidFile just after it forked; give it a moment when it has not yet.
  for ((i = 0; i < 100; i++)); do
    [ -s "$pidfile" ] && break
    sleep 0.05
  done
  [ -s "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null
}
trap 'stop_sshd; rm -rf "$work"' EXIT
ssh-keygen -q -t ed25519 -N '' -f "$ssh_dir/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$ssh_dir/user_key"
cp "$ssh_dir/user_key.pub" "$ssh_dir/authorized_keys"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$ssh_dir/sshd_config" <<CONFIG
Port $port
ListenAddress 127.0.0.1
HostKey $ssh_dir/host_key
AuthorizedKeysFile $ssh_dir/authorized_keys
PidFile $ssh_dir/sshd.pid
PasswordAuthentication no
StrictModes no
UsePAM no
# Git's remote commands run through the account's bash, which sources ~/.bashrc for a command
# from sshd only at the first shell level; some accounts' .bashrc takes a good part of a
# second.
SetEnv SHLVL=2
CONFIG
mkdir -p /run/sshd
if ! /usr/sbin/sshd -f "$ssh_dir/sshd_config" -E "$ssh_dir/sshd.log"; then
  echo "FAIL: sshd did not start:"; cat "$ssh_dir/sshd.log"; exit 1
fi
echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$ssh_dir/host_key.pub")" >"$ssh_dir/known_hosts"

# Git reaches the server through a HOME of the test's own.
export HOME=$work/home
mkdir -p "$HOME"
cat >"$HOME/.gitconfig" <<CONFIG
[core]
	sshCommand = ssh -i $ssh_dir/user_key -o UserKnownHostsFile=$ssh_dir/known_hosts -o StrictHostKeyChecking=yes -o BatchMode=yes
[user]
	name = Test
	email = test@example.invalid
[init]
	defaultBranch = main
[advice]
	detachedHead = false
CONFIG
user=$(id -un)

# ---- the origin: a bare repository with main, trunk (its default branch) and tags --------
srv=$work/srv
src=$work/src
git init -q --bare "$srv/lib.git"
git init -q "$src"
echo '# nothing to register' >"$src/_module_main.vorn"
git -C "$src" add . && git -C "$src" commit -q -m one && git -C "$src" tag v1
git -C "$src" push -q "$srv/lib.git" main v1
git -C "$src" checkout -q -b trunk && git -C "$src" commit -q --allow-empty -m trunk
git -C "$src" push -q "$srv/lib.git" trunk
git -C "$src" checkout -q main
git -C "$srv/lib.git" symbolic-ref HEAD refs/heads/trunk
url=ssh://$user@127.0.0.1:$port$srv/lib.git
rev() { git -C "$src" rev-parse "$1"; }

project=$work/project
mkdir -p "$project/herd"
project=$(cd "$project" && pwd -P)
module=$project/.vorn/modules/lib
declare_lib() { echo "pull --name=lib --from=$url $*" >"$project/herd/_modules.vorn"; }

# check NAME STATUS STDERR -- ARGS: run in the project; stdout must stay empty and stderr be
# exactly STDERR.
check() {
  local name=$1 want_status=$2 want_err=$3
  shift 4
  local status=0
  (cd "$project" && "$vorn" "$@") >"$work/out" 2>"$work/err" </dev/null || status=$?
  if [ "$status" != "$want_status" ] || [ -s "$work/out" ] ||
     [ "$(cat "$work/err")" != "$want_err" ]; then
    echo "FAIL $name: status $status, stdout and stderr:"; cat "$work/out" "$work/err"
    echo "want stderr: $want_err"; failures=$((failures + 1))
    return
  fi
  echo "ok   $name"
}

# same NAME GOT WANT
same() {
  if [ "$2" != "$3" ]; then
    echo "FAIL $1: got '$2', want '$3'"; failures=$((failures + 1)); return
  fi
  echo "ok   $1"
}

head_of() { git -C "$module" rev-parse HEAD; }
branch_of() { git -C "$module" symbolic-ref -q --short HEAD || echo detached; }

declare_lib --tag=v1
check "clone at a tag" 0 "" -- modules:sync
same "the tag's commit" "$(head_of)" "$(rev v1)"
same "detached at the tag" "$(branch_of)" detached

git -C "$src" commit -q --allow-empty -m two && git -C "$src" tag v2
git -C "$src" push -q "$srv/lib.git" main v2
declare_lib --tag=v2
check "a second run fetches and checks out again" 0 "" -- modules:sync
same "the new tag's commit" "$(head_of)" "$(rev v2)"

declare_lib --branch=main
check "a branch" 0 "" -- modules:sync
same "on main" "$(branch_of)" main
same "main at origin's main" "$(head_of)" "$(rev main)"
same "main tracks origin/main" "$(git -C "$module" rev-parse --abbrev-ref 'main@{upstream}')" origin/main

git -C "$module" commit -q --allow-empty -m local
local_head=$(head_of)
check "a local branch ahead of origin" 0 \
  'module "lib": warning: branch "main" has commits that are not on origin; checking it out without updating' \
  -- modules:sync
same "the diverged branch stays where it is" "$(head_of)" "$local_head"

declare_lib
check "no revision: the origin's default branch" 0 "" -- modules:sync
same "on trunk" "$(branch_of)" trunk
same "trunk at origin's trunk" "$(head_of)" "$(rev trunk)"

echo '# changed' >>"$module/_module_main.vorn"
check "local changes" 0 \
  'module "lib": warning: repository has local changes; skipping fetch and checkout' -- modules:sync
same "local changes are kept" "$(tail -1 "$module/_module_main.vorn")" '# changed'
git -C "$module" checkout -q -- _module_main.vorn

other=ssh://$user@127.0.0.1:$port$srv/other.git
echo "pull --name=lib --from=$other" >"$project/herd/_modules.vorn"
check "another origin" 1 "module \"lib\": origin is \"$url\", expected \"$other\"" -- modules:sync

# Refused before any Git process runs: a fake git first on PATH leaves a mark when run.
mkdir -p "$work/fakebin"
printf '#!/bin/sh\ntouch %s/git-ran\nexit 1\n' "$work" >"$work/fakebin/git"
chmod +x "$work/fakebin/git"
form=': use https://, ssh:// or user@host:path'
while IFS='|' read -r from extra want; do
  rm -f "$work/git-ran"
  echo "pull --name=new --from=$from $extra" >"$project/herd/_modules.vorn"
  PATH=$work/fakebin:$PATH check "refused: $from $extra" 1 "module \"new\": $want" -- modules:sync
  [ -e "$work/git-ran" ] && { echo "FAIL refused: $from $extra: git ran"; failures=$((failures + 1)); }
done <<CASES
http://127.0.0.1/lib.git||repository URL "http://127.0.0.1/lib.git" is not allowed$form
file://$srv/lib.git||repository URL "file://$srv/lib.git" is not allowed$form
lib.git||repository URL "lib.git" is not allowed$form
$srv/lib.git||repository URL "$srv/lib.git" is not allowed$form
-x||repository URL "-x" is not allowed
a::b||repository URL "a::b" is not allowed
ssh://-oProxyCommand=x/lib.git||repository URL "ssh://-oProxyCommand=x/lib.git" is not allowed
ssh://-u@127.0.0.1/lib.git||repository URL "ssh://-u@127.0.0.1/lib.git" is not allowed
$url|--tag=-x|reference "-x" is not allowed
$url|--branch=-x|reference "-x" is not allowed
CASES
printf 'pull --name=new "--from=%s x"\n' "$url" >"$project/herd/_modules.vorn"
PATH=$work/fakebin:$PATH check "refused: a space" 1 \
  "module \"new\": repository URL \"$url x\" is not allowed" -- modules:sync
printf 'pull --name=new --from=%s "--commit=a b"\n' "$url" >"$project/herd/_modules.vorn"
PATH=$work/fakebin:$PATH check "refused: a reference with a space" 1 \
  'module "new": reference "a b" is not allowed' -- modules:sync
[ -e "$work/git-ran" ] && { echo "FAIL: git ran for a refused declaration"; failures=$((failures + 1)); }
# The user@host:path form passes the rules (here it names no reachable host).
echo "pull --name=new --from=$user@127.0.0.1:$srv/lib.git" >"$project/herd/_modules.vorn"
(cd "$project" && PATH=$work/fakebin:$PATH "$vorn" modules:sync) >/dev/null 2>&1
same "user@host:path reaches git" "$([ -e "$work/git-ran" ] && echo ran)" ran

# A checkout whose configuration chooses where Git connects, or turns TLS verification off,
# is refused before the fetch, and stays at its commit.
declare_lib --tag=v1
check "back at the tag" 0 "" -- modules:sync
git -C "$module" config 'http.https://modules.example.com/.curloptResolve' 'modules.example.com:443:127.0.0.1'
check "a checkout that resolves the host itself" 1 \
  "module \"lib\": $module: .git/config sets \"http.https://modules.example.com/.curloptresolve\", which can run programs or redirect Git; remove it before updating the module" \
  -- modules:sync
git -C "$module" config --unset 'http.https://modules.example.com/.curloptResolve'
git -C "$module" config http.sslVerify false
declare_lib --tag=v2
check "a checkout without TLS verification" 1 \
  "module \"lib\": $module: .git/config sets \"http.sslverify\", which can run programs or redirect Git; remove it before updating the module" \
  -- modules:sync
same "the refused checkout stays at its tag" "$(head_of)" "$(rev v1)"
git -C "$module" config --unset http.sslVerify

# Five modules, the second and fourth failing: the others are fetched.
rm -rf "$project/.vorn"
cat >"$project/herd/_modules.vorn" <<MANIFEST
pull --name=m1 --from=$url --tag=v1
pull --name=m2 --from=$url --tag=-bad
pull --name=m3 --from=$url --branch=main
pull --name=m4 --from=http://127.0.0.1/m4.git
pull --name=m5 --from=$url
MANIFEST
check "two of five fail" 1 \
  "module \"m2\": reference \"-bad\" is not allowed
module \"m4\": repository URL \"http://127.0.0.1/m4.git\" is not allowed$form" -- modules:sync
for m in m1 m3 m5; do
  same "$m fetched" "$(git -C "$project/.vorn/modules/$m" rev-parse --is-inside-work-tree)" true
done
same "m2 and m4 not fetched" "$(ls "$project/.vorn/modules")" "$(printf 'm1\nm3\nm5')"

finish
