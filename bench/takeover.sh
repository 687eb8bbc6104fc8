#!/usr/bin/env bash
# Take-over: a `vaskctl monitor` polls 4 racks in burst mode while a second stands by; the
# poller is killed with SIGKILL at a random moment and the time until the standby says
# "poller: taking over" is measured; a new standby is started for the next run. Then the
# journal is compared with the records the simulator counts as acknowledged.
# Aim: every take-over under 5 s, 0 missing, 0 duplicated.
#   bash bench/takeover.sh [RUNS] [SEED] [sqlite|postgres]
# (default 20, 1 and sqlite; VASK_BUILD_DIR, default build). postgres: a fresh database on
# the server of VASK_TEST_PGHOST/PGPORT/PGUSER (what scripts/pg-cluster.sh start prints),
# where the poller lock is a session advisory lock instead of the file beside VASK.mdb.
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-20}"
seed="${2:-1}"
source bench/link-common.sh
use_backend "${3:-sqlite}"
start_racks 4 "$seed"
ctl() { python3 bench/linkbench.py control "$work/ready.json" "$@" >/dev/null; }
ctl "burst 0 on" "burst 1 on" "burst 2 on" "burst 3 on"

# wait_line FILE TEXT SECONDS: waits for a line in a growing file; prints the moment it
# appeared (seconds since 1970) or exits 1.
wait_line() {
  python3 - "$@" <<'PY'
import sys, time
path, text, limit = sys.argv[1], sys.argv[2], float(sys.argv[3])
deadline = time.time() + limit
while time.time() < deadline:
    with open(path, errors="replace") as f:
        if text in f.read():
            print("%.3f" % time.time())
            sys.exit(0)
    time.sleep(0.005)
sys.exit(1)
PY
}

mapfile -t delays < <(python3 -c "
import random; r = random.Random($seed)
print('\n'.join('%.2f' % r.uniform(0.5, 6.0) for _ in range($runs)))")

start_monitor() { # start_monitor N: the monitor's pid in $pid, its stderr in $work/mon-N.log
  : >"$work/mon-$1.log"
  "$vaskctl" --data-dir "$work/data" monitor >>"$work/rows.txt" 2>>"$work/mon-$1.log" &
  pid=$!
}

start_monitor 0
poller=$pid
wait_line "$work/mon-0.log" "poller: polling" 30 >/dev/null || { echo "the first monitor did not poll" >&2; exit 1; }
times=()
for i in $(seq "$runs"); do
  start_monitor "$i"
  standby=$pid
  wait_line "$work/mon-$i.log" "standby: poller is" 30 >/dev/null || { echo "run $i: no standby line" >&2; exit 1; }
  sleep "${delays[$((i - 1))]}"
  killed=$(python3 -c 'import time; print("%.3f" % time.time())')
  kill -KILL "$poller"
  wait "$poller" 2>/dev/null || true
  took=$(wait_line "$work/mon-$i.log" "poller: taking over" 60) || { echo "run $i: no take-over within 60 s" >&2; exit 1; }
  t=$(python3 -c "print('%.3f' % ($took - $killed))")
  echo "run $i: killed ${delays[$((i - 1))]} s into the watch, taken over after $t s"
  times+=("$t")
  poller=$standby
done

# The last poller drains what the racks still hold, then stops cleanly.
ctl "burst 0 off" "burst 1 off" "burst 2 off" "burst 3 off"
python3 bench/linkbench.py wait-drained "$work/ready.json" 120
kill -TERM "$poller"
wait "$poller"
python3 -c "
import statistics, sys
t = sorted(float(x) for x in sys.argv[1:])
print('take-over after SIGKILL, %d runs: min %.3f s, median %.3f s, max %.3f s (aim: under 5 s)'
      % (len(t), t[0], statistics.median(t), t[-1]))" "${times[@]}"
python3 bench/linkbench.py compare "$work/data" "$work/ready.json"
