#!/usr/bin/env bash
# The interactive prompt of the built binary: a signal ends a wait at the prompt, a read error
# of its input ends the session with that error, and a long heredoc is one command.
source "$(dirname "$0")/e2e_lib.sh" "$@"

# At the prompt with input that never comes (a FIFO held open that nobody writes to), the first
# SIGINT or SIGTERM ends the session as it ends any command: "context canceled", status 1.
mkfifo "$work/in.fifo" "$work/out.fifo"
exec 3<>"$work/in.fifo" 4<>"$work/out.fifo"
for signal in INT TERM; do
  name="SIG$signal at the prompt ends the session"
  (cd "$work" && exec "$vorn" terminal) <&3 >&4 2>"$work/sig.err" &
  pid=$!
  prompt=
  IFS= read -r -n 2 -t 10 prompt <&4 || true
  if [ "$prompt" != "> " ]; then
    echo "FAIL $name: no prompt (read '$prompt')"; failures=$((failures + 1))
    kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    continue
  fi
  kill -"$signal" "$pid"
  if ! timeout 10 tail --pid="$pid" -s 0.1 -f /dev/null; then
    echo "FAIL $name: still waiting 10 s after the signal"; failures=$((failures + 1))
    kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    continue
  fi
  status=0
  wait "$pid" || status=$?
  if [ "$status" = 1 ] && grep -qxF "context canceled" "$work/sig.err"; then
    echo "ok   $name"
  else
    echo "FAIL $name: exit status $status, want 1"; cat "$work/sig.err"; failures=$((failures + 1))
  fi
done
exec 3>&- 4>&-

# A read error of the input is not the end of the input.
status=0
(cd "$work" && timeout 10 "$vorn" terminal) </ >"$work/out" 2>"$work/err" || status=$?
if [ "$status" = 1 ] && grep -qxF "read input: is a directory" "$work/err" &&
  [ "$(cat "$work/out")" = "> " ]; then
  echo "ok   a directory as input is a read error"
else
  echo "FAIL read error: exit status $status, want 1"; cat "$work/err"; failures=$((failures + 1))
fi

# A heredoc of 40,000 lines is collected as one command (the timeout only keeps a regression
# from hanging the suite; the benchmark measures the time).
{
  printf 'flow:if --test=eq --right=x --else=nosuch_after_heredoc --left=<<EOF\n'
  seq 1 40000 | sed 's/^/  add --name=field/'
  printf 'EOF\n'
} >"$work/heredoc.in"
status=0
(cd "$work" && timeout 120 "$vorn" terminal) <"$work/heredoc.in" >"$work/out" 2>"$work/err" || status=$?
if [ "$status" = 1 ] && grep -qxF "Unknown command: nosuch_after_heredoc" "$work/err" &&
  [ "$(cat "$work/out")" = "> $(printf '| %.0s' $(seq 40001))" ]; then
  echo "ok   a long heredoc is one command"
else
  echo "FAIL long heredoc: exit status $status, want 1"; cat "$work/err"; failures=$((failures + 1))
fi

# A session started at the prompt reads on where the outer one stopped, and the outer one goes
# on after it with the rest of the input.
expect_input 'terminal --strict=false\nnosuch_inner\nexit\nnosuch_outer\n' \
  "a nested session shares the input" 0 "Unknown command: nosuch_outer" "" -- terminal --strict=false
if ! grep -qF "Unknown command: nosuch_inner" "$work/out"; then
  echo "FAIL nested session: the inner session did not read its line"; cat "$work/out"
  failures=$((failures + 1))
fi

finish
