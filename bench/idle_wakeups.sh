#!/usr/bin/env bash
# Where the processor time of `vaskctl monitor` on 16 idle racks goes: its share of a core
# against rack-sim's own, and the wake-ups (voluntary context switches) per second of each
# thread, counted from /proc over a window that starts once polling runs.
#   bash bench/idle_wakeups.sh [SECONDS]     (default 30; VASK_BUILD_DIR, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
source bench/link-common.sh
start_racks 16
"$vaskctl" --data-dir "$work/data" monitor --seconds $((seconds + 10)) >"$work/rows.txt" &
monpid=$!
sleep 5
sample() { # pid -> "ticks" and per thread "name switches"
  awk '{print $14 + $15}' "/proc/$1/stat"
  for t in /proc/"$1"/task/*; do
    printf '%s %s %s\n' "$(basename "$t")" "$(tr ' ' _ <"$t/comm")" "$(awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status")"
  done
}
sample "$monpid" >"$work/mon0"; sample "$simpid" >"$work/sim0"
sleep "$seconds"
sample "$monpid" >"$work/mon1"; sample "$simpid" >"$work/sim1"
wait "$monpid" || true
python3 - "$work" "$seconds" "$(getconf CLK_TCK)" <<'PY'
import collections, sys
work, secs, hz = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
for who in ("mon", "sim"):
    a = open("%s/%s0" % (work, who)).read().split("\n")
    b = open("%s/%s1" % (work, who)).read().split("\n")
    cpu = (int(b[0]) - int(a[0])) / hz
    before = {l.split()[0]: int(l.split()[2]) for l in a[1:] if l.strip()}
    names = collections.Counter()
    switches = collections.Counter()
    for l in b[1:]:
        if not l.strip():
            continue
        tid, name, n = l.split()
        names[name] += 1
        switches[name] += int(n) - before.get(tid, 0)
    label = "vaskctl monitor" if who == "mon" else "rack-sim"
    print("%s: %.2f s of processor in %.0f s = %.2f %% of a core; wake-ups a second by thread:"
          % (label, cpu, secs, 100 * cpu / secs))
    for name, n in switches.most_common():
        print("  %-16s x%-3d %8.1f" % (name, names[name], n / secs))
PY
