#!/usr/bin/env bash
# Start-up of the service with N devices of 20 parameters: time from exec until the TCP server
# answers PING, and the resident memory then. Usage: bench/daemon_startup.sh <build dir> [N]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
count=${2:-1000}
. "$(dirname "$0")/service.sh"
work=$(mktemp -d)
trap 'kill $pid 2>/dev/null || true; rm -rf "$work"' EXIT
cp "$build/daemon/KivDaemon" "$work/"
mkdir -p "$work/varnoscopia/devices"
printf '[TCPServer]\nActive=1\nFullAccess=1\n' > "$work/varnoscopia/tcpserver.ini"
for ((i = 0; i < count; i++)); do
  guid=$(printf '{%08X-0000-4000-8000-%012X}' "$i" "$i")
  {
    printf '[Device]\nIdentifier={9D4FABDF-0D76-492E-B440-5B17D2D97F8D}\nName=Bench %d\nTechNumber=%08d\n' "$i" "$i"
    printf 'PollPeriod=1000\nWriteStatistic=1\nWriteStatisticPattern=0\nAutostart=1\nActive=1\n\n'
    printf '[Channel0]\nGUID={%08X-0001-4000-8000-000000000000}\nName=C\nActive=1\n\n' "$i"
    for ((p = 0; p < 20; p++)); do
      printf '[Channel0_Parameter%d]\nIdentifier={5932A346-B174-4A34-8358-D327EF03C359}\n' "$p"
      printf 'GUID={%08X-0002-4000-8000-%012X}\nName=P%d\nSymbol=P%d\nActive=1\nFormula=SWVP(%d)\nDecimal=2\n\n' "$i" "$p" "$p" "$p" "$p"
    done
  } > "$work/varnoscopia/devices/$guid.ini"
done
prepare() {
  start=$(date +%s.%N)
  start_service "$work"
  end=$(date +%s.%N)
  sleep 2
  rss=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)
  kill -TERM $pid; wait $pid || true
  echo "$1: $count devices, start to answering PING: $(echo "$end - $start" | bc) s, resident memory after 2 s of polling: $((rss / 1024)) MiB"
}
prepare "first start (databases created)"
prepare "second start (databases exist)"
