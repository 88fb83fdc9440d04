#!/usr/bin/env bash
# CPU of the add-device wizard left open on its first page, with the accessibility bridge on (as
# for a user with a screen reader) and off: per cent of one core, median of ROUNDS runs of
# desktop_cpu_probe on a virtual X server, the wizard alone ("wizard") and over the program's main
# window on the demonstration configuration ("main" without the wizard, "program" with it).
# "On" runs a session bus and the AT-SPI bus of its own, marks it enabled for a screen reader, asks
# Qt to serve it (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1) and has bench/atspi_listener.py listen to
# every object, window and focus event as a reader does; the events it took are printed.
# Usage: bench/wizard_a11y_cpu.sh <build dir> [ROUNDS]
# Environment: SETTLE (5), MEASURE (30). Needs root (or CAP_SYS_ADMIN) for a network namespace
# (the program opens its servers), Xvfb, dbus-daemon, at-spi2-core, python3-dbus and python3-gi.
set -euo pipefail
if [ -z "${VARNO_A11Y_NETNS:-}" ]; then
  VARNO_A11Y_NETNS=1 exec unshare -n -- "$0" "$@"
fi
ip link set lo up
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "$1")
rounds=${2:-3}
settle=${SETTLE:-5}
measure=${MEASURE:-30}
work=$(mktemp -d)
xpid= dpid= apid= lpid=
cleanup() {
  for pid in $lpid $apid $dpid $xpid; do kill "$pid" 2>/dev/null || true; done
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
dbus-daemon --session --nofork --print-address=4 --address="unix:path=$work/bus" 4> "$work/bus.address" 2> /dev/null &
dpid=$!
for _ in $(seq 100); do [ -s "$work/bus.address" ] && break; sleep 0.1; done
session_bus=$(head -1 "$work/bus.address")
DBUS_SESSION_BUS_ADDRESS=$session_bus /usr/libexec/at-spi-bus-launcher --launch-immediately > /dev/null 2>&1 &
apid=$!
for property in IsEnabled ScreenReaderEnabled; do
  for _ in $(seq 100); do
    DBUS_SESSION_BUS_ADDRESS=$session_bus dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
      org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:$property variant:boolean:true \
      > /dev/null 2>&1 && break
    sleep 0.1
  done
done
mkdir -p "$work/demo"
cp -r "$root/packaging/demo/varnoscopia" "$work/demo/"

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
declare -A results
echo "machine: $(nproc) cores, $(uptime)"
for ((r = 1; r <= rounds; r++)); do
  for mode in wizard main program; do
    for bridge in off on; do
      if [ "$bridge" = on ]; then
        DBUS_SESSION_BUS_ADDRESS=$session_bus /usr/bin/python3 "$root/bench/atspi_listener.py" > "$work/listener" 2>&1 &
        lpid=$!
        for _ in $(seq 100); do grep -q listening "$work/listener" 2>/dev/null && break; sleep 0.1; done
        line=$(FOLDER="$work/demo" DBUS_SESSION_BUS_ADDRESS=$session_bus QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
          "$build/bench/desktop_cpu_probe" "$mode" "$settle" "$measure" 2> /dev/null | tail -1)
        kill -TERM "$lpid"
        wait "$lpid" || true
        lpid=
        echo "  events a reader took ($mode): $(grep -v listening "$work/listener" | tr '\n' ' ')"
      else
        line=$(FOLDER="$work/demo" env -u DBUS_SESSION_BUS_ADDRESS QT_ACCESSIBILITY=0 \
          "$build/bench/desktop_cpu_probe" "$mode" "$settle" "$measure" 2> /dev/null | tail -1)
      fi
      cpu=$(echo "$line" | awk '{print $2}')
      echo "round $r, $mode, bridge $bridge: $cpu % of a core"
      results["$mode $bridge"]+="$cpu "
    done
  done
done
echo "load after: $(uptime)"
for mode in wizard main program; do
  for bridge in off on; do echo "median, $mode, bridge $bridge: $(echo "${results["$mode $bridge"]}" | median) % of a core"; done
done
