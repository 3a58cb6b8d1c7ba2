#!/bin/sh
# Stands in for git where no Git host can run (HTTPS with task credentials): records each
# call's arguments (one per line) and environment as args.N and env.N in $FAKE_GIT_LOG,
# makes the checkout a clone would, names "main" as the origin's default branch, and makes
# "fetch" print $FAKE_GIT_LOG/fetch_output (when present) and exit with
# $FAKE_GIT_FETCH_STATUS (0 by default), or hang when $FAKE_GIT_LOG/fetch_hangs exists.
log=${FAKE_GIT_LOG:?}
# Modules sync in parallel: claim the call's number with an atomic mkdir so that two
# calls never share one.
n=0
while ! mkdir "$log/slot.$n" 2>/dev/null; do n=$((n + 1)); done
printf '%s\n' "$@" >"$log/args.$n"
env >"$log/env.$n"
while [ "$1" = "-c" ]; do shift 2; done
case "$1" in
  clone) mkdir -p "$4/.git" && : >"$4/.git/config" ;;
  symbolic-ref) echo refs/remotes/origin/main ;;
  fetch)
    [ -f "$log/fetch_hangs" ] && exec sleep 100
    [ -f "$log/fetch_output" ] && cat "$log/fetch_output"
    exit "${FAKE_GIT_FETCH_STATUS:-0}" ;;
esac
exit 0
