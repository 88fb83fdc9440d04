#!/usr/bin/env bash
# What one stored poll costs the service in system calls, sleeps and wake-ups, counted rather than
# timed, so that the figures hold on a machine busy with other work: N calculator devices of 20
# parameters (1 s period, every poll stored) in one device list window (bench/scale_config.py),
# watched over a fixed window once they run for good. Per stored poll it prints the system calls
# by kind (perf trace), the context switches and migrations (perf stat), the voluntary and forced
# sleeps of the main thread, the polling threads and the checkpoint threads
# (/proc/<pid>/task/*/status), the calls handed to the main thread and the database commits
# (uprobes, when perf can place them), and the syncs (fsync, fdatasync).
# Usage: bench/daemon_counts.sh <build dir> [devices (1000)]   (WINDOW_SECONDS, default 10)
# It runs as root (perf), in a network namespace of its own when it may make one.
set -euo pipefail
if [ -z "${VARNO_SCALE_NETNS:-}" ] && unshare -n true 2>/dev/null; then
  exec unshare -n env VARNO_SCALE_NETNS=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
build=$(cd "${1:-build}" && pwd)
count=${2:-1000}
window=${WINDOW_SECONDS:-10}
warmup=${WARMUP_SECONDS:-15}
py() { PYTHONPATH="$(dirname "$0")" command -p python3 "$@"; }
. "$(dirname "$0")/service.sh"

work=$(mktemp -d -p "${TMPDIR:-/tmp}")
probes=()
cleanup() {
  [ -n "${pid:-}" ] && kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  for p in "${probes[@]}"; do perf probe -q -d "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cp "$build/daemon/KivDaemon" "$work/"
py "$(dirname "$0")/scale_config.py" "$work" "$count"
# A first run creates the databases; the counted run starts with them present.
start_service "$work"; sleep 3; kill -TERM "$pid"; wait "$pid" || true
start_service "$work"
sleep "$warmup"

# Uprobes on the hand-over to the main thread and on the commit hook of the write-ahead log.
events=()
# By address: perf finds no probe point by the name of a function of an unnamed namespace.
add_probe() {
  local name=$1 address
  address=$(nm "$work/KivDaemon" | awk -v s="$2" '$3 == s && !a {a = "0x" $1} END {print a}')
  [ -n "$address" ] || return 0
  if perf probe -q -x "$work/KivDaemon" -a "$name=$address" 2>/dev/null; then
    probes+=("probe_KivDaemon:$name"); events+=("-e" "probe_KivDaemon:$name")
  fi
}
add_probe handover '_ZN5varno12_GLOBAL__N_14PostESt10shared_ptrINS0_9TSyncItemEE'
add_probe commit '_ZN5varno17TSQLiteConnection12WalCommittedEPvP7sqlite3PKci'

# Per thread its name ("main" for the main thread) and its voluntary and forced sleeps.
tasks() { for s in /proc/$pid/task/*/status; do
  awk -v main="/proc/$pid/task/$pid/status" -v s="$s" \
    '/^Name:/{n = (s == main) ? "main" : $2} /^voluntary_ctxt/{v=$2} /^nonvoluntary_ctxt/{f=$2} END{print n, v, f}' \
    "$s" 2>/dev/null
done; }
rows() { py - "$work" "$1" "$2" <<'EOF'
import glob, sqlite3, sys
work, a, b = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
n = 0
for db in glob.glob(f"{work}/varnoscopia/databases/*.sqlite3"):
    if db.endswith("journal.sqlite3"): continue
    c = sqlite3.connect(f"file:{db}?mode=ro", uri=True)
    n += c.execute("SELECT COUNT(*) FROM STATISTIC WHERE InsertDateTime >= ? AND InsertDateTime < ?",
                   (int(a * 1000), int(b * 1000))).fetchone()[0]
    c.close()
print(n)
EOF
}

before=$(mktemp -p "$work"); after=$(mktemp -p "$work"); stat=$(mktemp -p "$work"); trace=$(mktemp -p "$work")
# Window one: context switches, system calls in all and the probes; window two: calls by kind.
tasks > "$before"
# The windows are timed by the command perf runs once its counters are on.
span=$(mktemp -p "$work")
timed_sleep="date +%s.%N > $span; sleep $window; date +%s.%N >> $span"
perf stat -x, --per-thread -e context-switches,cpu-migrations,raw_syscalls:sys_enter "${events[@]}" -p "$pid" \
  -o "$stat" -- sh -c "$timed_sleep" 2>/dev/null
tasks > "$after"
polls1=$(rows $(cat "$span"))
timeout -s INT $((window + 30)) perf trace -s -p "$pid" -o "$trace" -- sh -c "$timed_sleep" 2>/dev/null || true
polls2=$(rows $(cat "$span"))
py - "$count" "$polls1" "$polls2" "$stat" "$trace" "$before" "$after" "$(cut -d' ' -f1-3 /proc/loadavg)" "$pid" <<'EOF'
import collections, re, sys
count, polls1, polls2 = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
stat, trace, before, after, load, pid = sys.argv[4:10]
print(f"{count} devices, machine load {load}: {polls1} stored polls in window one, {polls2} in window two")
# Per thread: "name-tid,count,unit,event,...".
totals = collections.Counter()
for line in open(stat):
    f = line.strip().split(",")
    if len(f) < 4 or not f[1].replace(".", "").isdigit(): continue
    totals[f[3]] += float(f[1])
for event, n in totals.items():
    if event.endswith(":handover"):
        print(f"  {'main-thread hand-overs':<32} {n / polls1:8.2f} per poll")
    else:
        print(f"  {event:<32} {n / polls1:8.2f} per poll")
def group(name):
    return re.sub(r"\d+$", "", name)
def read(path):
    t = collections.defaultdict(lambda: [0, 0])
    for line in open(path):
        n, v, f = line.split()
        t[group(n)][0] += int(v); t[group(n)][1] += int(f)
    return t
b, a = read(before), read(after)
print("  sleeps per poll by thread (voluntary / forced):")
for n in sorted(a, key=lambda n: -(a[n][0] - b.get(n, [0, 0])[0])):
    dv, df = a[n][0] - b.get(n, [0, 0])[0], a[n][1] - b.get(n, [0, 0])[1]
    if dv or df: print(f"    {n:<20} {dv / polls1:8.3f} / {df / polls1:.3f}")
calls = collections.Counter()
for line in open(trace):
    m = re.match(r"\s+(\w+)\s+(\d+)\s+\d+\s+[\d.]+", line)
    if m: calls[m.group(1)] += int(m.group(2))
total = sum(calls.values())
print(f"  system calls per poll (window two): {total / max(polls2, 1):.2f}")
for name, n in calls.most_common():
    if n / max(polls2, 1) >= 0.005: print(f"    {name:<20} {n / max(polls2, 1):8.3f}")
EOF
