#!/usr/bin/env bash
# The web handler pool's fair shares and the memory given back, on the real service: the demo
# configuration with users admin and alice and 300,000 stored rows, attacked by web_fairness.py
# (520 slow CSV readers of alice from one address, 512 of eight accounts from eight addresses, 32 clients repeating whole-period TXT exports,
# 20 repeating whole-period charts) while the admin's probes are timed, and the service's resident
# memory idle, at its most and a minute after the readers left (target: within 10 % of idle).
# Usage: bench/web_fairness.sh <build dir> [phase...] (phases: readers spread exports charts; all by default).
# It runs in a network namespace of its own when it may.
set -euo pipefail
. "$(dirname "$0")/service.sh"
own_network_namespace "$@"
build=$(cd "${1:-build}" && pwd)
shift || true
here=$(cd "$(dirname "$0")" && pwd)
device="{59D5343E-F78C-11F1-B7A4-02FC00000001}"
ulimit -n 8192 2>/dev/null || true

work=$(mktemp -d)
pid=
trap 'if [ -n "$pid" ]; then kill -TERM $pid 2>/dev/null || true; wait $pid 2>/dev/null || true; fi; rm -rf "$work"' EXIT
cp -r "$here/../packaging/demo/varnoscopia" "$work/"
cp "$build/daemon/KivDaemon" "$work/"
hash() { printf %s "$1" | sha1sum | cut -d' ' -f1 | tr a-f A-F; }
printf '[User0]\nGUID={11111111-1111-1111-1111-111111111111}\nName=admin\nPasswordHash=%s\nAllPermissions=1\nAllObjects=1\n[User1]\nGUID={22222222-2222-2222-2222-222222222222}\nName=alice\nPasswordHash=%s\nAllPermissions=1\nAllObjects=1\n' \
  "$(hash pw)" "$(hash pw2)" >"$work/varnoscopia/users.ini"
# Eight readers more, each an account of its own.
for i in 0 1 2 3 4 5 6 7; do
  printf '[User%d]\nGUID={33333333-3333-3333-3333-33333333333%d}\nName=reader%d\nPasswordHash=%s\nAllPermissions=1\nAllObjects=1\n' \
    $((i + 2)) $i $i "$(hash pw)" >>"$work/varnoscopia/users.ini"
done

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

held=0
for phase in ${@:-readers spread exports charts}; do
  # Each phase on a fresh service.
  start_service "$work"
  python3 "$here/web_fairness.py" 8077 "$pid" "$device" "$phase" || held=1
  kill -TERM $pid; wait $pid || true; pid=
done
exit $held
