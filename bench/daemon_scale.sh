#!/usr/bin/env bash
# The service at scale: N calculator devices of 20 parameters (1 s period, every poll stored), one
# device list window holding every device, TCP server on, access granted by that window (a second
# window of ten idle devices is not granted). Per size it prints start-up to PING beside a bare
# program that opens the same databases with the same pragmas, lost periods idle, under 8 clients
# asking FULL documents of random devices and under 8 clients asking for unknown or forbidden
# devices, DATA answers/s of both mixes, CPU of idle polling, resident memory, SIGTERM to exit, and
# whether every database closed cleanly. With 1,000 and 5,000 among the sizes, it also runs both
# at once and compares their idle CPU over the same windows.
# With --busy it measures the same on a busy machine: a competing load keeps BUSY_CORES (4) cores
# busy for the whole run, and the data folder lies under BUSY_DIR (the build folder), which must be
# an ordinary disk, not a file system in memory. Its targets at 5,000 devices: no lost period idle,
# at most 1 % under 8 FULL clients, idle polling under one core, SIGTERM to exit under 5 s.
# Usage: bench/daemon_scale.sh [--busy] <build dir> [sizes...]   (default sizes: 100 1000 2000 5000)
# It runs in a network namespace of its own when it may make one, so that the service's port never
# meets another program's; the ratios the targets name come last.
set -euo pipefail
if [ -z "${VARNO_SCALE_NETNS:-}" ] && unshare -n true 2>/dev/null; then
  exec unshare -n env VARNO_SCALE_NETNS=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
busy=0
if [ "${1:-}" = --busy ]; then busy=1; shift; fi
build=$(cd "${1:-build}" && pwd)
shift || true
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(100 1000 2000 5000)
window=${WINDOW_SECONDS:-10}
# Each database checkpoints its log every 8 s of rows; the windows start once every one has
# done so at least once, so that they see the service as it runs for good.
warmup=${WARMUP_SECONDS:-15}
results=$(mktemp)
py() { PYTHONPATH="$(dirname "$0")" command -p python3 "$@"; }
. "$(dirname "$0")/service.sh"

# Where the services' folders go: the default temporary folder, or on a busy machine a folder on
# the ordinary disk.
data=${TMPDIR:-/tmp}
if [ $busy = 1 ]; then
  data=$(mktemp -d "${BUSY_DIR:-$build}/daemon_scale.XXXXXX")
  case $(stat -f -c %T "$data") in
    tmpfs | ramfs) echo "$data is in memory; give BUSY_DIR a folder on a disk" >&2; rmdir "$data"; exit 2 ;;
  esac
  # The competing load: one busy loop per core, each in a process of its own, ended with the run.
  load_pids=()
  for ((c = 0; c < ${BUSY_CORES:-4}; c++)); do
    bash -c 'while :; do :; done' &
    load_pids+=($!)
  done
  trap 'kill "${load_pids[@]}" 2>/dev/null; rm -rf "$data"' EXIT
  echo "(busy machine: ${BUSY_CORES:-4} cores kept busy by a competing load; data folder $data on $(stat -f -c %T "$data"))"
else
  echo "(data folder $data on $(stat -f -c %T "$data"))"
fi

# The configuration of Count devices in Work, with the program.
write_config() {
  local work=$1 count=$2
  cp "$build/daemon/KivDaemon" "$work/"
  py "$(dirname "$0")/scale_config.py" "$work" "$count"
}

run_size() {
  local count=$1 work pid
  work=$(mktemp -d -p "$data")
  write_config "$work" "$count"
  # A first run creates the databases; the measured run starts with them present.
  for pass in create measure; do
    local start end
    start=$(date +%s.%N)
    start_service "$work"
    end=$(date +%s.%N)
    if [ "$pass" = create ]; then
      sleep 3
      kill -TERM $pid; wait $pid || true
      bare=$(py "$(dirname "$0")/bare_open.py" "$work/varnoscopia/databases")
    fi
  done
  local startup
  startup=$(echo "$end - $start" | bc)
  sleep "$warmup"
  echo "($count devices, machine load: $(cut -d' ' -f1-3 /proc/loadavg))"
  py - "$work" "$count" "$pid" "$window" "$startup" "$bare" "$results" <<'EOF'
import glob, os, random, socket, sqlite3, sys, time
from multiprocessing import Process, Value
work, count, pid, window, startup = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
bare, results = float(sys.argv[6]), sys.argv[7]
tck = os.sysconf("SC_CLK_TCK")
def cpu_split():
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return int(fields[11]) / tck, int(fields[12]) / tck
def cpu():
    return sum(cpu_split())
def rss():
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS"): return int(line.split()[1]) // 1024
def client(n, until, answers, refused):
    s = socket.create_connection(("127.0.0.1", 15445)); f = s.makefile("rb"); r = random.Random(n); k = 0
    while time.time() < until:
        if refused:  # an unknown device, then one of the window that is not granted
            device = b"U%07d" % r.randrange(10**7) if k % 2 else b"F%07d" % r.randrange(10)
        else:
            device = b"%08d" % r.randrange(count)
        s.sendall(b'{"request":"data","device":"%s","type":"full"}\n' % device)
        if not f.readline(): break
        k += 1
    with answers.get_lock(): answers.value += k
def load(refused):
    answers = Value("q", 0)
    begin = time.time()
    procs = [Process(target=client, args=(n, begin + window, answers, refused)) for n in range(8)]
    for p in procs: p.start()
    for p in procs: p.join()
    return begin, time.time(), answers.value
idle0, (u0, k0) = time.time(), cpu_split()
time.sleep(window)
idle1, (u1, k1) = time.time(), cpu_split()
c0, c1 = u0 + k0, u1 + k1
load0, load1, answered = load(False)
refused0, refused1, refusals = load(True)
memory = rss()
stop = time.time(); os.kill(pid, 15)
def ended():
    try: return open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[0] == "Z"
    except (FileNotFoundError, ProcessLookupError): return True  # gone, or being reaped
while not ended() and time.time() - stop < 180: time.sleep(0.01)
took = time.time() - stop
from scale_config import lost_periods
def lost(a, b):
    return lost_periods(work, count, a, b)[0]
wal = glob.glob(f"{work}/varnoscopia/**/*-wal", recursive=True)
bad = 0
for db in glob.glob(f"{work}/varnoscopia/databases/*.sqlite3"):
    c = sqlite3.connect(f"file:{db}?mode=ro", uri=True)
    bad += c.execute("PRAGMA integrity_check").fetchone()[0] != "ok"
    c.close()
last = sqlite3.connect(f"file:{work}/varnoscopia/databases/journal.sqlite3?mode=ro", uri=True).execute(
    "SELECT Text FROM Events ORDER BY rowid DESC LIMIT 1").fetchone()[0]
print(f"{count} devices: start to PING {startup:.2f} s (bare open {bare:.2f} s); lost periods idle {lost(idle0, idle1):.1f} %, "
      f"under 8 clients {lost(load0, load1):.1f} %, under 8 unknown/forbidden clients {lost(refused0, refused1):.1f} %; "
      f"DATA FULL answers/s {answered / (load1 - load0):.0f}, refusals/s {refusals / (refused1 - refused0):.0f}; "
      f"CPU idle polling {100 * (c1 - c0) / (idle1 - idle0):.0f} % of a core "
      f"({100 * (u1 - u0) / (idle1 - idle0):.0f} % user, {100 * (k1 - k0) / (idle1 - idle0):.0f} % kernel); RSS {memory} MiB; "
      f"SIGTERM to exit {took:.2f} s; -wal left {len(wal)}; integrity failures {bad}; last entry {last}")
with open(results, "a") as out:
    out.write(f"{count} {answered / (load1 - load0):.1f} {(c1 - c0) / (idle1 - idle0):.4f} {(u1 - u0) / (idle1 - idle0):.4f}\n")
EOF
  wait $pid 2>/dev/null || true
  rm -rf "$work"
}

# Idle CPU at 1,000 and 5,000 devices over the same windows, both services running at once, each in
# a network namespace of its own: on a shared machine, runs minutes apart differ by more than the
# growth the ratio measures.
side_by_side() {
  local small large work pid pids=()
  small=$(mktemp -d -p "$data"); large=$(mktemp -d -p "$data")
  write_config "$small" 1000; write_config "$large" 5000
  for work in "$small" "$large"; do
    start_service "$work"; sleep 3; kill -TERM $pid; wait $pid || true
  done
  for work in "$small" "$large"; do
    (cd "$work" && exec unshare -n sh -c 'ip link set lo up && exec ./KivDaemon portable' >/dev/null 2>&1) &
    pids+=($!)
  done
  sleep $((warmup + 10))
  echo "(1000 and 5000 devices at once, machine load: $(cut -d' ' -f1-3 /proc/loadavg))"
  py - "$window" "${pids[@]}" <<'EOF'
import os, statistics, sys, time
window, small, large = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
tck = os.sysconf("SC_CLK_TCK")
def cpu(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tck
rows = []
for _ in range(3):
    s0, l0, t0 = cpu(small), cpu(large), time.time()
    time.sleep(window)
    s1, l1, t1 = cpu(small), cpu(large), time.time()
    rows.append(((s1 - s0) / (t1 - t0), (l1 - l0) / (t1 - t0)))
print("CPU of idle polling, both at once, per window: " +
      ", ".join(f"{100 * s:.0f} % and {100 * l:.0f} % ({l / s:.2f}x)" for s, l in rows))
print(f"CPU of idle polling at 5000 devices beside 1000 over the same windows: "
      f"{statistics.median(l / s for s, l in rows):.2f}x (median)")
EOF
  kill -TERM "${pids[@]}"; wait "${pids[@]}" || true
  rm -rf "$small" "$large"
}

for size in "${sizes[@]}"; do run_size "$size"; done
# FULL answers at 1,000 devices beside 100, and idle CPU at 5,000 beside 1,000, from this run.
py - "$results" <<'EOF'
import sys
rows = {int(c): (float(a), float(t), float(u)) for c, a, t, u in (line.split() for line in open(sys.argv[1]))}
if 100 in rows and 1000 in rows:
    print(f"DATA FULL answers/s at 1000 devices: {rows[1000][0] / rows[100][0]:.2f}x the rate at 100")
if 1000 in rows and 5000 in rows:
    print(f"CPU of idle polling at 5000 devices: {rows[5000][1] / rows[1000][1]:.2f}x that at 1000 "
          f"(the service's own code, user time: {rows[5000][2] / rows[1000][2]:.2f}x)")
EOF
rm -f "$results"
if [[ " ${sizes[*]} " == *" 1000 "* && " ${sizes[*]} " == *" 5000 "* ]]; then
  if unshare -n true 2>/dev/null; then side_by_side; else echo "(no side-by-side run: no network namespace)"; fi
fi
