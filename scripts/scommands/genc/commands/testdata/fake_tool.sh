#!/bin/sh
# A stand-in for docker, qtc and go in the recipe tests: records its arguments (one per line
# in brackets) and working directory in <dir>/../<name>.log, reads nothing, and exits with the
# status in <dir>/../<name>.status (0 without one). docker answers image inspections as a
# daemon without the image would; go "installs" qtc by copying itself next to it.
self=$(basename "$0")
bindir=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$bindir")
if [ "$self" = docker ] && [ "${1-}" = image ]; then
  exit 1
fi
{
  for arg in "$@"; do printf '[%s]\n' "$arg"; done
  printf 'pwd %s\n' "$(pwd)"
} >>"$root/$self.log"
if [ "$self" = go ]; then
  cp "$0" "$bindir/qtc"
fi
status=0
if [ -f "$root/$self.status" ]; then status=$(cat "$root/$self.status"); fi
exit "$status"
