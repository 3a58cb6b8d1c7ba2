#!/usr/bin/env bash
# worker:orchestrator:prepare through the vorn binary: the command line's refusals, the schedule
# a preparation recipe declares captured into .vorn-infra/schedule.json (the recipe sees
# VORN_STAGE, a job without a stage gets the command's), a job for another stage refused with
# no file written, and untrusted mode refused before the recipe runs.
# usage: prepare_test.sh VORN
set -u
source "$(dirname "$0")/../../../cmd/vorn/testdata/e2e_lib.sh" "$1"
for name in $(compgen -e | grep '^VORN_'); do unset "$name"; done

schedule="$work/.vorn-infra/schedule.json"
mkdir -p "$work/herd"
: >"$work/herd/t.vorn"
: >"$work/prep.vorn"
reset() { rm -rf "$work/.vorn-infra" "$work/.vorn" "$work/ran"; }

# --- refusals --------------------------------------------------------------------------------
refused="path and stage are required"
for args in "--stage=prod" "--path=prep.vorn" "--path=prep.vorn --stage=a/b" \
  "--path=prep.vorn --stage=a\\b" "--path=prep.vorn --stage=prod extra"; do
  # shellcheck disable=SC2086
  expect "refused: $args" 1 "" "$refused" -- worker:orchestrator:prepare $args
done
check "a refusal writes no schedule" ! test -e "$schedule"

# --- an empty recipe -------------------------------------------------------------------------
expect "an empty recipe" 0 "" "" -- worker:orchestrator:prepare --path=prep.vorn --stage=prod
check "the empty schedule is exact" test "$(cat "$schedule")" = '{"schema":1,"jobs":[]}'
check "the schedule has mode 0600" test "$(stat -c %a "$schedule")" = 600
check "the schedule ends without a line feed" test "$(tail -c 1 "$schedule" | od -An -c | tr -d ' ')" = '}'
check "nothing was saved in the local scheduler state" ! test -e "$work/.vorn/scheduler"

# --- declared jobs ---------------------------------------------------------------------------
reset
cat >"$work/prep.vorn" <<'SCRIPT'
scheduler --definitions='add:job --name=job-{{env.VORN_STAGE}} --script=herd/t.vorn --every=90s'
SCRIPT
expect "a job without a stage" 0 "" "" -- worker:orchestrator:prepare --path=prep.vorn --stage=prod
check "the job is written with the command's stage, named from VORN_STAGE" test "$(cat "$schedule")" = \
  '{"schema":1,"jobs":[{"name":"job-prod","script":"herd/t.vorn","stage":"prod","every":"1m30s","missed":"skip","overlap":"skip","timeout":"30m0s"}]}'
check "no local scheduler state" ! test -e "$work/.vorn/scheduler"

reset
cat >"$work/prep.vorn" <<'SCRIPT'
scheduler --definitions='add:job --name=tick --script=herd/t.vorn --stage=prod --every=1h'
SCRIPT
expect "a job of the same stage" 0 "" "" -- worker:orchestrator:prepare --path=prep.vorn --stage=prod
check "its stage kept" grep -qF '"name":"tick","script":"herd/t.vorn","stage":"prod","every":"1h0m0s"' "$schedule"

reset
cat >"$work/prep.vorn" <<'SCRIPT'
scheduler --definitions='add:job --name=tick --script=herd/t.vorn --stage=staging --every=1h'
SCRIPT
expect "a job of another stage" 1 "" "prepared schedule crosses stage boundary" \
  -- worker:orchestrator:prepare --path=prep.vorn --stage=prod
check "a failed preparation writes no schedule" ! test -e "$schedule"

reset
cat >"$work/prep.vorn" <<'SCRIPT'
scheduler --definitions='add:job --name=tick --script=herd/t.vorn --every=1ms'
SCRIPT
expect "an invalid definition" 1 "" "every/after must be a fixed duration" \
  -- worker:orchestrator:prepare --path=prep.vorn --stage=prod
check "an invalid definition writes no schedule" ! test -e "$schedule"

# --- untrusted mode --------------------------------------------------------------------------
reset
expect "untrusted mode is refused" 1 "" "is not allowed in untrusted mode" -- --untrusted worker:orchestrator:prepare \
  --path=prep.vorn --stage=prod
check "untrusted mode writes no schedule" ! test -e "$schedule"

finish
