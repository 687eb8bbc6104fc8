#!/usr/bin/env bash
# The console against the rack simulator with a demo database.
# The demo data directory is ./demo-data (or $VASK_DEMO_DIR); it is made once.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

build="${VASK_BUILD_DIR:-build}"
data="${VASK_DEMO_DIR:-$PWD/demo-data}"
if [ ! -f "$data/VASK.mdb" ]; then
  "$build/tools/vaskctl/vaskctl" --data-dir "$data" init-db --demo
fi

rack_args=()
name_args=()
while IFS=$'\t' read -r name ip port rip rport; do
  rack_args+=(--rack "$ip:$port:$rport")
  name_args+=(--name "$name")
done < <("$build/tools/vaskctl/vaskctl" --data-dir "$data" racks)

# Random events every few seconds, so the real-time view has something to show.
# Each rack's camera page on its own address, port 8081, where the demo's preferences point.
"$build/tools/rack-sim/rack-sim" "${rack_args[@]}" "${name_args[@]}" --camera-port 8081 --control "127.0.0.1:${VASK_SIM_CONTROL_PORT:-4900}" \
  --auto "${VASK_DEMO_EVENT_MS:-4000}" --seed 1 > "$data/rack-sim.log" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
for _ in $(seq 50); do grep -q READY "$data/rack-sim.log" 2>/dev/null && break; sleep 0.1; done
if ! grep -q READY "$data/rack-sim.log"; then
  echo "demo: the rack simulator did not start:" >&2
  cat "$data/rack-sim.log" >&2
  exit 1
fi
echo "demo: $(( ${#rack_args[@]} / 2 )) racks simulated; control channel on 127.0.0.1:${VASK_SIM_CONTROL_PORT:-4900}"
echo "demo: log in as Morvin / Morvin"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: no display; running the console on a virtual screen (Xvfb)" >&2
  xvfb-run -a -s "-screen 0 1600x1000x24" "$build/src/vask" --data-dir "$data"
else
  "$build/src/vask" --data-dir "$data"
fi
