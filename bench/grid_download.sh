#!/usr/bin/env bash
# A long grid download through the running service: one calculator device whose database holds
# ROWS stored rows (default 1,000,000, one a second), a grid view of three of its parameters, and
# the CSV of the whole period fetched with curl from the web server. It prints the download's
# time, size and the service's peak resident memory above what it held before, beside the sqlite3
# shell writing the same SELECT with the same formatting (local date-time, two decimals with a
# comma, a TAB after every cell) and the same again converted to UTF-16 as the CSV is.
# Usage: bench/grid_download.sh <build dir> [rows]
# It runs in a network namespace of its own when it may make one, so that its ports meet no other.
set -euo pipefail
. "$(dirname "$0")/service.sh"
. "$(dirname "$0")/download.sh"
own_network "$@"
build=$(cd "${1:-build}" && pwd)
rows=${2:-1000000}
port=18077

work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
grid_download_folder "$work" $port "$build/daemon/KivDaemon" "$rows"

start_web_service "$work" $port
url="http://127.0.0.1:$port/?request=grid&guid=%7B${grid:1:36}%7D&format=1&start=2024-01-01T00:00"
measure_download "$url&end=2024-01-01T00:10" "$url&end=${end}T00:00" "$work/grid.csv"
service_time=$download_time
lines=$(iconv -f UTF-16 -t UTF-8 "$work/grid.csv" | wc -l)
kill -TERM $pid; wait $pid || true

# The sqlite3 shell on the same rows, formatted as the grid formats them (newest first).
# The service writes numbers with the decimal comma of its Russian format settings.
cell() { echo "replace(printf('%.2f', [$1]), '.', ',') || char(9)"; }
query="SELECT strftime('%d.%m.%Y %H:%M:%S', DataDateTime / 1000, 'unixepoch', 'localtime') || char(9) ||
 $(cell "${measure[0]}") || $(cell "${measure[1]}") || $(cell "${measure[2]}") FROM STATISTIC
 WHERE DataDateTime >= $t0 AND DataDateTime <= $(date -d "$end" +%s)000 ORDER BY DataDateTime DESC;"
start=$(date +%s.%N)
sqlite3 "$db" "$query" >"$work/shell.txt"
finish=$(date +%s.%N)
shell_time=$(echo "$finish - $start" | bc)
start=$(date +%s.%N)
sqlite3 "$db" "$query" | iconv -f UTF-8 -t UTF-16LE >"$work/shell16.txt"
finish=$(date +%s.%N)
shell16_time=$(echo "$finish - $start" | bc)

# The shell's lines are the CSV's rows: caption, header, two empty lines and column headers aside.
same=no
iconv -f UTF-16 -t UTF-8 "$work/grid.csv" | tail -n +6 | cmp -s - "$work/shell.txt" && same=yes
printf 'rows stored %s; CSV %s lines; its rows are the shell'"'"'s lines: %s\n' "$stored" "$lines" "$same"
print_download 'service download'
printf 'sqlite3 shell, same SELECT and formatting: %.2f s (%s bytes); with UTF-16: %.2f s\n' \
  "$shell_time" "$(stat -c %s "$work/shell.txt")" "$shell16_time"
printf 'ratio service / shell: %.2f; / shell with UTF-16: %.2f\n' \
  "$(echo "$service_time / $shell_time" | bc -l)" "$(echo "$service_time / $shell16_time" | bc -l)"
