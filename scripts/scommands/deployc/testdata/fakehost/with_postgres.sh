# Sourced by the end-to-end scripts that need the fake deployment host with a real PostgreSQL
# behind its "compose exec": starts a PostgreSQL 15 server on a unix socket with database "shop"
# (table item: (1, lamp), (2, desk)), then the fake host in $work/host, whose postgres service
# reaches that server. Both stop, and $work is removed, when the script exits. Expects $work,
# $fakehost, $fake_tool and $pg_bin; defines host, pg, as_postgres and sql.
as_postgres() { if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
host=$work/host
pg=$(mktemp -d /tmp/vorn-fakehost-pg-XXXXXX)
stop_all() {
  bash "$fakehost/host.sh" stop "$host" >/dev/null 2>&1
  as_postgres "$pg_bin/pg_ctl" -D "$pg/data" -m immediate -w stop >/dev/null 2>&1
  rm -rf "$pg" "$work"
}
trap stop_all EXIT
[ "$(id -u)" = 0 ] && chown postgres: "$pg"
if ! as_postgres "$pg_bin/initdb" -A trust -U vorn -E UTF8 --no-sync -D "$pg/data" >"$pg/initdb.log" 2>&1 ||
   ! as_postgres "$pg_bin/pg_ctl" -D "$pg/data" -l "$pg/log" -w \
       -o "-k $pg -c listen_addresses='' -p 5432 -c fsync=off" start >/dev/null 2>&1; then
  echo "FAIL: the PostgreSQL server did not start:"; cat "$pg/initdb.log" "$pg/log" 2>/dev/null; exit 1
fi
sql() { psql -X -q -At -v ON_ERROR_STOP=1 -h "$pg" -p 5432 -U vorn "$@"; }
sql -d postgres -c 'CREATE DATABASE shop'
sql -d shop -c "CREATE TABLE item (id int PRIMARY KEY, name text); INSERT INTO item VALUES (1, 'lamp'), (2, 'desk')"
if ! bash "$fakehost/host.sh" start "$host" "$fake_tool" >"$work/host.log" 2>&1; then
  echo "FAIL: the fake host did not start:"; cat "$work/host.log"; exit 1
fi
printf 'POSTGRES_USER=vorn\nPOSTGRES_DB=shop\nPOSTGRES_PASSWORD=unused\nPGHOST=%s\n' "$pg" \
  >"$host/docker-postgres.env"
