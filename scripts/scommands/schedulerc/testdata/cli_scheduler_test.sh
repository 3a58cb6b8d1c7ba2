#!/usr/bin/env bash
# Runs the built vorn binary's scheduler command in small projects: the required option, the
# state file it installs and keeps, --check, and a lock held by a second vorn process.
set -u
vorn=$(cd "$(dirname "${1:?usage: cli_scheduler_test.sh path/to/vorn}")" && pwd)/$(basename "$1")
failures=0
work=$(mktemp -d)
holder=
trap '[ -n "$holder" ] && kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT
for name in $(compgen -e | grep '^VORN_'); do unset "$name"; done

project=$work/project
fail() { echo "FAIL $1"; failures=$((failures + 1)); }
source "$(dirname "$0")/../../../cmd/vorn/testdata/lock_lib.sh"
state() { python3 -c "import json,sys; s=json.load(open('$project/.vorn/scheduler/state.json')); print($1)"; }

# No --definitions: refused, nothing created.
mkdir -p "$project/herd"
cd "$project"
status=0
"$vorn" scheduler >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 1 ] || fail "no --definitions: exit status $status"
[ "$(cat "$work/err")" = "--definitions is required (an explicit empty value clears pending jobs)" ] ||
  fail "no --definitions: stderr $(cat "$work/err")"
[ ! -e .vorn/scheduler ] || fail "no --definitions: .vorn/scheduler was created"

# An interval job is installed with its canonical form and its first due time.
: >herd/t.vorn
tick='--definitions=add:job --name=tick --script=herd/t.vorn --every=90s'
"$vorn" scheduler "$tick" || fail "install: exit status $?"
[ "$(stat -c %a .vorn/scheduler/state.json)" = 600 ] || fail "install: state.json mode"
[ "$(state "s['schema']")" = 1 ] || fail "install: schema"
[ "$(state "json.dumps(s['definition']['jobs'][0], separators=(',', ':'))")" = \
  '{"name":"tick","script":"herd/t.vorn","every":"1m30s","missed":"skip","overlap":"skip","timeout":"30m0s"}' ] ||
  fail "install: definition.jobs[0] is $(state "s['definition']['jobs'][0]")"
gap=$(state "__import__('datetime').datetime.fromisoformat(s['jobs']['tick']['next'][:26].rstrip('Z')) - __import__('datetime').datetime.fromisoformat(s['jobs']['tick']['activated_at'][:26].rstrip('Z'))")
[ "$gap" = "0:01:30" ] || fail "install: next - activated_at is $gap"
[ "$(state "s['runs']")" = "[]" ] || fail "install: runs"

# The same declarations again: byte-identical. A changed timeout re-activates that job only.
cp .vorn/scheduler/state.json "$work/first.json"
"$vorn" scheduler "$tick" || fail "again: exit status $?"
cmp -s .vorn/scheduler/state.json "$work/first.json" || fail "again: state.json changed"
: >herd/d.vorn
daily=$'\nadd:job --name=daily --script=herd/d.vorn --daily-at=03:17'
"$vorn" scheduler "$tick$daily" || fail "two jobs: exit status $?"
before_tick=$(state "s['jobs']['tick']['activated_at']")
before_daily=$(state "s['jobs']['daily']['activated_at']")
[ "$before_tick" = "$(python3 -c "import json; print(json.load(open('$work/first.json'))['jobs']['tick']['activated_at'])")" ] ||
  fail "two jobs: tick was re-activated"
"$vorn" scheduler "$tick --timeout=10m$daily" || fail "timeout: exit status $?"
[ "$(state "s['jobs']['tick']['activated_at']")" != "$before_tick" ] || fail "timeout: tick kept its activation"
[ "$(state "s['jobs']['daily']['activated_at']")" = "$before_daily" ] || fail "timeout: daily was re-activated"

# An empty block leaves no jobs and keeps the history.
python3 - "$project/.vorn/scheduler/state.json" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
s["runs"] = [{"id": "r1", "status": "succeeded", "job": s["definition"]["jobs"][0]}]
json.dump(s, open(sys.argv[1], "w"))
PY
"$vorn" scheduler --definitions= || fail "empty: exit status $?"
[ "$(state "len(s['definition']['jobs']), s['jobs'], [r['id'] for r in s['runs']]")" = "0 {} ['r1']" ] ||
  fail "empty: state $(state "s")"

# --check: a missing script fails; with it nothing is written at all.
rm -rf "$project" && mkdir -p "$project/herd" && cd "$project"
backup='--definitions=add:job --name=backup --script=herd/backup.vorn --daily-at=03:17'
status=0
"$vorn" scheduler --check "$backup" 2>"$work/err" || status=$?
[ "$status" = 1 ] || fail "check: exit status $status without the script"
grep -q '^job backup: project script is unavailable: ' "$work/err" || fail "check: stderr $(cat "$work/err")"
: >herd/backup.vorn
"$vorn" scheduler --check "$backup" || fail "check: exit status $? with the script"
[ ! -e .vorn/scheduler ] || fail "check: .vorn/scheduler was created"

# A second vorn holds the lock through run:lock (its body retries a failing line for 18 s).
: >herd/t.vorn
"$vorn" scheduler "$tick" || fail "lock: first install"
cp .vorn/scheduler/state.json "$work/locked.json"
"$vorn" run:lock --path=.vorn/scheduler/state.lock \
  '--body=flow:retry --attempts=19 --delay=1s --body=no:such:command' >/dev/null 2>&1 &
holder=$!
wait_for_lock .vorn/scheduler/state.lock "$holder" || fail "lock: the holder never took the lock"
start=$(date +%s%N)
status=0
"$vorn" scheduler "$tick --timeout=5m" 2>"$work/err" || status=$?
elapsed=$((($(date +%s%N) - start) / 1000000))
[ "$status" = 1 ] || fail "lock: exit status $status"
[ "$(cat "$work/err")" = "lock is busy" ] || fail "lock: stderr $(cat "$work/err")"
{ [ "$elapsed" -ge 4900 ] && [ "$elapsed" -lt 7000 ]; } || fail "lock: gave up after $elapsed ms"
cmp -s .vorn/scheduler/state.json "$work/locked.json" || fail "lock: state.json changed"
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null
holder=

# Refused by the untrusted allow-list.
status=0
"$vorn" --untrusted scheduler "$tick" 2>"$work/err" || status=$?
[ "$status" = 1 ] || fail "untrusted: exit status $status"
grep -qF 'command "scheduler" is not allowed in untrusted mode' "$work/err" ||
  fail "untrusted: stderr $(cat "$work/err")"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all scheduler checks passed"
