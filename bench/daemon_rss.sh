#!/usr/bin/env bash
# Resident memory of the service over a long run: N calculator devices of 20 parameters (1 s
# period, every poll stored; the scale benchmark's configuration, default 5,000), the databases
# made by a first short run, then the measured run, whose resident memory (VmRSS) it prints every
# minute for MINUTES minutes (default 60) with the machine's load and the periods lost in that
# minute. Last it prints the first, 5-minute and last values and how much the memory grew after
# the first 5 minutes (target: under 10 %).
# Usage: bench/daemon_rss.sh <build dir> [devices] [minutes]; the data goes under TMPDIR. It runs
# in a network namespace of its own when it may make one, so that its ports meet no other.
set -euo pipefail
if [ -z "${VARNO_RSS_NETNS:-}" ] && unshare -n true 2>/dev/null; then
  exec unshare -n env VARNO_RSS_NETNS=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
build=$(cd "${1:-build}" && pwd)
count=${2:-5000}
minutes=${3:-60}
here=$(cd "$(dirname "$0")" && pwd)
py() { PYTHONPATH="$here" command -p python3 "$@"; }
. "$here/service.sh"

work=$(mktemp -d)
pid=
trap 'if [ -n "$pid" ]; then kill -TERM $pid 2>/dev/null || true; wait $pid 2>/dev/null || true; fi; rm -rf "$work"' EXIT
cp "$build/daemon/KivDaemon" "$work/"
py "$here/scale_config.py" "$work" "$count"
start_service "$work"
sleep 3
kill -TERM $pid; wait $pid || true
start_service "$work"
echo "($count devices; data folder $work on $(stat -f -c %T "$work"); machine load: $(cut -d' ' -f1-3 /proc/loadavg))"
py - "$work" "$count" "$pid" "$minutes" <<'EOF'
import sys, time
from scale_config import lost_periods
work, count, pid, minutes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
def rss():
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS"): return int(line.split()[1]) / 1024
start = time.time()
series = []
for minute in range(minutes + 1):
    time.sleep(max(0, start + minute * 60 - time.time()))
    now = time.time()
    lost = f"{lost_periods(work, count, now - 60, now - 2)[0]:.2f} %" if minute else "-"
    series.append(rss())
    load = open("/proc/loadavg").read().split()[:3]
    print(f"minute {minute:3d}: RSS {series[-1]:8.1f} MiB, lost periods in the minute before {lost}, "
          f"machine load {' '.join(load)}", flush=True)
at5 = series[min(5, len(series) - 1)]
print(f"RSS first {series[0]:.1f} MiB, at 5 minutes {at5:.1f} MiB, last ({minutes} min) {series[-1]:.1f} MiB; "
      f"growth after the first 5 minutes {100 * (series[-1] - at5) / at5:.1f} %")
EOF
