#!/usr/bin/env bash
# CPU of the add-device wizard left open on its first page, with the accessibility bridge on (as
# for a user with a screen reader) and off: per cent of one core, median of ROUNDS runs of
# desktop_cpu_probe on a virtual X server. "On" runs a session bus and the AT-SPI bus of its own
# and asks Qt to serve it (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1); "off" runs without them.
# Usage: bench/wizard_a11y_cpu.sh <build dir> [ROUNDS]
# Environment: SETTLE (5), MEASURE (30). Needs Xvfb, dbus-daemon and at-spi2-core.
set -euo pipefail
build=$(realpath "$1")
rounds=${2:-3}
settle=${SETTLE:-5}
measure=${MEASURE:-30}
work=$(mktemp -d)
xpid= dpid= apid=
cleanup() {
  [ -n "$apid" ] && kill "$apid" 2>/dev/null || true
  [ -n "$dpid" ] && kill "$dpid" 2>/dev/null || true
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec 3> >(cat > "$work/display")
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp > /dev/null 2>&1 &
xpid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"
export XDG_RUNTIME_DIR="$work/xdg"
mkdir -m 0700 "$work/xdg"

# A session bus and the accessibility bus beside it, both of this run alone.
dbus-daemon --session --nofork --print-address=4 --address="unix:path=$work/bus" 4> "$work/bus.address" &
dpid=$!
for _ in $(seq 100); do [ -s "$work/bus.address" ] && break; sleep 0.1; done
session_bus=$(head -1 "$work/bus.address")
DBUS_SESSION_BUS_ADDRESS=$session_bus /usr/libexec/at-spi-bus-launcher --launch-immediately > "$work/atspi.log" 2>&1 &
apid=$!
for _ in $(seq 100); do
  DBUS_SESSION_BUS_ADDRESS=$session_bus dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
    org.a11y.Bus.GetAddress > /dev/null 2>&1 && break
  sleep 0.1
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
declare -A results
echo "machine: $(nproc) cores, $(uptime)"
for ((r = 1; r <= rounds; r++)); do
  for bridge in off on; do
    if [ "$bridge" = on ]; then
      line=$(DBUS_SESSION_BUS_ADDRESS=$session_bus QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
        "$build/bench/desktop_cpu_probe" wizard "$settle" "$measure" 2> "$work/probe.log" | tail -1)
    else
      line=$(env -u DBUS_SESSION_BUS_ADDRESS QT_ACCESSIBILITY=0 \
        "$build/bench/desktop_cpu_probe" wizard "$settle" "$measure" 2> "$work/probe.log" | tail -1)
    fi
    cpu=$(echo "$line" | awk '{print $2}')
    echo "round $r, bridge $bridge: $cpu % of a core"
    results["$bridge"]+="$cpu "
  done
done
echo "load after: $(uptime)"
for key in off on; do echo "median, bridge $key: $(echo "${results[$key]}" | median) % of a core"; done
