#!/bin/sh
# prefix_archive.sh IN.a OUT.a PREFIX: a copy of the archive IN.a whose every defined global
# symbol (and every reference to one inside the archive) carries PREFIX.
set -eu
if [ "$#" -ne 3 ]; then
  echo "usage: prefix_archive.sh IN.a OUT.a PREFIX" >&2
  exit 2
fi
in=$1 out=$2 prefix=$3
syms="$out.syms"
nm -g --defined-only "$in" | awk -v p="$prefix" 'NF == 3 { print $3 " " p $3 }' | sort -u >"$syms"
objcopy --redefine-syms="$syms" "$in" "$out"
rm -f "$syms"
