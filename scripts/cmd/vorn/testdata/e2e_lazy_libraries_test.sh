#!/usr/bin/env bash
# The client libraries are not part of a start: the binary does not name libcurl, libpq, libssh,
# OpenSSL or GSSAPI as libraries it needs, and a command that talks to no server does not
# load them (the dynamic loader's own trace of `vorn help` lists every library it opens).
source "$(dirname "$0")/e2e_lib.sh" "$@"

clients='libcurl|libpq|libssh\.|libssl|libcrypto\.|libgssapi|libkrb5|libldap'

needed=$(readelf -d "$vorn" | grep NEEDED || true)
if grep -qE "$clients" <<<"$needed"; then
  echo "FAIL the binary links a client library:"; grep -E "$clients" <<<"$needed"
  failures=$((failures + 1))
else
  echo "ok   the binary links no client library"
fi

for args in "help" "help flow:if" "nosuch"; do
  status=0
  # shellcheck disable=SC2086 # the words of $args are the command line
  (cd "$work" && LD_DEBUG=files "$vorn" $args) >"$work/out" 2>"$work/err" || status=$?
  if [ "$status" -gt 1 ]; then
    echo "FAIL vorn $args: exit status $status"; cat "$work/err"; failures=$((failures + 1))
  elif grep -E "file=[^ ]*($clients)" "$work/err" >"$work/loaded"; then
    echo "FAIL vorn $args loads a client library:"; cat "$work/loaded"; failures=$((failures + 1))
  else
    echo "ok   vorn $args loads no client library"
  fi
done

finish
