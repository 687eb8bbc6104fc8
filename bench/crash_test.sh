#!/usr/bin/env bash
# Crash test: `vaskctl monitor` killed with SIGKILL at random moments while 4 racks
# send bursts, restarted each time; then the journal is compared with the records the
# simulator counts as acknowledged. Aim: 0 missing, 0 duplicated.
#   bash bench/crash_test.sh [KILLS] [SEED]   (default 50 and 1; VASK_BUILD_DIR, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
kills="${1:-50}"
seed="${2:-1}"
source bench/link-common.sh
start_racks 4 "$seed"
ctl() { python3 bench/linkbench.py control "$work/ready.json" "$@" >/dev/null; }
ctl "burst 0 on" "burst 1 on" "burst 2 on" "burst 3 on"

# The moments: 0.2 s to 7 s into each run, so kills land in every phase of a poll
# (reply delay, scan, store, between store and acknowledgement).
mapfile -t delays < <(python3 -c "
import random; r = random.Random($seed)
print('\n'.join('%.2f' % r.uniform(0.2, 7.0) for _ in range($kills)))")
for i in $(seq "$kills"); do
  "$vaskctl" --data-dir "$work/data" monitor >>"$work/rows.txt" 2>>"$work/monitor.log" &
  pid=$!
  sleep "${delays[$((i - 1))]}"
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
done

# A last, clean run drains what the racks still hold.
ctl "burst 0 off" "burst 1 off" "burst 2 off" "burst 3 off"
"$vaskctl" --data-dir "$work/data" monitor >>"$work/rows.txt" 2>>"$work/monitor.log" &
pid=$!
python3 bench/linkbench.py wait-drained "$work/ready.json" 120
kill -TERM "$pid"
wait "$pid"
echo "$kills kills with SIGKILL during bursts on 4 racks:"
python3 bench/linkbench.py compare "$work/data/VASK.mdb" "$work/ready.json"
