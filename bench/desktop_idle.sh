#!/usr/bin/env bash
# CPU of the desktop program doing nothing on the demo configuration (one calculator polled every
# second), under a virtual X server: utime+stime of the whole process from /proc/<pid>/stat over
# MEASURE s, SETTLE s after the start; with polling on (the device's autostart) and with it off.
# Given a second program (an older build), runs the two by turns, ROUNDS times each.
# Usage: bench/desktop_idle.sh <VarnoScopiaL> [<older VarnoScopiaL>] [ROUNDS]
# Environment: SETTLE (20), MEASURE (10). Needs root (or CAP_SYS_ADMIN) for a network namespace.
set -euo pipefail
# A network of its own: the demo's servers find their ports free whatever else runs here.
if [ -z "${VARNO_IDLE_NETNS:-}" ]; then
  VARNO_IDLE_NETNS=1 exec unshare -n -- "$0" "$@"
fi
ip link set lo up
root=$(cd "$(dirname "$0")/.." && pwd)
programs=("$(realpath "$1")")
[ -n "${2:-}" ] && programs+=("$(realpath "$2")")
rounds=${3:-3}
settle=${SETTLE:-20}
measure=${MEASURE:-10}
hz=$(getconf CLK_TCK)
work=$(mktemp -d)
xpid= ppid_=
cleanup() {
  [ -n "$ppid_" ] && kill -KILL "$ppid_" 2>/dev/null || true
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own for all runs.
exec 3> >(cat > "$work/display")
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp > /dev/null 2>&1 &
xpid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# Prints the per-cent of one core the program used, and the X server's, over the measure.
run() {  # <program> <autostart 0|1>
  local dir="$work/run"
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$1" "$dir/VarnoScopiaL"
  cp -r "$root/packaging/demo/varnoscopia" "$dir/"
  sed -i "s/^Autostart=.*/Autostart=$2/" "$dir"/varnoscopia/devices/*.ini
  nice -n 5 "$dir/VarnoScopiaL" -portable -nosplash -english > "$dir/out.txt" 2>&1 &
  ppid_=$!
  sleep "$settle"
  local p0 x0 p1 x1
  p0=$(ticks "$ppid_")
  x0=$(ticks "$xpid")
  sleep "$measure"
  p1=$(ticks "$ppid_")
  x1=$(ticks "$xpid")
  kill -TERM "$ppid_" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$ppid_" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$ppid_" 2>/dev/null || true
  wait "$ppid_" 2>/dev/null || true
  ppid_=
  echo "$(echo "scale=2; 100 * ($p1 - $p0) / $hz / $measure" | bc) $(echo "scale=2; 100 * ($x1 - $x0) / $hz / $measure" | bc)"
}

echo "machine: $(nproc) cores, $(uptime)"
declare -A results
for ((r = 1; r <= rounds; r++)); do
  for mode in 1 0; do
    for i in "${!programs[@]}"; do
      read -r cpu xcpu < <(run "${programs[$i]}" "$mode")
      label="program $((i + 1)) polling $([ "$mode" = 1 ] && echo on || echo off)"
      echo "round $r, $label: $cpu % of a core (X server $xcpu %)"
      results["$i,$mode"]+="$cpu "
    done
  done
done
echo "load after: $(uptime)"
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
for mode in 1 0; do
  line="polling $([ "$mode" = 1 ] && echo on || echo off), median % of a core:"
  for i in "${!programs[@]}"; do line+=" program $((i + 1)) $(echo "${results["$i,$mode"]}" | median)"; done
  echo "$line"
done
