#!/usr/bin/env bash
# Processor time of `vaskctl monitor` polling 16 idle racks, with the protocol's own
# waits (reply delay 500 ms). Aim: under 1 % of one core.
#   bash bench/monitor_cpu.sh [SECONDS]     (default 60; VASK_BUILD_DIR, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
source bench/link-common.sh
start_racks 16
/usr/bin/time -f '%U %S %e' -o "$work/time" \
  "$vaskctl" --data-dir "$work/data" monitor --seconds "$seconds" >"$work/rows.txt"
read -r user sys elapsed <"$work/time"
polls=$(python3 - "$work/ready.json" <<'PY'
import sys
sys.path.insert(0, "bench")
import linkbench
ctl = linkbench.Control(sys.argv[1])
print(sum(ctl.json("counters %d" % i)["polls"] for i in range(16)))
PY
)
python3 - "$user" "$sys" "$elapsed" "$polls" <<'PY'
import sys
user, sys_, elapsed, polls = map(float, sys.argv[1:])
cpu = user + sys_
print("vaskctl monitor, 16 idle racks: %.0f s, %d polls, processor %.2f s (user %.2f, system %.2f)"
      % (elapsed, polls, cpu, user, sys_))
print("share of one core: %.2f %% (aim: under 1 %%)" % (100.0 * cpu / elapsed))
PY
