#!/usr/bin/env bash
# CPU of the desktop on a virtual X server, per cent of one core (utime+stime from /proc/<pid>/stat
# over MEASURE s after SETTLE s), median of ROUNDS runs:
#  - the add-device wizard open on its first page, and listening on the Wi-Fi terminal (interface
#    first), with the harness alone ("closed") for comparison (desktop_cpu_probe);
#  - the program itself on the demo configuration (a calculator polled every second) with a mimic
#    panel in front: a 2,000 x 1,500 16-bit PNG stretched behind text, bar and arrow elements bound
#    to the calculator's parameters; and the same program with the device list in front.
# Usage: bench/desktop_cpu.sh <build dir> [ROUNDS]
# Environment: SETTLE (10), MEASURE (60), ONLY (wizard | panel: one half). Needs root (or
# CAP_SYS_ADMIN) for a network namespace, Xvfb and ImageMagick's convert.
set -euo pipefail
if [ -z "${VARNO_CPU_NETNS:-}" ]; then
  VARNO_CPU_NETNS=1 exec unshare -n -- "$0" "$@"
fi
ip link set lo up
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "$1")
rounds=${2:-1}
settle=${SETTLE:-10}
measure=${MEASURE:-60}
only=${ONLY:-}
hz=$(getconf CLK_TCK)
work=$(mktemp -d)
xpid= ppid_=
cleanup() {
  [ -n "$ppid_" ] && kill -KILL "$ppid_" 2>/dev/null || true
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec 3> >(cat > "$work/display")
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp > /dev/null 2>&1 &
xpid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"
export XDG_RUNTIME_DIR="$work/xdg"
mkdir -m 0700 "$work/xdg"

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
declare -A results

echo "machine: $(nproc) cores, $(uptime)"

# --- the wizard -------------------------------------------------------------------------------
if [ "$only" != panel ]; then
  for ((r = 1; r <= rounds; r++)); do
    for mode in closed wizard listen; do
      line=$("$build/bench/desktop_cpu_probe" "$mode" "$settle" "$measure" 2> "$work/probe.log" | tail -1)
      cpu=$(echo "$line" | awk '{print $2}')
      echo "round $r, wizard $mode: $cpu % of a core"
      results["$mode"]+="$cpu "
    done
  done
fi

# --- the mimic panel in the program ------------------------------------------------------------
panel=A1B2C3D4-0000-4000-8000-00000000B001
tree=59D53CA4-F78C-11F1-B7A4-02FC00000001
dewpoint=59D5348E-F78C-11F1-B7A4-02FC00000001
pressure=59D535A6-F78C-11F1-B7A4-02FC00000001
text={D9AE6476-09C4-429B-AC56-28E04FF1A1B8}
bar={BCB18E8A-197A-4361-8567-9305D164B056}
arrow={429B4108-7417-4BD2-911E-B45FFEDF17CE}

write_panel() {  # <folder> <picture>
  local ini="$1/monitorings/{$panel}.ini" n=0
  mkdir -p "$1/monitorings"
  printf '[AttachableFrame]\nGUID={%s}\nCaption=Bench\nWidth=1200\nHeight=900\n\n' "$panel" > "$ini"
  printf '[MonitoringFrame]\nGridStep=10\nBackgroundImageVisible=1\nBackgroundImagePath=%s\nBackgroundImageWrapMode=2\n\n' \
    "$2" >> "$ini"
  for parameter in $dewpoint $pressure; do
    for column in 0 1; do
      printf '[MonitoringElement%d]\nIdentifier=%s\nGUID={A1B2C3D4-0000-4000-8000-0000000010%02d}\nLeft=%d\nTop=%d\nWidth=360\nHeight=40\nMode=1\nParameter={%s}\nShowName=1\nShowUnits=1\nSize=16\n\n' \
        $n "$text" $n $((40 + 400 * column)) $((40 + 60 * n)) "$parameter" >> "$ini"
      n=$((n + 1))
    done
  done
  printf '[MonitoringElement%d]\nIdentifier=%s\nGUID={A1B2C3D4-0000-4000-8000-000000002001}\nLeft=40\nTop=400\nWidth=400\nHeight=60\nParameter={%s}\nMinimum=0\nMaxmimum=100\n\n' \
    $n "$bar" "$dewpoint" >> "$ini"
  n=$((n + 1))
  printf '[MonitoringElement%d]\nIdentifier=%s\nGUID={A1B2C3D4-0000-4000-8000-000000003001}\nLeft=500\nTop=400\nWidth=300\nHeight=200\nParameter={%s}\nMinimum=0\nMaxmimum=2000\n\n' \
    $n "$arrow" "$pressure" >> "$ini"
}

run_program() {  # <front: panel | tree>
  local dir="$work/run"
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$build/desktop/main/VarnoScopiaL" "$dir/"
  cp -r "$root/packaging/demo/varnoscopia" "$dir/"
  write_panel "$dir/varnoscopia" "$work/background.png"
  local first=$panel second=$tree
  [ "$1" = tree ] && { first=$tree; second=$panel; }
  printf '[MainForm]\nTop=0\nLeft=0\nWidth=1200\nHeight=900\n\n[TabItems]\nGUID0={%s}\nGUID1={%s}\n' \
    "$first" "$second" > "$dir/varnoscopia/mainform.ini"
  (cd "$dir" && exec ./VarnoScopiaL -portable -nosplash -english > "$dir/out.txt" 2>&1) &
  ppid_=$!
  sleep "$settle"
  local p0 p1
  p0=$(ticks "$ppid_")
  sleep "$measure"
  p1=$(ticks "$ppid_")
  [ -n "${SHOT:-}" ] && import -window root "$SHOT-$1.png"
  kill -TERM "$ppid_" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$ppid_" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$ppid_" 2>/dev/null || true
  wait "$ppid_" 2>/dev/null || true
  ppid_=
  echo "scale=2; 100 * ($p1 - $p0) / $hz / $measure" | bc
}

if [ "$only" != wizard ]; then
  convert -seed 1 -size 2000x1500 plasma:fractal -depth 16 PNG48:"$work/background.png"
  for ((r = 1; r <= rounds; r++)); do
    for front in panel tree; do
      cpu=$(run_program "$front")
      echo "round $r, program with the $front in front: $cpu % of a core"
      results["$front"]+="$cpu "
    done
  done
fi

echo "load after: $(uptime)"
for key in closed wizard listen panel tree; do
  [ -n "${results[$key]:-}" ] && echo "median, $key: $(echo "${results[$key]}" | median) % of a core"
done
