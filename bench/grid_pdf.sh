#!/usr/bin/env bash
# Grid PDFs through the running service, a copy of it in a folder without fonts beside it: one
# calculator device whose database holds ROWS stored rows (default 1,000,000, one a second) and a
# grid view of three of its parameters.
# 1. The PDF of the whole period: its time, size, pages, and the service's resident memory
#    before, at the peak, just after and two seconds after.
# 2. A flood: FLOOD PDFs (default 30) of two hours each asked at once, beside a probe that asks
#    for the root page every 0.1 s; how the PDFs were answered (200 or 503), the probe's answer
#    times, and the resident memory afterwards.
# Usage: bench/grid_pdf.sh <build dir> [rows] [flood]
# It runs in a network namespace of its own when it may make one, so that its ports meet no other.
set -euo pipefail
. "$(dirname "$0")/service.sh"
. "$(dirname "$0")/download.sh"
own_network "$@"
build=$(cd "${1:-build}" && pwd)
rows=${2:-1000000}
flood=${3:-30}
port=18078

work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
grid_download_folder "$work" $port "$build/daemon/KivDaemon" "$rows"
rss() { awk '/^VmRSS/ {print $2}' /proc/$pid/status; }

start_web_service "$work" $port
base="http://127.0.0.1:$port/?request=grid&guid=%7B${grid:1:36}%7D&format=2&start=2024-01-01T00:00"
measure_download "$base&end=2024-01-01T00:10" "$base&end=${end}T00:00" "$work/grid.pdf"
sleep 2
rss_later=$(rss)
pages=$(pdfinfo "$work/grid.pdf" 2>/dev/null | awk '/^Pages:/ {print $2}')
printf 'rows stored %s; PDF of the whole period: %s pages\n' "$stored" "${pages:-?}"
print_download 'grid PDF'
printf 'resident memory two seconds later: %d KiB (%.1f MB above before)\n' "$rss_later" \
  "$(echo "($rss_later - $rss_before) / 1024" | bc -l)"
pdftotext -l 1 "$work/grid.pdf" - 2>/dev/null | grep -m2 -e 'строк' -e 'период' || true

# The flood, beside the probe.
rss_flood_before=$(rss)
for ((i = 0; i < flood; i++)); do
  curl -s --noproxy '*' --max-time 600 -o /dev/null -w '%{http_code}\n' \
    "$base&end=2024-01-01T02:00&n=$i" >>"$work/flood.txt" &
done
for ((i = 0; i < 50; i++)); do
  curl -s --noproxy '*' --max-time 30 -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$port/" >>"$work/probe.txt"
  sleep 0.1
done
wait $(jobs -p | grep -v "^$pid$") 2>/dev/null || true
sleep 2
answered=$(awk '$1 <= 1' "$work/probe.txt" | wc -l)
printf 'flood of %d PDFs: %s\n' "$flood" "$(sort "$work/flood.txt" | uniq -c | awk '{printf "%s x %s  ", $1, $2}')"
printf 'probe: %d of %d answered within 1 s; slowest %.3f s, median %.3f s\n' "$answered" \
  "$(wc -l <"$work/probe.txt")" "$(sort -n "$work/probe.txt" | tail -1)" \
  "$(sort -n "$work/probe.txt" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')"
rss_flood_after=$(rss)
curl -s --noproxy '*' -o /dev/null "$base&end=2024-01-01T00:10"
sleep 1
printf 'resident memory before the flood %d KiB, two seconds after it %d KiB, after one more small PDF %d KiB\n' \
  "$rss_flood_before" "$rss_flood_after" "$(rss)"
kill -TERM $pid; wait $pid || true
