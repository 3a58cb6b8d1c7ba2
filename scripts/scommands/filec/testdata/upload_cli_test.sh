#!/usr/bin/env bash
# file:upload through the vorn binary against a real sshd on 127.0.0.1: the uploaded tree and
# its modes, a second run replacing an edited file, and the refusals (a link in the source, an
# unknown host, untrusted mode) with the server's log showing no connection where none may be.
#   upload_cli_test.sh VORN SSHD_SH
source "$(dirname "$0")/../../../cmd/vorn/testdata/e2e_lib.sh" "$1"
sshd_sh=${2:?usage: upload_cli_test.sh VORN SSHD_SH}
hostdir=$(mktemp -d)
trap 'bash "$sshd_sh" stop "$hostdir/ssh"; rm -rf "$work" "$hostdir"' EXIT
if ! bash "$sshd_sh" start "$hostdir/ssh" >"$hostdir/start.log" 2>&1; then
  echo "FAIL sshd did not start:"; cat "$hostdir/start.log"; exit 1
fi
port=$(cat "$hostdir/ssh/port")
target=$hostdir/remote/site
connections() { grep -c "Connection from" "$hostdir/ssh/sshd.log" || true; }

mkdir -p "$work/site/sub/deeper"
echo "v1" >"$work/site/index.html"
echo "deep" >"$work/site/sub/deeper/deep.txt"
echo "secret" >"$work/site/private"
chmod 0777 "$work/site/sub/deeper/deep.txt"
chmod 0600 "$work/site/private"
upload=(file:upload --ssh=root@127.0.0.1 --port="$port" --known-hosts="$hostdir/ssh/known_hosts"
        --identity="$hostdir/ssh/user_key" --source=site --target="$target")

expect "the tree is uploaded" 0 "" "" -- "${upload[@]}"
check "the files arrive" test "$(cat "$target/index.html" "$target/sub/deeper/deep.txt")" = "v1
deep"
check "mode 0777 arrives as 0755" test "$(stat -c %a "$target/sub/deeper/deep.txt")" = 755
check "mode 0600 stays 0600" test "$(stat -c %a "$target/private")" = 600
echo "v2" >"$work/site/index.html"
expect "a second run replaces an edited file" 0 "" "" -- "${upload[@]}"
check "the edited file is replaced" test "$(cat "$target/index.html")" = v2
check "no temporary file is left" test -z "$(find "$hostdir/remote" -name '*.upload-*')"

before=$(connections)
expect "untrusted mode refuses the command" 1 "" \
  'command "file:upload" is not allowed in untrusted mode' -- --untrusted "${upload[@]}"
ln -s index.html "$work/site/link"
expect "a link in the source is refused" 1 "" \
  "upload source contains non-regular file $work/site/link" -- "${upload[@]}"
rm "$work/site/link"
expect "a bad port is refused" 1 "" "invalid SSH port" -- "${upload[@]}" --port=65536
check "none of them connected" test "$(connections)" = "$before"

: >"$work/empty_known_hosts"
expect "an unknown host is refused" 1 "" "no verified SSH host key for 127.0.0.1:$port" -- \
  "${upload[@]}" --known-hosts="$work/empty_known_hosts"
check "no key was offered to it" ! grep -q "Failed publickey" "$hostdir/ssh/sshd.log"

finish
