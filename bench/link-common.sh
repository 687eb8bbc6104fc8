# Shared by the controller link scripts: a work folder, rack-sim with N racks, and a
# data directory whose TCtrl holds the simulator's racks, in VASK.mdb or, after
# use_backend postgres, in a database of its own on the server that
# `scripts/pg-cluster.sh start` prints (VASK_TEST_PGHOST, _PGPORT, _PGUSER). Sourced, not run.
build="${VASK_BUILD_DIR:-build}"
vaskctl="$build/tools/vaskctl/vaskctl"
racksim="$build/tools/rack-sim/rack-sim"
register="$build/tests/support/register-sim-racks"
[ -x "$register" ] || register="$build/bench/support/register-sim-racks" # a build without the tests
for exe in "$vaskctl" "$racksim" "$register"; do
  [ -x "$exe" ] || { echo "missing $exe: build first (bash scripts/setup.sh)" >&2; exit 2; }
done
work=$(mktemp -d /tmp/vask-bench-link.XXXXXX)
simpid=""
pgdb=""
cleanup() {
  local p
  # Programs the script left running when it failed (a monitor must not outlive it);
  # jobs -p names only this shell's own children not yet waited for.
  for p in $(jobs -p); do [ "$p" = "$simpid" ] || kill -KILL "$p" 2>/dev/null || true; done
  [ -n "$simpid" ] && kill "$simpid" 2>/dev/null && wait "$simpid" 2>/dev/null
  [ -n "$pgdb" ] && pg_admin "DROP DATABASE IF EXISTS $pgdb WITH (FORCE)" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

pg_admin() { # pg_admin SQL: runs SQL in the server's postgres database
  psql -X -q -v ON_ERROR_STOP=1 -h "$VASK_TEST_PGHOST" -p "${VASK_TEST_PGPORT:-5432}" \
    -U "${VASK_TEST_PGUSER:-postgres}" -d postgres -c "$1"
}

# use_backend sqlite|postgres: postgres makes a fresh database on the server and points the
# data directory's System.ini at it (before start_racks); it is dropped on exit.
use_backend() {
  case "$1" in
    sqlite) ;;
    postgres)
      [ -n "${VASK_TEST_PGHOST:-}" ] || {
        echo "postgres: no server given; export what 'bash scripts/pg-cluster.sh start DIR' prints" >&2
        exit 2
      }
      command -v psql >/dev/null || { echo "postgres: psql is not installed" >&2; exit 2; }
      pgdb="vask_bench_$(python3 -c 'import uuid; print(uuid.uuid4().hex[:16])')"
      pg_admin "CREATE DATABASE $pgdb" >/dev/null || { pgdb=""; exit 1; }
      mkdir -p "$work/data"
      cat >"$work/data/System.ini" <<INI
[System]
DBDriver=QPSQL
DBHost=$VASK_TEST_PGHOST
DBPort=${VASK_TEST_PGPORT:-5432}
DBName=$pgdb
DBUser=${VASK_TEST_PGUSER:-postgres}
INI
      ;;
    *) echo "unknown database $1: sqlite or postgres" >&2; exit 2 ;;
  esac
}

# start_racks N [SEED]
start_racks() {
  "$racksim" --racks "$1" --seed "${2:-1}" --ready-file "$work/ready.json" >"$work/sim.log" 2>&1 &
  simpid=$!
  for _ in $(seq 100); do [ -s "$work/ready.json" ] && break; sleep 0.1; done
  [ -s "$work/ready.json" ] || { echo "rack-sim did not start:" >&2; cat "$work/sim.log" >&2; exit 1; }
  "$vaskctl" --data-dir "$work/data" init-db >/dev/null
  "$register" --data-dir "$work/data" --ready-file "$work/ready.json"
}
