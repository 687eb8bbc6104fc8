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

builddir=${VASK_BUILD_DIR:-build}
log="$builddir/Testing/Temporary/LastTest.log"
rm -f "$log"
# A test that fails is run once more: a second failure fails the suite, and a failure
# followed by a pass is still listed below, so a flaky test never goes unnoticed.
status=0
ctest --test-dir "$builddir" --output-on-failure --repeat until-pass:2 -j "$(nproc)" "$@" || status=$?
# A failing GUI test's output can run to thousands of lines; repeat only what each failed
# run said of its failures, so the end of the log names the check that failed.
if [ -f "$log" ]; then
  failures=$(awk '
    /^[0-9]+\/[0-9]+ Testing: / { name = $3; said = ""; next }
    /^(FAIL!|XPASS|QFATAL|Received signal|   Loc: |   Actual |   Expected )/ {
      said = said "    " substr($0, 1, 400) "\n"; next
    }
    /^Test Pass(ed\.| Reason:)/ { name = ""; next }
    /" end time: / { if (name != "") printf "  %s:\n%s", name, (said == "" ? "    (no check failed: it crashed or timed out)\n" : said); name = "" }' "$log")
  if [ -n "$failures" ]; then
    if [ "$status" -eq 0 ]; then
      echo "test.sh: these runs failed and passed when run again (flaky):"
    else
      echo "test.sh: the failed runs, test by test:"
    fi
    printf '%s\n' "$failures"
  fi
fi
exit "$status"
