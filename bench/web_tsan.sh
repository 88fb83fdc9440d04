#!/usr/bin/env bash
# The service of a ThreadSanitizer build (-DVARNO_TSAN=ON) under web load, then stopped: the demo
# configuration with users admin and alice, a chart, a grid and a journal view and ROWS stored rows
# (default 50,000), MIXED_SECONDS (default 300) of mixed web load and EVICTION_SECONDS (default 60)
# of the eviction load from web_tsan.py, then SIGTERM with answers under way. It prints the load's
# figures, the time the stop took and the number of race reports, each report kept in REPORTS
# (default ./web_tsan-reports); it fails when there is one.
# Usage: bench/web_tsan.sh <TSan build dir>. It runs in a network namespace of its own when it may.
set -euo pipefail
. "$(dirname "$0")/service.sh"
own_network_namespace "$@"
build=$(cd "${1:-build-tsan}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
rows=${ROWS:-50000}
reports=$(mkdir -p "${REPORTS:-web_tsan-reports}" && cd "${REPORTS:-web_tsan-reports}" && pwd)
rm -f "$reports"/report.*
device="{59D5343E-F78C-11F1-B7A4-02FC00000001}"
chart="{7A000000-0000-4000-8000-000000000001}"
grid="{7A000000-0000-4000-8000-000000000002}"
journal="{7A000000-0000-4000-8000-000000000003}"
parameters=("{59D5348E-F78C-11F1-B7A4-02FC00000001}" "{59D535A6-F78C-11F1-B7A4-02FC00000001}")
# The silent connections above the cap and the service's own descriptors.
ulimit -n 8192 2>/dev/null || true
# Every report, of every run, in a file of its own; the program's own suppressions hold.
export TSAN_OPTIONS="log_path=$reports/report halt_on_error=0 ${TSAN_OPTIONS:-}"

work=$(mktemp -d)
pid=
trap 'if [ -n "$pid" ]; then kill -TERM $pid 2>/dev/null || true; wait $pid 2>/dev/null || true; fi; rm -rf "$work"' EXIT
cp -r "$here/../packaging/demo/varnoscopia" "$work/"
cp "$build/daemon/KivDaemon" "$work/"
config="$work/varnoscopia"
hash() { printf %s "$1" | sha1sum | cut -d' ' -f1 | tr a-f A-F; }
printf '[User0]\nGUID={11111111-1111-1111-1111-111111111111}\nName=admin\nPasswordHash=%s\nAllPermissions=1\nAllObjects=1\n[User1]\nGUID={22222222-2222-2222-2222-222222222222}\nName=alice\nPasswordHash=%s\nAllPermissions=1\nAllObjects=1\n' \
  "$(hash pw)" "$(hash pw2)" >"$config/users.ini"
mkdir -p "$config/chartstatistics" "$config/gridstatistics" "$config/journals"
{
  printf '[AttachableFrame]\nGUID=%s\nCaption=Chart\n[ChartStatisticFrame]\nAutoUpdateMode=0\n' "$chart"
  for p in 0 1; do printf '[Series%d]\nGUID=%s\n' $p "${parameters[$p]}"; done
} >"$config/chartstatistics/$chart.ini"
{
  printf '[AttachableFrame]\nGUID=%s\nCaption=Grid\n' "$grid"
  for p in 0 1; do printf '[Column%d]\nGUID=%s\nVisible=1\n' $p "${parameters[$p]}"; done
} >"$config/gridstatistics/$grid.ini"
printf '[AttachableFrame]\nGUID=%s\nCaption=Journal\n' "$journal" >"$config/journals/$journal.ini"

# A first run makes the device's table and the journal; rows and events up to a minute ago go in
# while the service is stopped.
start_service "$work"
kill -TERM $pid; wait $pid || true; pid=
db="$config/databases/$device.sqlite3"
first=$((($(date +%s) - 60 - rows) * 1000))
columns=$(sqlite3 "$db" "SELECT group_concat('[' || name || ']', ',') FROM pragma_table_info('STATISTIC') WHERE name LIKE '%__measure'")
values=$(sqlite3 "$db" "SELECT group_concat('i * 0.001', ',') FROM pragma_table_info('STATISTIC') WHERE name LIKE '%__measure'")
sqlite3 "$db" "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $rows - 1)
  INSERT INTO STATISTIC (InsertDateTime, DataDateTime, DataSource, $columns)
  SELECT $first + i * 1000, $first + i * 1000, 0, $values FROM n;"
sqlite3 "$config/databases/journal.sqlite3" "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999)
  INSERT INTO [Events] ([DateTime], [Severity], [Source], [User], [Text])
  SELECT $first + i * 8000, i % 3, '', '', 'Событие ' || i FROM n;"
echo "stored rows: $(sqlite3 "$db" 'SELECT count(*) FROM STATISTIC')"

start_service "$work"
for ((t = 0; t < 3000; t++)); do curl -s --noproxy '*' -o /dev/null http://127.0.0.1:8077/favicon.ico && break; sleep 0.02; done
# It stops the service itself, under load.
python3 "$here/web_tsan.py" 8077 "$pid" "${MIXED_SECONDS:-300}" "${EVICTION_SECONDS:-60}" "$device" "$chart" "$grid" "$journal"
wait $pid && code=0 || code=$?; pid=
echo "service exit code: $code"
found=$(cat "$reports"/report.* 2>/dev/null | grep -c '^WARNING: ThreadSanitizer' || true)
echo "ThreadSanitizer reports: $found (in $reports)"
[ "$found" -eq 0 ]
