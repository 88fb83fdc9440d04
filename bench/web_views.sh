#!/usr/bin/env bash
# The service's pages and chart pictures under load, on the devices of the scale benchmark
# (calculator devices of 20 parameters, 1 s period, every poll stored, in the window "Bench"), with
# one chart view of four parameters of the first device:
#  (a) at 100 devices: the device list page and the chart PNG of the last hour, answers/s and p99
#      with 1, 8 and 64 clients (bench_webload), and each rate at 8 and 64 clients against 1;
#  (b) at 1,000 devices: lost polling periods over a window idle and over a window while 64
#      clients fetch the chart PNG, with the PNG answers/s of that window.
# Usage: bench/web_views.sh <build dir> [parts, default ab]. It runs in a network namespace of
# its own when it may.
set -euo pipefail
if [ -z "${VARNO_WEB_NETNS:-}" ] && unshare -n true 2>/dev/null; then
  exec unshare -n env VARNO_WEB_NETNS=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
build=$(cd "${1:-build}" && pwd)
parts=${2:-ab}
window=${WINDOW_SECONDS:-10}
warmup=${WARMUP_SECONDS:-15}
here=$(cd "$(dirname "$0")" && pwd)
py() { PYTHONPATH="$here" command -p python3 "$@"; }
. "$here/service.sh"

tree="{7E000000-0000-4000-8000-000000000001}"
chart="{7E000000-0000-4000-8000-0000000000C1}"
quoted() { local g=$1; g=${g/\{/%7B}; echo "${g/\}/%7D}"; }

# The configuration of Count devices in Work, with the program: the scale benchmark's devices and
# windows, the web server on, and the chart view.
write_config() {
  local work=$1 count=$2
  cp "$build/daemon/KivDaemon" "$work/"
  py "$here/scale_config.py" "$work" "$count"
  printf '[WebServer]\nActive=1\nPort=8077\n' >"$work/varnoscopia/webserver.ini"
  mkdir -p "$work/varnoscopia/chartstatistics"
  {
    printf '[AttachableFrame]\nGUID=%s\nCaption=Bench chart\n[ChartStatisticFrame]\nAutoUpdateMode=0\n' "$chart"
    for p in 0 1 2 3; do printf '[Series%d]\nGUID={00000000-0002-4000-8000-%012X}\n' $p $p; done
  } >"$work/varnoscopia/chartstatistics/$chart.ini"
}

# The chart PNG of the hour up to now.
chart_target() {
  echo "/?request=chart&guid=$(quoted "$chart")&start=$(date -d '-1 hour' '+%Y-%m-%dT%H:%M')&end=$(date '+%Y-%m-%dT%H:%M')&format=1"
}

work=$(mktemp -d)
pid=
trap 'if [ -n "$pid" ]; then kill -TERM $pid 2>/dev/null || true; wait $pid 2>/dev/null || true; fi; rm -rf "$work"' EXIT

run() {
  local count=$1
  rm -rf "$work"/*
  write_config "$work" "$count"
  start_service "$work"
  for ((t = 0; t < 500; t++)); do curl -s --noproxy '*' -o /dev/null http://127.0.0.1:8077/ && break; sleep 0.02; done
  sleep "$warmup"
  echo "($count devices, machine load: $(cut -d' ' -f1-3 /proc/loadavg))"
}

stop() {
  kill -TERM $pid; wait $pid || true; pid=
}

if [[ $parts == *a* ]]; then
  run 100
  echo "== (a) device list page, 100 devices"
  "$build/bench/bench_webload" 8077 "/?request=frame&guid=$(quoted "$tree")" 3
  echo "== (a) chart PNG, 4 lines of the last hour"
  "$build/bench/bench_webload" 8077 "$(chart_target)" 3
  stop
fi

if [[ $parts == *b* ]]; then
  run 1000
  echo "== (b) lost periods at 1000 devices, idle and while 64 clients fetch the chart PNG"
  py - "$work" 1000 "$window" "$build/bench/bench_webload" "$(chart_target)" <<'EOF'
import subprocess, sys, time
from scale_config import lost_periods
work, count, window, load, target = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
lost = lambda a, b: lost_periods(work, count, a, b)
idle0 = time.time(); time.sleep(window); idle1 = time.time()
load0 = time.time()
out = subprocess.run([load, "8077", target, str(window), "64"], capture_output=True, text=True).stdout
load1 = time.time()
time.sleep(3)  # the last rows of the window reach their databases
print(out.strip().splitlines()[-1])
(li, ni), (ll, nl) = lost(idle0, idle1), lost(load0, load1)
print(f"{count} devices: lost periods idle {li:.2f} % ({ni}), while 64 clients fetch the chart PNG {ll:.2f} % ({nl})")
EOF
  stop
fi
