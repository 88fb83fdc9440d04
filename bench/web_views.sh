#!/usr/bin/env bash
# The service's pages and chart pictures under load, on the devices of the scale benchmark
# (calculator devices of 20 parameters, 1 s period, every poll stored, in the window "Bench"), with
# one chart view of four parameters of the first device:
#  (a) at 100 devices: the device list page and the chart PNG of the last hour, answers/s and p99
#      with 1, 8 and 64 clients (bench_webload), and each rate at 8 and 64 clients against 1;
#  (b) at 1,000 devices: lost polling periods over a window idle and over a window while 64
#      clients fetch the chart PNG, with the PNG answers/s of that window;
#  (c) at 100 devices, the chart's device with two hours of rows stored before the last minutes:
#      the chart PNG of a fixed past minute ("past", one picture), of a period that reaches an
#      hour into the future ("future", a new picture after each poll) and of a period of its own
#      per request ("each", every request drawn), each at 1, 8 and 64 clients in turn (ROUNDS
#      rounds, default 2), with each rate at 8 and 64 clients against 1; "each" asks, in every
#      run, the same 1,800 hours of the seeded rows, one after the other. With PERF_OUT a file
#      name, perf records the service while 8 clients fetch PERF_NAME (default past);
#  (p) at 100 devices: the device list page at 1 and 8 clients, answers/s and the service's
#      processor time per answer, its processor time over an idle window as long taken off: a
#      figure that other load on the machine moves less than the rate.
#  (h) at 100 devices, on a fresh service: the chart PNG of the last hour as (p) measures the page
#      (its rows are those of the warm-up, but their period may hold an hour of them).
# Usage: bench/web_views.sh <build dir> [parts, default ab]. It runs in a network namespace of
# its own when it may.
set -euo pipefail
. "$(dirname "$0")/service.sh"
own_network_namespace "$@"
build=$(cd "${1:-build}" && pwd)
parts=${2:-ab}
window=${WINDOW_SECONDS:-10}
warmup=${WARMUP_SECONDS:-15}
here=$(cd "$(dirname "$0")" && pwd)
py() { PYTHONPATH="$here" command -p python3 "$@"; }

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
  sleep "${2:-$warmup}"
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

# The service's user and system clock ticks so far.
service_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }

# Answers/s of Target at 1 and 8 clients and the service's processor time per answer, its time
# over an idle window as long taken off; Label names the figures.
processor_per_answer() {
  local label=$1 target=$2 idle0 idle busy0 busy rate clients
  "$build/bench/bench_webload" 8077 "$target" 1 1 >/dev/null
  idle0=$(service_ticks); sleep "$window"; idle=$(($(service_ticks) - idle0))
  for clients in 1 8; do
    busy0=$(service_ticks)
    rate=$("$build/bench/bench_webload" 8077 "$target" "$window" $clients | awk '/clients:/ {print $5}')
    busy=$(($(service_ticks) - busy0))
    printf '== %s, %d clients: %s req/s, service processor time %.1f us per answer (idle %.1f %% of a core)\n' \
      "$label" $clients "$rate" "$(echo "($busy - $idle) / $(getconf CLK_TCK) / ($rate * $window) * 1000000" | bc -l)" \
      "$(echo "$idle / $(getconf CLK_TCK) / $window * 100" | bc -l)"
  done
}

if [[ $parts == *p* ]]; then
  run 100
  processor_per_answer "(p) device list page" "/?request=frame&guid=$(quoted "$tree")"
  stop
fi

if [[ $parts == *h* ]]; then
  run 100
  processor_per_answer "(h) chart PNG of the last hour" "$(chart_target)"
  stop
fi

if [[ $parts == *c* ]]; then
  # The chart's device gets two hours of rows before the last minutes, so that a drawn period
  # holds thousands of points per line.
  run 100 3
  kill -TERM $pid; wait $pid || true; pid=
  py -c "import scale_config, sys, time; scale_config.seed_rows(sys.argv[1], 0, int(time.time()) - 7200 - 120, 7200)" "$work"
  start_service "$work"
  for ((t = 0; t < 500; t++)); do curl -s --noproxy '*' -o /dev/null http://127.0.0.1:8077/ && break; sleep 0.02; done
  sleep "${CHART_WARMUP_SECONDS:-80}"
  # Seconds are allowed in the period: the minute ends well before now, so its rows are all in.
  past="/?request=chart&guid=$(quoted "$chart")&start=$(date -d '-75 sec' '+%Y-%m-%dT%H:%M:%S')&end=$(date -d '-15 sec' '+%Y-%m-%dT%H:%M:%S')&format=1"
  future="/?request=chart&guid=$(quoted "$chart")&start=$(date -d '-1 hour' '+%Y-%m-%dT%H:%M')&end=$(date -d '+1 hour' '+%Y-%m-%dT%H:%M')&format=1"
  rate() { "$build/bench/bench_webload" 8077 "$1" "${window_c:-3}" "$2" | awk '/clients:/ {print $5, $8}'; }
  # Each request its own hour of the seeded rows, from one base for every run: every one is drawn.
  export VARNO_PERIOD_BASE=$(($(date +%s) - 7200))
  each="/?request=chart&guid=$(quoted "$chart")&start={start}&end={end}&format=1"
  for name in past future each; do
    target=${!name}
    echo "== (c) chart PNG of the $name period, 1 / 8 / 64 clients (machine load: $(cut -d' ' -f1-3 /proc/loadavg))"
    for ((r = 0; r < ${ROUNDS:-2}; r++)); do
      read -r one p1 < <(rate "$target" 1)
      if [ -n "${PERF_OUT:-}" ] && [ $name = "${PERF_NAME:-past}" ] && [ $r = 0 ]; then
        perf record -g -o "$PERF_OUT" -p $pid -- sleep 3 >/dev/null 2>&1 &
        perfpid=$!
        read -r eight p8 < <(rate "$target" 8)
        wait $perfpid || true
      else
        read -r eight p8 < <(rate "$target" 8)
      fi
      read -r sixty p64 < <(rate "$target" 64)
      printf '%s: 1 client %s req/s (p99 %s ms), 8: %s (p99 %s ms), 64: %s (p99 %s ms); 8 against 1: %.2fx, 64 against 1: %.2fx\n' \
        "$name" "$one" "$p1" "$eight" "$p8" "$sixty" "$p64" "$(echo "$eight / $one" | bc -l)" "$(echo "$sixty / $one" | bc -l)"
    done
  done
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
worst = []
(li, ni), (ll, nl) = lost(idle0, idle1), lost_periods(work, count, load0, load1, worst)
print(f"{count} devices: lost periods idle {li:.2f} % ({ni}), while 64 clients fetch the chart PNG {ll:.2f} % ({nl})")
if worst: print("most lost under load: " + ", ".join(f"{db[1:9]} {n}" for n, db in worst))
EOF
  stop
fi
