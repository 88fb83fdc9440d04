#!/usr/bin/env bash
# The heaviest downloads beside polling, through the running service:
#  1. the demo calculator, polled every second, with eight days of rows stored before; LOOPERS
#     clients (default 4) ask for its eight-day device chart without pause for 41 s: the rows
#     the device stored meanwhile (41 when no poll waits);
#  2. a grid of ROWS stored rows (default 1,000,000): the time to the first byte of its TXT
#     export of the whole period, and the whole download's time;
#  3. sixteen such TXT exports under way (each client reading 1 MB/s), then SIGTERM: the time
#     until the service has ended;
#  4. the same with sixteen eight-day device charts of the first service under way.
# Usage: bench/downloads_beside_polling.sh <build dir> [rows] [loopers]
# It runs in a network namespace of its own when it may make one, so that its ports meet no other.
set -euo pipefail
. "$(dirname "$0")/service.sh"
. "$(dirname "$0")/download.sh"
own_network "$@"
build=$(cd "${1:-build}" && pwd)
rows=${2:-1000000}
loopers=${3:-4}
port=18077
demo=$(cd "$(dirname "$0")/../packaging/demo/varnoscopia" && pwd)

work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"; jobs -p | xargs -r kill 2>/dev/null || true' EXIT

# --- 1. Chart loopers beside a device polled every second ----------------------------------------
polled="$work/polled"
download_folder "$polled" $port "$build/daemon/KivDaemon"
cp -r "$demo/devices" "$demo/devicestrees" "$polled/varnoscopia/"
device="{59D5343E-F78C-11F1-B7A4-02FC00000001}"
start_service "$polled"
db="$polled/varnoscopia/databases/$device.sqlite3"
for ((t = 0; t < 500; t++)); do [ -f "$db" ] && break; sleep 0.02; done
sleep 2
kill -TERM $pid; wait $pid || true
mapfile -t measure < <(sqlite3 "$db" "SELECT name FROM pragma_table_info('STATISTIC') ORDER BY cid;" | grep -v -i -e DateTime -e DataSource -e Comment)
columns=""; values=""
for m in "${measure[@]}"; do columns+=", [$m]"; values+=", (i % 1000) * 0.1"; done
first=$(( ($(date +%s) - 8 * 86400) * 1000 ))
sqlite3 "$db" "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 8 * 86400 - 120)
INSERT OR IGNORE INTO STATISTIC (InsertDateTime, DataDateTime, DataSource$columns)
SELECT $first + i * 1000, $first + i * 1000, 0$values FROM n;"
start_web_service "$polled" $port
from=$(date -d "@$(( first / 1000 ))" '+%Y-%m-%d%%20%H:%M')
chart="http://127.0.0.1:$port/?request=device-chart&guid=%7B${device:1:36}%7D&format=1&start=$from&end=2100-01-01%2000:00"
curl -s --noproxy '*' -o /dev/null -w 'one chart alone: %{time_total} s, %{size_download} bytes\n' "$chart"
stop_at=$(( $(date +%s) + 43 ))
for ((i = 0; i < loopers; i++)); do
  ( while [ "$(date +%s)" -lt $stop_at ]; do curl -s --noproxy '*' --max-time 60 -o /dev/null "$chart" || true; done ) &
done
sleep 1
t1=$(( $(date +%s) * 1000 ))
sleep 41
t2=$(( t1 + 41000 ))
wait_for=$(( $(date +%s) + 5 ))
while [ "$(date +%s)" -lt $wait_for ]; do
  [ "$(sqlite3 "$db" "SELECT COUNT(*) FROM STATISTIC WHERE DataDateTime >= $t2")" -gt 0 ] && break
  sleep 0.2
done
stored=$(sqlite3 "$db" "SELECT COUNT(*) FROM STATISTIC WHERE DataDateTime >= $t1 AND DataDateTime < $t2")
kill -TERM $pid; wait $pid || true
printf '%d chart loopers: %d rows stored in 41 s (41 expected)\n' "$loopers" "$stored"
wait

# --- 2. First byte of a whole-period TXT export ----------------------------------------------------
grid_work="$work/grid"
mkdir -p "$grid_work"
grid_download_folder "$grid_work" $port "$build/daemon/KivDaemon" "$rows"
start_web_service "$grid_work" $port
txt="http://127.0.0.1:$port/?request=grid&guid=%7B${grid:1:36}%7D&format=0&start=2024-01-01T00:00&end=${end}T00:00"
curl -s --noproxy '*' -o /dev/null "http://127.0.0.1:$port/?request=grid&guid=%7B${grid:1:36}%7D&format=0&start=2024-01-01T00:00&end=2024-01-01T00:10"
curl -s --noproxy '*' -o "$work/grid.txt" -w "TXT export of $stored rows: first byte %{time_starttransfer} s, whole %{time_total} s, %{size_download} bytes\n" "$txt"

# --- 3. A stop with sixteen exports under way ----------------------------------------------------
for ((i = 0; i < 16; i++)); do
  curl -s --noproxy '*' --limit-rate 1M --max-time 120 -o /dev/null "$txt" &
done
sleep 3
begin=$(date +%s.%N)
kill -TERM $pid; wait $pid || true
finish=$(date +%s.%N)
printf 'SIGTERM with 16 TXT exports under way: the service ended in %.2f s\n' "$(echo "$finish - $begin" | bc)"
wait || true

# --- 4. A stop with sixteen charts under way -------------------------------------------------------
start_web_service "$polled" $port
for ((i = 0; i < 16; i++)); do
  ( for ((k = 0; k < 20; k++)); do curl -s --noproxy '*' --max-time 60 -o /dev/null "$chart&client=$i" || break; done ) &
done
sleep 3
begin=$(date +%s.%N)
kill -TERM $pid; wait $pid || true
finish=$(date +%s.%N)
printf 'SIGTERM with 16 device charts under way: the service ended in %.2f s\n' "$(echo "$finish - $begin" | bc)"
wait || true
