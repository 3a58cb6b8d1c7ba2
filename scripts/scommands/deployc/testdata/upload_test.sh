#!/usr/bin/env bash
# remote:upload through the vorn binary: bad input refused before any program runs, then the
# fake deployment host (a real sshd on 127.0.0.1 whose docker runs helper containers on the
# host): a directory packed, streamed and unpacked, merged on a second upload, refused below a
# planted link and at a linked target; a file copied by scp and refused at a directory. No
# local temporary file remains.
# usage: upload_test.sh VORN FAKE_TOOL
set -u
source "$(dirname "$0")/../../../cmd/vorn/testdata/e2e_lib.sh" "$1"
fake_tool=$2
fakehost=$(cd "$(dirname "$0")/fakehost" && pwd)
for tool in /usr/sbin/sshd ssh scp ssh-keygen python3 tar; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (tools/setup.sh installs it)"; exit 1; }
done

project=$work/project
mkdir -p "$project/assets/css" "$project/assets/img" "$project/odd/deep" "$project/linked/in" \
  "$work/rec" "$work/t"
printf 'body{}\n' >"$project/assets/css/a.css"
printf 'a\n' >"$project/a.txt"
ln -s assets "$project/l"
ln -s ../../a.txt "$project/linked/in/ref"
mkfifo "$project/odd/deep/pipe"
export TMPDIR=$work/t
# The recording ssh and scp: each call's arguments on one line; the host configuration's
# script is answered as a host without the file answers it, and not recorded.
for tool in ssh scp; do
  cat >"$work/rec/$tool" <<SCRIPT
#!/bin/sh
case "\$*" in
  *VORN_SERVER_HOME*) printf 'VORN_SERVER_HOME=/home/deploy\nVORN_SERVER_CONFIG_MISSING\n'; exit 0 ;;
esac
printf '%s\n' "$tool \$*" >>"$work/calls.log"
SCRIPT
  chmod 755 "$work/rec/$tool"
done
path=$PATH
temp_left() { ls "$TMPDIR" | grep -c '^vorn-'; }

# ---- bad input: refused before any connection --------------------------------------------------
export PATH=$work/rec:$path VORN_DEPLOY_SSH_DEST=deploy@host.test
upload="--scope shop.example.com --from assets --to assets"
expect_exact "scope with a hyphen" 1 "--scope may contain only letters, digits, and dots" -- \
  remote:upload --scope my-shop.com --from assets --to assets
expect_exact "empty scope group" 1 "--scope may contain only letters, digits, and dots" -- \
  remote:upload --scope shop..com --from assets --to assets
expect_exact "no scope" 1 "--scope may contain only letters, digits, and dots" -- \
  remote:upload --from assets --to assets
for to in ../x -x a/b . ..; do
  expect_exact "--to $to" 1 "--to must be a single safe path name" -- \
    remote:upload --scope shop.example.com --from assets "--to=$to"
done
expect_exact "--from ../x" 1 "--from: path must stay inside the repository" -- \
  remote:upload --scope shop.example.com --from ../x --to x
expect_exact "no --from" 1 "--from: path must be relative to the repository" -- \
  remote:upload --scope shop.example.com --to x
expect_exact "a linked source" 1 'upload source "l" must not be a symlink' -- \
  remote:upload --scope shop.example.com --from l --to x
expect_exact "a link inside the source" 1 \
  "inspect upload source \"linked\": contains symlink \"$project/linked/in/ref\"" -- \
  remote:upload --scope shop.example.com --from linked --to x
expect_exact "a FIFO inside the source" 1 \
  "inspect upload source \"odd\": contains non-regular file \"$project/odd/deep/pipe\"" -- \
  remote:upload --scope shop.example.com --from odd --to x
expect_exact "a missing source" 1 \
  "inspect upload source \"gone\": lstat $project/gone: no such file or directory" -- \
  remote:upload --scope shop.example.com --from gone --to x
check "bad input ran no program" [ ! -e "$work/calls.log" ]
check "bad input leaves no temporary file" [ "$(temp_left)" = 0 ]

# ---- the recording ssh: the four steps' words, positional words ignored ----------------------
expect_exact "capital letters in the scope, a positional word" 0 "" -- \
  remote:upload --scope Shop.Example.com --from assets --to assets ignored
words=$(sed -E 's/^ssh .* -- deploy@host\.test //' "$work/calls.log")
want_words=$(cat <<'WORDS'
test ! -L ~/deploy/Shop.Example.com/data/assets
mkdir -p ~/deploy/Shop.Example.com/data/assets
test ! -L ~/deploy/Shop.Example.com/data/assets
docker run --rm -i --network none --log-driver none --cap-drop ALL --security-opt no-new-privileges --user "$(id -u):$(id -g)" --volume "$HOME"/'deploy/Shop.Example.com/data/assets':/vorn-volume 'busybox:1.37@sha256:bdf57e528e45e4433820e045b29b4597825a1c9e38353532d90a01445013f82e' sh -c 'set -eu; links=$(find /vorn-volume -type l -print -quit); test -z "$links"; tar -xzf - -C /vorn-volume'
WORDS
)
check "recorded remote words" [ "$words" = "$want_words" ]
[ "$words" = "$want_words" ] || cat "$work/calls.log"
check "no temporary file after the upload" [ "$(temp_left)" = 0 ]

# ---- the fake deployment host ------------------------------------------------------------------
host=$work/host
trap 'bash "$fakehost/host.sh" stop "$host" >/dev/null 2>&1; rm -rf "$work"' EXIT
if ! bash "$fakehost/host.sh" start "$host" "$fake_tool" >"$work/host.log" 2>&1; then
  echo "FAIL: the fake host did not start:"; cat "$work/host.log"; exit 1
fi
export PATH=$host/client:$path VORN_DEPLOY_SSH_DEST=127.0.0.1 VORN_DEPLOY_SSH_PORT=$(cat "$host/ssh/port")
data=$host/home/deploy/shop.example.com/data

expect_exact "directory upload" 0 "" -- remote:upload $upload
check "the file arrived" [ "$(cat "$data/assets/css/a.css" 2>/dev/null)" = "body{}" ]
check "the empty directory arrived" [ -d "$data/assets/img" ]
check "the helper ran without network" grep -qx '\[none\]' "$host/docker.log"

printf 'body{color:red}\n' >"$project/assets/css/a.css"
printf 'host\n' >"$data/assets/host-only.txt"
expect_exact "second upload" 0 "" -- remote:upload $upload
check "the file was replaced" [ "$(cat "$data/assets/css/a.css")" = "body{color:red}" ]
check "the host's own file stayed" [ -f "$data/assets/host-only.txt" ]

ln -s /etc "$data/assets/img/planted"
printf 'body{color:blue}\n' >"$project/assets/css/a.css"
expect_exact "a link planted below the target" 1 \
  "upload archive of assets to ~/deploy/shop.example.com/data/assets: ssh failed: exit status 1" -- \
  remote:upload $upload
check "nothing was extracted" [ "$(cat "$data/assets/css/a.css")" = "body{color:red}" ]
rm "$data/assets/img/planted"

mkdir -p "$host/home/elsewhere"
ln -s "$host/home/elsewhere" "$data/linked"
expect_exact "a linked target" 1 \
  "reject remote symlink ~/deploy/shop.example.com/data/linked: ssh failed: exit status 1" -- \
  remote:upload --scope shop.example.com --from assets --to linked
check "nothing went through the link" [ -z "$(ls "$host/home/elsewhere")" ]

expect_exact "file upload" 0 "" -- remote:upload --scope shop.example.com --from a.txt --to a.txt
check "the file was copied" [ "$(cat "$data/a.txt" 2>/dev/null)" = "a" ]
mkdir -p "$data/dir.txt"
expect_exact "a directory at a file's target" 1 \
  "require remote upload target to be a file: ssh failed: exit status 1" -- \
  remote:upload --scope shop.example.com --from a.txt --to dir.txt
check "no temporary file remains" [ "$(temp_left)" = 0 ]

# ---- help ----------------------------------------------------------------------------------------
(cd "$project" && "$vorn" help remote:upload) >"$work/out" 2>&1
check "help: the description" grep -qx "Description: Upload files to ~/deploy/<scope>/data/<to>" "$work/out"
check "help: the three options in order" [ "$(grep -E '^  --' "$work/out" | sed -E 's/  +/ /g')" = \
  " --from repository-relative source file or directory (string)
 --scope remote deployment scope (letters, digits, and dots) (string)
 --to name below the remote scope data directory (string)" ]
finish
