#!/usr/bin/env bash
# remote:backup, remote:backup:verify and remote:restore through the vorn binary: bad input
# refused before any program runs (a recording ssh), then the fake deployment host, whose
# docker runs the helper containers and the PostgreSQL scripts on this machine against a real
# PostgreSQL 15 server: a backup taken, uploaded and decrypted, verified by a restore into a
# throw-away database, restored over a changed deployment, and the host-side refusals. No
# lock, staging directory, database or local temporary file remains.
# usage: backup_test.sh VORN FAKE_TOOL
set -u
source "$(dirname "$0")/../../../cmd/vorn/testdata/e2e_lib.sh" "$1"
fake_tool=$2
fakehost=$(cd "$(dirname "$0")/fakehost" && pwd)
pg_bin=/usr/lib/postgresql/15/bin
for tool in /usr/sbin/sshd ssh scp ssh-keygen python3 tar "$pg_bin/initdb" psql; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (tools/setup.sh installs it)"; exit 1; }
done

project=$work/project
mkdir -p "$project" "$work/rec" "$work/t"
export TMPDIR=$work/t VORN_ENCRYPT_PASSWORD=backup-pass-123
for tool in ssh scp; do
  cat >"$work/rec/$tool" <<SCRIPT
#!/bin/sh
printf '%s\n' "$tool \$*" >>"$work/calls.log"
SCRIPT
  chmod 755 "$work/rec/$tool"
done
path=$PATH
temp_left() { ls "$TMPDIR" | grep -c '^vorn-'; }
# expect_error NAME STDERR -- ARGS: run in $project; the status must be 1 and the last line of
# stderr exactly STDERR (the step lines on stdout and what the host's programs say before
# are not looked at).
expect_error() {
  local name=$1 want_err=$2 status=0
  shift 3
  (cd "$project" && "$vorn" "$@") >"$work/out" 2>"$work/err" </dev/null || status=$?
  if [ "$status" != 1 ] || [ "$(tail -n 1 "$work/err")" != "$want_err" ]; then
    echo "FAIL $name: status $status, stderr:"; cat "$work/err"; echo "want: $want_err"
    failures=$((failures + 1))
    return
  fi
  echo "ok   $name"
}

# ---- bad input: refused before any connection --------------------------------------------------
export PATH=$work/rec:$path VORN_DEPLOY_SSH_DEST=deploy@host.test
scope="--scope shop.example.com"
expect_exact "--out without the ending" 1 "--out must end with .vornbackup" -- \
  remote:backup $scope --out backup.tar
expect_exact "--out outside" 1 "--out: path must stay inside the repository" -- \
  remote:backup $scope --out ../x.vornbackup
expect_exact "a capital letter in the scope" 1 "--scope must be a lowercase DNS name" -- \
  remote:backup --scope Shop.example.com
expect_exact "verify without --from" 1 "--from is required" -- remote:backup:verify $scope
expect_exact "verify --from without the ending" 1 "--from must end with .vornbackup" -- \
  remote:backup:verify $scope --from x.tar
expect_exact "restore without --replace" 1 "--replace is required for restore" -- \
  remote:restore $scope --from x.vornbackup
expect_exact "restore without --from" 1 "--from is required" -- remote:restore $scope --replace
VORN_REPLACE=false expect_exact "restore with VORN_REPLACE=false" 1 \
  "--replace is required for restore" -- remote:restore $scope --from x.vornbackup
check "bad input ran no program" [ ! -e "$work/calls.log" ]

# ---- the fake deployment host and its database ---------------------------------------------------
source "$fakehost/with_postgres.sh"
export PATH=$host/client:$path VORN_DEPLOY_SSH_DEST=127.0.0.1 VORN_DEPLOY_SSH_PORT=$(cat "$host/ssh/port")
site=$host/home/deploy/shop.example.com
mkdir -p "$site/data/app"
printf 'services: {}\n' >"$site/compose.yaml"
printf 'A=1\n' >"$site/.env"
printf 'x\n' >"$site/data/app/x"
verify_dbs() { sql -d postgres -c "SELECT count(*) FROM pg_database WHERE datname LIKE 'backup_verify_%'"; }

# ---- a backup -----------------------------------------------------------------------------------
(cd "$project" && "$vorn" remote:backup --scope shop.example.com) >"$work/out" 2>"$work/err"
status=$?
want_lines="Check existing production deployment...
Acquire backup lock...
Start PostgreSQL for backup...
Stop application for consistent backup...
Create PostgreSQL backup...
Create persistent files backup...
Create application image backup...
Restart application after backup...
Reject backup directory symlink...
Create backup directory...
Verify backup directory...
Reject backup file symlink...
Reject existing remote backup...
Upload encrypted backup..."
check "the backup succeeds" [ "$status" = 0 ]
[ "$status" = 0 ] || cat "$work/err"
check "the step lines" [ "$(head -n 14 "$work/out")" = "$want_lines" ]
last=$(tail -n 1 "$work/out")
id=$(printf '%s' "$last" | sed -nE 's|^Backup written to \.backups/shop\.example\.com/(.{26})\.vornbackup\.$|\1|p')
check "the closing line names a 26-character id" [ -n "$id" ]
[ -n "$id" ] || cat "$work/out"
check "no other line" [ "$(wc -l <"$work/out")" = 15 ]
local_file=$project/.backups/shop.example.com/$id.vornbackup
check "the host's copy equals the local file" cmp -s "$local_file" "$site/backups/$id.vornbackup"
check "the lock is gone" [ ! -e "$site/.backup.lock" ]
check "the application was stopped and started" \
  bash -c "grep -qx '\[stop\]' '$host/docker.log' && grep -qx '\[start\]' '$host/docker.log'"
check "no temporary file remains" [ "$(temp_left)" = 0 ]
mkdir -p "$project/opened"
expect_exact "the file decrypts" 0 "" -- decrypt --from ".backups/shop.example.com/$id.vornbackup" --to opened
check "four members" [ "$(ls -A "$project/opened" | LC_ALL=C sort | tr '\n' ' ')" = \
  "application-image.tar database.dump manifest.json persistent.tar.gz " ]
check "the manifest names the scope and three assets" python3 -c '
import json, sys
m = json.load(open(sys.argv[1]))
assert m["version"] == 1 and m["scope"] == "shop.example.com" and m["postgresql"] == "postgres"
assert [a["name"] for a in m["assets"]] == ["database.dump", "persistent.tar.gz", "application-image.tar"]
' "$project/opened/manifest.json"
check "the persistent files hold data/app/x" \
  bash -c "tar -tzf '$project/opened/persistent.tar.gz' | grep -qx 'data/app/x'"

# ---- its verification ------------------------------------------------------------------------------
(cd "$project" && "$vorn" remote:backup:verify --scope shop.example.com \
  --from ".backups/shop.example.com/$id.vornbackup") >"$work/out" 2>"$work/err"
status=$?
check "the verification succeeds" [ "$status" = 0 ]
[ "$status" = 0 ] || cat "$work/err"
check "the verification's lines" [ "$(cat "$work/out")" = "Check existing production deployment...
Acquire backup verification lock...
Start PostgreSQL for backup verification...
Create isolated verification database...
Restore backup into isolated database...
Remove isolated verification database...
Backup verification complete." ]
check "no verification database is left" [ "$(verify_dbs)" = 0 ]
check "no lock is left" [ ! -e "$site/.backup.lock" ]
check "no temporary file remains after the verification" [ "$(temp_left)" = 0 ]

# ---- a restore over a changed deployment ---------------------------------------------------------
sql -d shop -c "DELETE FROM item WHERE id = 2; INSERT INTO item VALUES (3, 'chair')"
printf 'changed\n' >"$site/data/app/x"
printf 'kept\n' >"$site/data/app/extra"
printf 'services: {changed: {}}\n' >"$site/compose.yaml"
: >"$host/docker.log"
(cd "$project" && VORN_REPLACE=1 "$vorn" remote:restore --scope shop.example.com \
  --from ".backups/shop.example.com/$id.vornbackup") >"$work/out" 2>"$work/err"
status=$?
check "the restore succeeds (VORN_REPLACE=1 counts as --replace)" [ "$status" = 0 ]
[ "$status" = 0 ] || cat "$work/err"
check "the restore's lines" [ "$(grep -E '\.\.\.$|^Restore complete\.$' "$work/out")" = "Check existing production deployment...
Acquire restore lock...
Create restore staging directory...
Upload database backup...
Upload persistent files backup...
Upload application image backup...
Stop application before restore...
Restore application image...
Restore persistent files...
Restore PostgreSQL database...
Start restored application...
Remove restore staging file database.dump...
Remove restore staging file persistent.tar.gz...
Remove restore staging file application-image.tar...
Remove restore staging directory...
Restore complete." ]
check "the deleted row is back and the new one gone" \
  [ "$(sql -d shop -c 'SELECT id, name FROM item ORDER BY id' | tr '\n' ' ')" = "1|lamp 2|desk " ]
check "the archive's files are back" [ "$(cat "$site/data/app/x")" = x ]
check "the compose file is back" [ "$(cat "$site/compose.yaml")" = "services: {}" ]
check "a file the archive does not hold stays" [ "$(cat "$site/data/app/extra")" = kept ]
check "the image was loaded" grep -qx '\[load\]' "$host/docker.log"
check "every service was brought up" bash -c "grep -qx '\[--wait\]' '$host/docker.log'"
check "no staging directory remains" [ -z "$(ls -A "$site" | grep '^\.restore-')" ]
check "no lock remains after the restore" [ ! -e "$site/.backup.lock" ]
check "no temporary file remains after the restore" [ "$(temp_left)" = 0 ]

# ---- refusals on the host ------------------------------------------------------------------------
VORN_ENCRYPT_PASSWORD=wrong-password-1 expect_exact "a wrong password" 1 \
  "decrypt backup: decrypt archive: wrong password or damaged file" -- \
  remote:backup:verify $scope --from ".backups/shop.example.com/$id.vornbackup"
expect_error "a missing deployment" 'remote deployment "other.example.com" does not exist' -- \
  remote:backup --scope other.example.com
check "no lock was taken for it" [ ! -e "$host/home/deploy/other.example.com" ]
: >"$host/docker.log"
mkdir "$site/.backup.lock"
(cd "$project" && "$vorn" remote:backup $scope) >"$work/out" 2>"$work/err"
check "an existing lock" [ "$(tail -n 1 "$work/err")" = "acquire backup lock: ssh failed: exit status 1" ]
check "that lock is left alone" [ -d "$site/.backup.lock" ]
check "nothing was started" [ ! -s "$host/docker.log" ]
rmdir "$site/.backup.lock"
(cd "$project" && VORN_ENCRYPT_PASSWORD=eleven-byte "$vorn" remote:backup $scope) >"$work/out" 2>"$work/err"
check "an 11-byte password" [ "$(cat "$work/err")" = "backup password must contain at least 12 bytes" ]
check "no backup step ran" [ "$(cat "$work/out")" = "Check existing production deployment..." ]
expect_error "an existing output" \
  "backup output \"$local_file\" already exists" -- \
  remote:backup $scope --out ".backups/shop.example.com/$id.vornbackup"
for name in .vornbackup -x.vornbackup; do
  (cd "$project" && "$vorn" remote:backup $scope "--out=$name") >"$work/out" 2>"$work/err"
  check "the output name $name" [ "$(cat "$work/err")" = "backup output has an invalid name" ]
done
echo "start app" >"$host/docker.fail"
(cd "$project" && "$vorn" remote:backup $scope --out failed.vornbackup) >"$work/out" 2>"$work/err"
check "a failing restart" [ "$(tail -n 1 "$work/err")" = "restart application after backup: ssh failed: exit status 1" ]
check "the clean-up tried start once more" [ "$(grep -cx '\[start\]' "$host/docker.log")" = 2 ]
check "the lock was released after the failure" [ ! -e "$site/.backup.lock" ]
echo "pg_restore" >"$host/docker.fail"
expect_error "a dump that does not restore" \
  "restore backup into isolated database: ssh failed: exit status 1" -- \
  remote:backup:verify $scope --from ".backups/shop.example.com/$id.vornbackup"
check "its throw-away database was dropped" [ "$(verify_dbs)" = 0 ]
check "its lock was released" [ ! -e "$site/.backup.lock" ]
rm "$host/docker.fail"
restore_from="--from .backups/shop.example.com/$id.vornbackup --replace"
: >"$host/docker.log"
(cd "$project" && VORN_ENCRYPT_PASSWORD=wrong-password-1 "$vorn" remote:restore $scope $restore_from) \
  >"$work/out" 2>"$work/err"
check "a restore with a wrong password" \
  [ "$(tail -n 1 "$work/err")" = "decrypt backup: decrypt archive: wrong password or damaged file" ]
check "it ran no step" [ ! -s "$work/out" ] && check "it ran no docker" [ ! -s "$host/docker.log" ]
mkdir "$site/.backup.lock"
(cd "$project" && "$vorn" remote:restore $scope $restore_from) >"$work/out" 2>"$work/err"
check "a restore under an existing lock" \
  [ "$(tail -n 1 "$work/err")" = "acquire restore lock: ssh failed: exit status 1" ]
check "the other holder's lock is left" [ -d "$site/.backup.lock" ]
check "nothing was stopped or started for it" [ ! -s "$host/docker.log" ]
rmdir "$site/.backup.lock"
echo "pg_restore" >"$host/docker.fail"
expect_error "a restore whose dump fails" "restore postgresql database: ssh failed: exit status 1" -- \
  remote:restore $scope $restore_from
check "the application was started again" \
  [ "$(tail -n 3 "$host/docker.log" | head -n 2 | tr '\n' ' ')" = "[start] [app] " ]
check "the staging directory was removed" [ -z "$(ls -A "$site" | grep '^\.restore-')" ]
check "the restore lock was released" [ ! -e "$site/.backup.lock" ]
rm "$host/docker.fail"
check "no temporary file remains after the refusals" [ "$(temp_left)" = 0 ]

# ---- help ----------------------------------------------------------------------------------------
(cd "$project" && "$vorn" help remote:backup) >"$work/out" 2>&1
check "help: the description" grep -qx "Description: Create and encrypt a complete remote site backup" "$work/out"
check "help: the two options" [ "$(grep -E '^  --' "$work/out" | sed -E 's/  +/ /g')" = \
  " --out local encrypted backup path (string)
 --scope deployment scope (string)" ]
(cd "$project" && "$vorn" help remote:restore) >"$work/out" 2>&1
check "help: the restore's options" [ "$(grep -E '^  --' "$work/out" | sed -E 's/  +/ /g')" = \
  " --from local encrypted backup path (string)
 --replace replace the active deployment (bool)
 --scope deployment scope (string)" ]
finish
