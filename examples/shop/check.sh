#!/usr/bin/env bash
# Generates the shop and proves the result valid:
#
#   examples/shop/check.sh VORN [DIR]
#
# VORN is the vorn binary. DIR is the project directory to generate in: this directory by
# default; any other directory (empty, or made by an earlier run) gets a fresh copy of the
# project's declarations first (the test suite uses one in its build tree, so the source tree
# is left alone).
#
# The checks: gofmt finds nothing to format, `go vet ./...` passes on the generated Go module
# (offline), the SQL migration applies to a PostgreSQL 15 server started on a temporary socket
# directory (skipped when none can start) and the repositories' statements prepare against it,
# `tsc --noEmit` passes on the generated TypeScript
# (skipped when tools/tscheck is not installed), a second `vorn gen` rewrites nothing, and an
# edited generated file is kept by the next `vorn gen`.
#
# GO_CACHE_DIR, when set, holds Go's build and module caches between runs (a temporary
# directory otherwise); TSCHECK_MODULES names the node_modules holding typescript and zod
# (tools/tscheck/node_modules by default).
set -euo pipefail

vorn=${1:?usage: check.sh VORN [DIR]}
vorn=$(cd "$(dirname "$vorn")" && pwd)/$(basename "$vorn")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
project=${2:-$here}
mkdir -p "$project"
project=$(cd "$project" && pwd)

scratch=$(mktemp -d /tmp/vorn-shop-XXXXXX)
pg_dir=""
cleanup() {
  if [[ -n "$pg_dir" && -f "$pg_dir/data/postmaster.pid" ]]; then
    as_postgres /usr/lib/postgresql/15/bin/pg_ctl -D "$pg_dir/data" -m immediate -w stop \
      >/dev/null 2>&1 || true
  fi
  [[ -n "$pg_dir" ]] && rm -rf "$pg_dir"
  rm -rf "$scratch"
}
trap cleanup EXIT

failures=0
ok() { echo "  ok: $*"; }
skip() { echo "  skipped: $*"; }
fail() {
  echo "  FAILED: $*"
  failures=$((failures + 1))
}

# Runs a command as the postgres user when we are root (the server refuses to run as root).
as_postgres() {
  if [[ $(id -u) == 0 ]]; then runuser -u postgres -- "$@"; else "$@"; fi
}

if [[ "$project" != "$here" ]]; then
  # Only a directory this script made (or an empty one) is cleared for the fresh copy.
  if [[ -n "$(ls -A "$project")" && ! -f "$project/.shop-check" ]]; then
    echo "check.sh: $project is not empty and was not made by check.sh" >&2
    exit 2
  fi
  touch "$project/.shop-check"
  rm -rf "$project/herd" "$project/app" "$project/.vorn"
  cp -R "$here/herd" "$here/version" "$here/.gitignore" "$project/"
fi
cd "$project"

# Every file under app/ with its modification time, one a line.
stamps() { find app -type f -printf '%T@ %p\n' | sort -k2; }

start=$(date +%s)
"$vorn" gen
echo "vorn gen took $(($(date +%s) - start))s; the generated files under app/:"
find app -type f -printf '%h\t%f\n' | LC_ALL=C sort | awk -F '\t' '
  $1 != dir { if (n) flush(); dir = $1; n = 0 }
  { files[n++] = $2; total++ }
  function flush(  i) { printf "  %s/ (%d)\n", dir, n; for (i = 0; i < n; i++) printf "      %s\n", files[i] }
  END { if (n) flush(); printf "  %d files\n", total }'

echo "checks:"

# Every output of the recipes is there (gen:for writes one record.go per entity on top).
missing=""
for file in backend/go.mod backend/types/types.go backend/settings/settings.go \
    backend/checkout/checkout.go migrations/0001_shop.sql sqlcheck/queries.sql \
    web-types/models.ts backend/views/routes.go backend/views/_release/release.go \
    web-views/publications.ts web-views/layouts.html web-views/navigation.html; do
  [[ -s "app/$file" ]] || missing+=" app/$file"
done
if [[ -z "$missing" ]]; then ok "every recipe output is written"; else fail "missing:$missing"; fi
# The Angular sources cover every view: a publication and the markup of its first screen.
for view in $(sed -n 's/^view:add --id=\([^ ]*\) .*/\1/p' herd/views/*.view.vorn); do
  if grep -q "^  \"$view\": {" app/web-views/publications.ts &&
     grep -A2 "<ng-template #${view}View>" app/web-views/layouts.html | grep -q "<ng-template #preamble>"; then
    ok "the view $view has its publication and its screen markup in app/web-views"
  else
    fail "the view $view lacks its publication or its screen markup in app/web-views"
  fi
done

# Go: formatted, and the backend module vets on the standard library alone.
unformatted=$(gofmt -l app)
if [[ -z "$unformatted" ]]; then ok "gofmt -l app prints nothing"; else fail "gofmt -l app: $unformatted"; fi
go_cache=${GO_CACHE_DIR:-$scratch/go}
mkdir -p "$go_cache"
if (cd app/backend && env GOPROXY=off GOFLAGS=-mod=mod GO111MODULE=on GOTOOLCHAIN=local GOWORK=off \
      CGO_ENABLED=0 GOCACHE="$go_cache/build" GOMODCACHE="$go_cache/mod" GOPATH="$go_cache/path" \
      go vet ./... >"$scratch/vet.log" 2>&1); then
  ok "go vet ./... in app/backend (offline)"
else
  fail "go vet ./... in app/backend:"
  cat "$scratch/vet.log"
fi

# SQL: the migration on a throw-away PostgreSQL 15 server listening only on a socket.
pg_bin=/usr/lib/postgresql/15/bin
if [[ ! -x "$pg_bin/initdb" ]]; then
  skip "the migration: no PostgreSQL 15 in $pg_bin"
else
  pg_dir=$(mktemp -d /tmp/vorn-shop-pg-XXXXXX)
  [[ $(id -u) == 0 ]] && chown postgres: "$pg_dir"
  if as_postgres "$pg_bin/initdb" -A trust -U shop -E UTF8 --no-sync -D "$pg_dir/data" \
       >"$pg_dir/initdb.log" 2>&1 &&
     as_postgres "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/log" -w \
       -o "-k $pg_dir -c listen_addresses='' -p 5432 -c fsync=off" start >/dev/null 2>&1; then
    if psql -X -q -v ON_ERROR_STOP=1 -h "$pg_dir" -p 5432 -U shop -d postgres \
         -f app/migrations/0001_shop.sql >"$scratch/psql.log" 2>&1; then
      ok "app/migrations/0001_shop.sql applies to PostgreSQL 15"
      if psql -X -q -v ON_ERROR_STOP=1 -h "$pg_dir" -p 5432 -U shop -d postgres \
           -f app/sqlcheck/queries.sql >"$scratch/psql.log" 2>&1; then
        ok "every statement of app/sqlcheck/queries.sql prepares against that schema"
      else
        fail "the repositories' statements:"
        cat "$scratch/psql.log"
      fi
    else
      fail "the migration:"
      cat "$scratch/psql.log"
    fi
  else
    skip "the migration: no PostgreSQL server could start (see $pg_bin/initdb and pg_ctl)"
  fi
fi

# TypeScript: the zod schemas type-check with the pinned compiler.
modules=${TSCHECK_MODULES:-$root/tools/tscheck/node_modules}
if [[ -x "$(command -v node)" && -f "$modules/typescript/bin/tsc" && -d "$modules/zod" ]]; then
  cat >"$scratch/tsconfig.json" <<EOF
{"compilerOptions": {"strict": true, "noEmit": true, "target": "ES2022", "module": "ES2022",
  "moduleResolution": "node", "skipLibCheck": true, "types": [], "baseUrl": ".",
  "paths": {"zod": ["$modules/zod"]}},
 "files": ["$project/app/web-types/models.ts", "$project/app/web-views/publications.ts"]}
EOF
  if node "$modules/typescript/bin/tsc" -p "$scratch/tsconfig.json" >"$scratch/tsc.log" 2>&1; then
    ok "tsc --noEmit on app/web-types and app/web-views"
  else
    fail "tsc --noEmit on app/web-types and app/web-views:"
    cat "$scratch/tsc.log"
  fi
else
  skip "tsc: typescript and zod are not installed in tools/tscheck (tools/setup.sh installs them)"
fi

# A second run writes nothing: every file keeps its modification time.
stamps >"$scratch/before"
"$vorn" gen
stamps >"$scratch/after"
if cmp -s "$scratch/before" "$scratch/after"; then
  ok "a second vorn gen rewrote nothing (modification times unchanged)"
else
  fail "a second vorn gen rewrote files:"
  diff "$scratch/before" "$scratch/after" || true
fi

# An edited generated file is the user's: the next run leaves it alone.
edited=app/backend/order/record.go
cp -p "$edited" "$scratch/original"
echo "// An edit of my own." >>"$edited"
"$vorn" gen
if tail -n 1 "$edited" | grep -qx "// An edit of my own."; then
  ok "an edit of $edited was kept by vorn gen"
else
  fail "vorn gen overwrote the edit of $edited"
fi
cp -p "$scratch/original" "$edited"

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "every check passed"
