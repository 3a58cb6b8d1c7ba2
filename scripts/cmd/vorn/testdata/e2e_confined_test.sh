#!/usr/bin/env bash
# Confined file access through the binary: absolute symbolic links whose targets lie inside
# the working directory are followed, those that lead outside are refused.
source "$(dirname "$0")/e2e_lib.sh" "$@"

# Link targets spell the working directory's real path, as the kernel names it.
real=$(cd "$work" && pwd -P)
outside=$(mktemp -d)
trap 'rm -rf "$work" "$outside"' EXIT

mkdir -p "$work/env" "$work/real"
printf 'VORN_E2E_LOADED=1\n' >"$work/real/dev.env"
ln -s "$real/real/dev.env" "$work/env/dev.env"
expect "untrusted start reads env/dev.env through an absolute link inside" 1 "" \
  "Unknown command: nosuch_loaded" -- \
  --untrusted flow:if --test=env-set --name=VORN_E2E_LOADED --then=nosuch_loaded
ln -s "$real/real" "$work/real-link"
rm "$work/env/dev.env"
ln -s "$real/real-link/dev.env" "$work/env/dev.env"
expect "untrusted start follows a chain of absolute links inside" 1 "" \
  "Unknown command: nosuch_loaded" -- \
  --untrusted flow:if --test=env-set --name=VORN_E2E_LOADED --then=nosuch_loaded
printf 'VORN_E2E_LOADED=1\n' >"$outside/dev.env"
rm "$work/env/dev.env"
ln -s "$outside/dev.env" "$work/env/dev.env"
expect "untrusted start refuses env/dev.env linked outside" 1 "" \
  '"env/dev.env": path is outside the allowed directory' -- --untrusted help
rm -rf "$work/env" "$work/real-link" "$outside/dev.env"

# run:lock creates its lock file through an absolute link whose target does not exist yet.
ln -s "$real/real/a.lock" "$work/a.lock"
expect "run:lock through an absolute link inside" 0 "" "" -- \
  run:lock --path=a.lock --body='flow:if --test=exists --path=real/a.lock --else=nosuch_lock'
if [ -f "$work/real/a.lock" ] && [ -L "$work/a.lock" ]; then echo "ok   run:lock created the link's target"; else
  echo "FAIL run:lock did not create real/a.lock through the link"; failures=$((failures + 1))
fi
ln -s "$outside/b.lock" "$work/b.lock"
expect "run:lock refuses an absolute link outside" 1 "" \
  '"b.lock": path is outside the allowed directory' -- run:lock --path=b.lock --body=nosuch
if [ -e "$outside/b.lock" ]; then
  echo "FAIL run:lock created a file outside"; failures=$((failures + 1))
fi
rm -f "$work/a.lock" "$work/b.lock"

# flow:if --test=exists asks through the working directory's handle.
ln -s "$real/real" "$work/abs-dir"
ln -s "$real/real/missing" "$work/abs-dangling"
expect "exists through an absolute directory link inside" 1 "" "Unknown command: nosuch_yes" -- \
  flow:if --test=exists --path=abs-dir/dev.env --then=nosuch_yes
expect "exists of a dangling absolute link inside" 1 "" "Unknown command: nosuch_no" -- \
  flow:if --test=exists --path=abs-dangling --then=nosuch_yes --else=nosuch_no
printf 'x' >"$outside/only-outside"
ln -s "$outside" "$work/out-dir"
expect "exists refuses a directory linked outside" 1 "" \
  'path "out-dir/only-outside" must be within the current working directory' -- \
  flow:if --test=exists --path=out-dir/only-outside --then=nosuch_yes
rm -rf "$work/abs-dir" "$work/abs-dangling" "$work/out-dir" "$work/real"

finish
