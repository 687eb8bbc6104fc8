#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the tests: start DIR prints the environment
# the tests read (and nothing else on stdout); stop DIR removes it. Listens only on a
# socket inside DIR. A failed start exits non-zero with the server's log on stderr.
set -euo pipefail
cmd="$1"; dir="$2"
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -n "$bin" ] || { echo "pg-cluster: PostgreSQL is not installed" >&2; exit 1; }
as_pg() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
fail() {
  echo "pg-cluster: $1" >&2
  [ -f "$2" ] && tail -n 20 "$2" >&2
  exit 1
}
case "$cmd" in
  start)
    mkdir -p "$dir"
    [ "$(id -u)" -eq 0 ] && chown postgres "$dir"
    as_pg "$bin/initdb" -D "$dir/data" -A trust -U postgres >"$dir/initdb.log" 2>&1 ||
      fail "initdb failed" "$dir/initdb.log"
    as_pg "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
      -o "-k $dir -c listen_addresses='' -p 5439 -c fsync=off" start >/dev/null ||
      fail "the server did not start" "$dir/server.log"
    echo "VASK_TEST_PGHOST=$dir VASK_TEST_PGPORT=5439 VASK_TEST_PGUSER=postgres"
    ;;
  stop)
    as_pg "$bin/pg_ctl" -D "$dir/data" -m fast stop >/dev/null 2>&1 || true
    rm -rf "$dir"
    ;;
  *) echo "usage: pg-cluster.sh start|stop DIR" >&2; exit 2 ;;
esac
