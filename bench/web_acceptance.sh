#!/usr/bin/env bash
# The web port's acceptance under attack: the service on the demo configuration with users admin
# and alice and 300,000 stored rows, attacked by web_acceptance.py (abandoned bodies, slow CSV
# and archive readers, a PDF flood, one account on 72 addresses, malformed framing) while the
# admin's probes are timed; last, whether the program links an HTTP library of its own.
# Usage: bench/web_acceptance.sh <build dir> [eviction seconds] (with seconds, only the eviction
# load runs: see web_acceptance.py). It runs in a network namespace of its own when it may.
set -euo pipefail
. "$(dirname "$0")/service.sh"
own_network_namespace "$@"
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
device="{59D5343E-F78C-11F1-B7A4-02FC00000001}"

work=$(mktemp -d)
pid=
trap 'if [ -n "$pid" ]; then kill -TERM $pid 2>/dev/null || true; wait $pid 2>/dev/null || true; fi; rm -rf "$work"' EXIT
cp -r "$here/../packaging/demo/varnoscopia" "$work/"
cp "$build/daemon/KivDaemon" "$work/"
hash() { printf %s "$1" | sha1sum | cut -d' ' -f1 | tr a-f A-F; }
printf '[User0]\nGUID={11111111-1111-1111-1111-111111111111}\nName=admin\nPasswordHash=%s\nAllPermissions=1\nAllObjects=1\n[User1]\nGUID={22222222-2222-2222-2222-222222222222}\nName=alice\nPasswordHash=%s\nAllPermissions=1\nAllObjects=1\n' \
  "$(hash pw)" "$(hash pw2)" >"$work/varnoscopia/users.ini"

# A first run makes the device's table; its rows are then stored up to an hour ago.
start_service "$work"
kill -TERM $pid; wait $pid || true; pid=
db="$work/varnoscopia/databases/$device.sqlite3"
first=$((($(date +%s) - 3600 - 300000) * 1000))
columns=$(sqlite3 "$db" "SELECT group_concat('[' || name || ']', ',') FROM pragma_table_info('STATISTIC') WHERE name LIKE '%__measure'")
values=$(sqlite3 "$db" "SELECT group_concat('i * 0.001', ',') FROM pragma_table_info('STATISTIC') WHERE name LIKE '%__measure'")
sqlite3 "$db" "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 299999)
  INSERT INTO STATISTIC (InsertDateTime, DataDateTime, DataSource, $columns)
  SELECT $first + i * 1000, $first + i * 1000, 0, $values FROM n;"
echo "stored rows: $(sqlite3 "$db" 'SELECT count(*) FROM STATISTIC')"

start_service "$work"
python3 "$here/web_acceptance.py" 8077 "$pid" "$device" ${2:-} && held=0 || held=1
if ldd "$work/KivDaemon" | grep -qi httplib; then echo "links an HTTP library: yes"; held=1; else echo "links an HTTP library: no"; fi
exit $held
