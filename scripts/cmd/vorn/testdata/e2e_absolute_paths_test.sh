#!/usr/bin/env bash
# Messages about files name them by their absolute paths, leading slash included: the model
# file of a project without markers (.git, go.mod), whose load root is then the model file's
# own directory, and the record's directory when something else stands in its way.
. "$(dirname "$0")/e2e_lib.sh" "$1"

# check NAME STATUS STDERR -- ARGS: run in $project; stdout empty, stderr exactly STDERR.
check() {
  local name=$1 want_status=$2 want_err=$3
  shift 4
  local status=0
  (cd "$project" && "$vorn" "$@") >"$work/out" 2>"$work/err" </dev/null || status=$?
  if [ "$status" != "$want_status" ] || [ -s "$work/out" ] ||
     [ "$(cat "$work/err")" != "$want_err" ]; then
    echo "FAIL $name: status $status, stdout and stderr:"; cat "$work/out" "$work/err"
    echo "want stderr: $want_err"; failures=$((failures + 1))
    return
  fi
  echo "ok   $name"
}

project=$work/no-herd
mkdir -p "$project"
project=$(cd "$project" && pwd -P)
echo 0.1.0 >"$project/version"
check "a project with only its version file" 1 \
  "lstat $project/herd/_model.vorn: no such file or directory" -- gen
mkdir "$project/herd"
check "a project with an empty herd directory" 1 \
  "lstat $project/herd/_model.vorn: no such file or directory" -- gen

project=$work/blocked
mkdir -p "$project"
project=$(cd "$project" && pwd -P)
touch "$project/.vorn"
check "the record's directory is a file" 1 \
  "command panic: can not save mod times: mkdir $project/.vorn: not a directory" -- clean

finish
