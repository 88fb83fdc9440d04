#!/usr/bin/env bash
# A long journal download through the running service: ROWS events in the journal database
# (default 1,000,000, one a second, without source or user), a journal view, and its CSV and text
# export of the whole period fetched with curl from the web server, each from a freshly started
# service. It prints each download's time, size and the service's peak resident memory above what
# it held before; with BEFORE=<another KivDaemon> the same from that program on the same data
# first. The CSV's rows are checked against the sqlite3 shell writing the same SELECT with the same
# formatting (severity mark, local date-time, a TAB after every cell), whose time it prints too,
# with each download's time as a multiple of it.
# Usage: bench/journal_download.sh <build dir> [rows]; the data goes under TMPDIR.
# It runs in a network namespace of its own when it may make one, so that its ports meet no other.
set -euo pipefail
. "$(dirname "$0")/service.sh"
. "$(dirname "$0")/download.sh"
own_network "$@"
build=$(cd "${1:-build}" && pwd)
rows=${2:-1000000}
port=18078

work=$(mktemp -d)
pid=
trap 'if [ -n "$pid" ]; then kill -TERM $pid 2>/dev/null || true; wait $pid 2>/dev/null || true; fi
      [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
download_folder "$work" $port "$build/daemon/KivDaemon"
journal="{6C000000-0000-4000-8000-000000000001}"
mkdir -p "$work/varnoscopia/journals"
printf '[AttachableFrame]\nGUID=%s\nCaption=Bench journal\n' "$journal" >"$work/varnoscopia/journals/$journal.ini"

# A first run creates the journal; the events go in while the service is stopped. What the
# service journals itself is of today, outside the period.
start_service "$work"
kill -TERM $pid; wait $pid || true; pid=
db="$work/varnoscopia/databases/journal.sqlite3"
t0=$(date -d '2024-01-01 00:00:00' +%s)000
sqlite3 "$db" "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $rows - 1)
INSERT INTO [Events] ([DateTime], [Severity], [Source], [User], [Text])
SELECT $t0 + i * 1000, i % 3, '', '', 'Событие номер ' || i || ': канал ' || (i % 16) || ', значение ' || (i % 1000) FROM n;"
days=$(( rows / 86400 + 2 ))
end=$(date -d "2024-01-01 + $days days" +%Y-%m-%d)
stored=$(sqlite3 "$db" "SELECT COUNT(*) FROM [Events] WHERE [DateTime] >= $t0 AND [DateTime] <= $(date -d "$end" +%s)000")
echo "events in the period: $stored; journal database $(du -h "$db" | cut -f1); free: $(df -h --output=avail "$work" | tail -1)"

url="http://127.0.0.1:$port/?request=journal&guid=%7B${journal:1:36}%7D&start=2024-01-01T00:00"
# The program $1 as $2: the CSV, then the text export, each from a fresh start.
measure() {
  cp "$1" "$work/KivDaemon"
  for format in 1 0; do
    local name=csv
    [ $format = 1 ] || name=txt
    start_web_service "$work" $port
    measure_download "$url&format=$format&end=2024-01-01T00:10" "$url&format=$format&end=${end}T00:00" \
      "$work/$2.$name"
    kill -TERM $pid; wait $pid || true; pid=
    print_download "$2 $name"
    printf -v "time_$2_$name" '%s' "$download_time"
  done
}
[ -z "${BEFORE:-}" ] || measure "$BEFORE" before
measure "$build/daemon/KivDaemon" after
if [ -n "${BEFORE:-}" ]; then
  for name in csv txt; do
    cmp -s "$work/before.$name" "$work/after.$name" && same=yes || same=no
    echo "$name: the same bytes before and after: $same"
  done
fi

# The sqlite3 shell on the same events, formatted as the view formats them (newest first).
query="SELECT CASE [Severity] WHEN 1 THEN '!' WHEN 2 THEN '!!!' ELSE '' END || char(9) ||
 strftime('%d.%m.%Y %H:%M:%S', [DateTime] / 1000, 'unixepoch', 'localtime') || char(9) || char(9) || [Text] || char(9)
 FROM [Events] WHERE [DateTime] >= $t0 AND [DateTime] <= $(date -d "$end" +%s)000 ORDER BY [DateTime] DESC, [rowid] DESC;"
start=$(date +%s.%N)
sqlite3 "$db" "$query" >"$work/shell.txt"
finish=$(date +%s.%N)
same=no
# Caption, header, two empty lines and the column headers aside.
iconv -f UTF-16 -t UTF-8 "$work/after.csv" | tail -n +6 | cmp -s - "$work/shell.txt" && same=yes
shell=$(echo "$finish - $start" | bc)
printf 'CSV rows are the shell'"'"'s lines: %s; sqlite3 shell, same SELECT and formatting: %.2f s (%s bytes)\n' \
  "$same" "$shell" "$(stat -c %s "$work/shell.txt")"
for program in ${BEFORE:+before} after; do
  csv_time=time_${program}_csv txt_time=time_${program}_txt
  printf '%s: CSV %.2fx, text %.2fx the sqlite3 shell\n' "$program" \
    "$(echo "${!csv_time} / $shell" | bc -l)" "$(echo "${!txt_time} / $shell" | bc -l)"
done
