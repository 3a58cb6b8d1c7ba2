#!/usr/bin/env bash
# Runs the built vorn binary the way a user does and checks its output and exit status.
source "$(dirname "$0")/e2e_lib.sh" "$@"

expect "no arguments lists commands" 0 "Available commands:" "" --
expect "help lists commands" 0 "Run 'app help <command>' for details." "" -- help
expect "unknown command" 1 "" "Unknown command: nosuch" -- nosuch
expect "help of an unknown command" 1 "" "Unknown command: nosuch" -- help nosuch
expect "workspace must be absolute" 1 "" "--workspace must name an absolute workspace file" -- --workspace=ws.json help
expect "module dir must be absolute" 1 "" "--module-dir must name an absolute directory" -- --module-dir= help
expect "switches before the command" 0 "Available commands:" "" -- --workspace=/w.json --module-dir=/m --frozen-modules help
expect "untrusted help" 0 "Available commands:" "" -- --untrusted help

# Built-in script commands.
expect "help of a built-in" 0 "Usage: flow:if --test=eq|ne --left=value --right=value" "" -- help flow:if
expect "run:scope runs its block" 1 "" "Unknown command: inside_block" -- run:scope --body=inside_block
expect "run:scope sets its overrides" 0 "" "" -- run:scope --env=VORN_CLI_X=1 \
  --body='flow:if --test=env-set --name=VORN_CLI_X --else=nosuch'
expect "flow:retry gives up" 1 "" "failed after 2 attempts: Unknown command: nosuch" -- \
  flow:retry --attempts=2 --body=nosuch
expect "flow:retry checks its options" 1 "" "--attempts must be positive and --delay nonnegative" -- \
  flow:retry --body=nosuch
printf '{"list":["a","b"]}' >"$work/data.json"
expect "data:load feeds flow:for" 1 "" 'iteration 2 (x="b"): Unknown command: nosuch_b' -- run:scope --body="
data:load --file=data.json --as=cfg
flow:for --var=x --items={{cfg.list}} --body='flow:if --test=ne --left={{x}} --right=b --else=nosuch_{{x}}'"
expect "data:load outside a script" 1 "" "data:load must run inside a script" -- data:load --file=data.json --as=cfg
rm -f "$work/data.json"
expect "flow:try keeps the body's error" 1 "" "Unknown command: nosuch" -- \
  flow:try --body=nosuch --catch='flow:if --test=eq --left=a --right=b --then=nosuch_catch'
expect "untrusted refuses flow:try" 1 "" 'command "flow:try" is not allowed in untrusted mode' -- \
  --untrusted flow:try --body=nosuch
expect_input 'nosuch\nexit\n' "terminal prints errors when lenient" 0 "> Unknown command: nosuch" "" -- \
  terminal --strict=false
expect_input 'nosuch\n' "terminal stops on an error when strict" 1 "" "Unknown command: nosuch" -- terminal
expect_input 'flow:retry --attempts=1 --body=<<EOF\nnosuch\nEOF\n' "terminal reads heredocs" 1 "> | | " \
  "failed after 1 attempts: Unknown command: nosuch" -- terminal

# Two processes contend for one run:lock file: the holder keeps the lock until the file
# "release" appears; a second process, started once the lock is seen taken, finds it busy.
if [ -r /proc/locks ]; then
  (cd "$work" && exec "$vorn" run:lock --path=shared.lock --timeout=10s \
    --body="flow:retry --attempts=600 --delay=50ms --body='flow:if --test=exists --path=release --else=nosuch'") \
    >"$work/holder.out" 2>&1 &
  holder=$!
  if ! wait_for_lock "$work/shared.lock" "$holder"; then
    echo "FAIL run:lock holder never took the lock"; failures=$((failures + 1))
  fi
  expect "run:lock finds a lock held by another process busy" 1 "" "lock is busy" -- \
    run:lock --path=shared.lock --body=nosuch
  touch "$work/release"
  holder_status=0
  wait "$holder" || holder_status=$?
  if [ "$holder_status" = 0 ]; then echo "ok   run:lock holder ran its block"; else
    echo "FAIL run:lock holder: exit status $holder_status"; cat "$work/holder.out"; failures=$((failures + 1))
  fi
  expect "run:lock takes a released lock" 0 "" "" -- \
    run:lock --path=shared.lock --body='flow:if --test=eq --left=a --right=b --then=nosuch'
  rm -f "$work/release" "$work/shared.lock" "$work/holder.out"
else
  echo "skip run:lock contention: no /proc/locks"
fi

# The project's environment files at start: env/ wins over dot-files, the process over both,
# and a malformed file is ignored.
printf 'VORN_ATTEMPTS=3\n' >"$work/.env"
expect "start loads .env" 1 "" "failed after 3 attempts" -- flow:retry --body=nosuch
VORN_ATTEMPTS=4 expect "the process environment wins over .env" 1 "" "failed after 4 attempts" -- \
  flow:retry --body=nosuch
mkdir "$work/env"
printf 'VORN_ATTEMPTS=2\n' >"$work/env/dev.env"
expect "start prefers env/dev.env" 1 "" "failed after 2 attempts" -- flow:retry --body=nosuch
expect "untrusted start loads nothing into options" 1 "" "--attempts must be positive" -- \
  --untrusted flow:retry --body=nosuch
printf 'VORN_ATTEMPTS=2\n1BAD\n' >"$work/env/dev.env"
expect "start ignores a malformed env file" 1 "" "--attempts must be positive" -- flow:retry --body=nosuch
expect "untrusted start fails on a malformed env file" 1 "" 'env/dev.env:2: invalid variable name "1BAD"' -- \
  --untrusted help
rm -rf "$work/env" "$work/.env"

# The first SIGINT cancels the running command, which then fails with the context's error; a
# second one while it winds down does not kill the process.
(cd "$work" && exec "$vorn" flow:retry --attempts=3 --delay=30s --body=nosuch) 2>"$work/sig.err" &
pid=$!
# Wait (up to 30 s) until the process holds SIGINT for its watcher: bit 1 of SigBlk in its
# status (the start blocks it; no handler is installed, so SigCgt never shows it). A fixed
# pause is too short for a sanitizer build on a loaded machine, whose SIGINT then kills it.
for _ in $(seq 300); do
  blk=$(sed -n 's/^SigBlk:[[:space:]]*//p' "/proc/$pid/status" 2>/dev/null || true)
  [ -n "$blk" ] && [ $(( 0x$blk & 2 )) -ne 0 ] && break
  sleep 0.1
done
sleep 0.2
kill -INT "$pid"
kill -INT "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?
if [ "$status" = 1 ] && grep -qF "context canceled" "$work/sig.err"; then
  echo "ok   interrupt cancels the command"
else
  echo "FAIL interrupt: exit status $status"; cat "$work/sig.err"; failures=$((failures + 1))
fi

# The interactive prompt ends at exit (blanks around it allowed) and is refused in untrusted
# mode; run:lock creates its lock file and leaves it.
expect_input '  exit  \nnosuch\n' "terminal ends at exit" 0 "> " "" -- terminal
expect "terminal is refused in untrusted mode" 1 "" 'command "terminal" is not allowed in untrusted mode' -- \
  --untrusted terminal
expect "run:lock runs its block" 1 "" "Unknown command: nosuch_locked" -- \
  run:lock --path=cli.lock --body=nosuch_locked
if [ -f "$work/cli.lock" ]; then echo "ok   run:lock leaves its lock file"; else
  echo "FAIL run:lock left no lock file"; failures=$((failures + 1)); fi

expect "help ignores words after the name" 0 "Command: flow:if" "" -- help flow:if more words
expect "--untrusted later is an ordinary argument" 1 "" "flag provided but not defined: -untrusted" -- \
  flow:retry --body=nosuch --untrusted
VORN_ATTEMPTS=2x expect "a malformed integer variable is a command panic" 1 "" \
  'command panic: strconv.Atoi: parsing "2x": invalid syntax' -- flow:retry --body=nosuch
VORN_ATTEMPTS=2x expect "untrusted options never read the variable" 1 "" "--attempts must be positive" -- \
  --untrusted flow:retry --body=nosuch

finish
