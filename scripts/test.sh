#!/usr/bin/env bash
# The whole test suite: set-up and build, a throwaway PostgreSQL server for the
# storage tests, then every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

pgdir=$(mktemp -d /tmp/vask-pg.XXXXXX)
cleanup() { bash scripts/pg-cluster.sh stop "$pgdir"; }
trap cleanup EXIT
# The start's output is captured first: a failed start stops the run here instead of
# letting every PostgreSQL test skip, and only the variables it printed are exported.
if ! pgenv=$(bash scripts/pg-cluster.sh start "$pgdir"); then
  echo "test.sh: the PostgreSQL test server did not start" >&2
  exit 1
fi
for assignment in $pgenv; do
  case "$assignment" in
    VASK_TEST_PG*=?*) export "${assignment?}" ;;
    *) echo "test.sh: unexpected output from pg-cluster.sh start: $assignment" >&2; exit 1 ;;
  esac
done
if [ -z "${VASK_TEST_PGHOST:-}" ]; then
  echo "test.sh: pg-cluster.sh start named no server" >&2
  exit 1
fi

ctest --test-dir "${VASK_BUILD_DIR:-build}" --output-on-failure -j "$(nproc)" "$@"
