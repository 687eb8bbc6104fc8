# Shared by the controller link scripts: a work folder, rack-sim with N racks, and a
# data directory whose TCtrl holds the simulator's racks. Sourced, not run.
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
cleanup() {
  [ -n "$simpid" ] && kill "$simpid" 2>/dev/null && wait "$simpid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# start_racks N [SEED]
start_racks() {
  "$racksim" --racks "$1" --seed "${2:-1}" --ready-file "$work/ready.json" >"$work/sim.log" 2>&1 &
  simpid=$!
  for _ in $(seq 100); do [ -s "$work/ready.json" ] && break; sleep 0.1; done
  [ -s "$work/ready.json" ] || { echo "rack-sim did not start:" >&2; cat "$work/sim.log" >&2; exit 1; }
  "$vaskctl" --data-dir "$work/data" init-db >/dev/null
  "$register" --data-dir "$work/data" --ready-file "$work/ready.json"
}
