#!/usr/bin/env bash
# Compares the web answers of two builds of the service, byte for byte, status and headers
# included (Date left out), on the demo configuration with one window of each view kind and stored
# rows of a past period (the service restores no summary windows: their requests get its not-found
# answer): the index, every window's page, the device pages, the images the pages
# link, each download in each format, POSTed TCP JSON requests, a bad parameter, an unknown
# request, and with user accounts the refused logins. The generation and start times on the pages,
# the session cookies and the PDF dates are masked; everything else must be equal. The old build
# is run twice first, so that what differs between two runs of one build shows up as such.
# Usage: tests/services/pages_compare.sh <old KivDaemon> <new KivDaemon> [keep dir]
# Exit status 0 when the answers are equal. It runs in a network namespace of its own when it may.
set -euo pipefail
if [ -z "${VARNO_WEB_NETNS:-}" ] && unshare -n true 2>/dev/null; then
  exec unshare -n env VARNO_WEB_NETNS=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
old=$(realpath "$1")
new=$(realpath "$2")
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${3:-$(mktemp -d)}
mkdir -p "$work"
pid=
trap 'if [ -n "$pid" ]; then kill -TERM $pid 2>/dev/null || true; wait $pid 2>/dev/null || true; fi' EXIT

device="{59D5343E-F78C-11F1-B7A4-02FC00000001}"
channel="{59D5347A-F78C-11F1-B7A4-02FC00000001}"
parameter="{59D5348E-F78C-11F1-B7A4-02FC00000001}"
tree="{59D53CA4-F78C-11F1-B7A4-02FC00000001}"
chart="{7C000000-0000-4000-8000-0000000000C1}"
grid="{7C000000-0000-4000-8000-0000000000C2}"
summary="{7C000000-0000-4000-8000-0000000000C3}"
journal="{7C000000-0000-4000-8000-0000000000C4}"
panel="{7C000000-0000-4000-8000-0000000000C5}"
q() { local g=$1; g=${g/\{/%7B}; echo "${g/\}/%7D}"; }

start_service() {
  (cd "$1" && exec ./KivDaemon portable >/dev/null 2>&1) &
  pid=$!
  for ((t = 0; t < 6000; t++)); do
    if curl -s --noproxy '*' --max-time 1 -o /dev/null http://127.0.0.1:8077/favicon.ico; then return; fi
    sleep 0.02
  done
  echo "the service in $1 did not start" >&2
  exit 2
}
stop_service() {
  kill -TERM $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
  pid=
}

# The configuration, its rows stored by the old build over a few seconds, then the device stopped
# so that no later poll changes what the pages show.
base=$work/base
rm -rf "$base" && mkdir -p "$base"
cp -r "$root/packaging/demo/varnoscopia" "$base/"
cp "$root/packaging/webserver/style.css" "$base/"
for f in dejavusans.ttf:DejaVuSans.ttf dejavusansbd.ttf:DejaVuSans-Bold.ttf \
  dejavusansmono.ttf:DejaVuSansMono.ttf dejavusansmonobd.ttf:DejaVuSansMono-Bold.ttf; do
  ln -sf "/usr/share/fonts/truetype/dejavu/${f#*:}" "$base/${f%%:*}"
done
v=$base/varnoscopia
mkdir -p "$v/chartstatistics" "$v/gridstatistics" "$v/summarystatistics" "$v/journals" "$v/monitorings"
printf '[AttachableFrame]\nGUID=%s\nCaption=Тренд\n[ChartStatisticFrame]\nAutoUpdateMode=0\n[Series0]\nGUID=%s\n' \
  "$chart" "$parameter" >"$v/chartstatistics/$chart.ini"
printf '[AttachableFrame]\nGUID=%s\nCaption=Сетка "цеха"\n[Column0]\nGUID=%s\nVisible=1\n' \
  "$grid" "$parameter" >"$v/gridstatistics/$grid.ini"
printf '[AttachableFrame]\nGUID=%s\nCaption=Сводка\n[ListBoxItem0]\nGUID=%s\nChecked=1\n' \
  "$summary" "$parameter" >"$v/summarystatistics/$summary.ini"
printf '[AttachableFrame]\nGUID=%s\nCaption=Журнал/цеха\n' "$journal" >"$v/journals/$journal.ini"
printf '[AttachableFrame]\nGUID=%s\nCaption=Щит\nWidth=320\nHeight=240\n' "$panel" >"$v/monitorings/$panel.ini"
printf '[MonitoringElement0]\nIdentifier={BCB18E8A-197A-4361-8567-9305D164B056}\nLeft=60\nTop=30\n' \
  >>"$v/monitorings/$panel.ini"
cp "$old" "$base/KivDaemon"
from=$(date '+%Y-%m-%dT%H:%M:%S')
from_ms=$(($(date +%s) * 1000))
start_service "$base"
sleep 4
stop_service
to=$(date '+%Y-%m-%dT%H:%M:%S')
to_ms=$(($(date +%s) * 1000 + 1000))
sed -i 's/^Active=1$/Active=0/; s/^Autostart=1$/Autostart=0/' "$v/devices/$device.ini"
rm "$base/KivDaemon"
sleep 1

period="start=$from&end=$to"
{
  echo "GET /"
  echo "GET /style.css"
  echo "GET /favicon.ico"
  for w in "$tree" "$chart" "$grid" "$summary" "$journal" "$panel"; do echo "GET /?request=frame&guid=$(q "$w")&$period"; done
  echo "GET /?request=frame&guid=$(q "$chart")&$period&backward=1"
  echo "GET /?request=device&guid=$(q "$device")"
  echo "GET /?request=device&guid=$(q "$device")&object=$(q "$channel")"
  echo "GET /?request=device&guid=$(q "$device")&object=$(q "$parameter")"
  echo "GET /?request=common-journal&$period"
  for f in 0 1 2; do
    echo "GET /?request=chart&guid=$(q "$chart")&$period&format=$f"
    echo "GET /?request=grid&guid=$(q "$grid")&$period&format=$f"
    echo "GET /?request=journal&guid=$(q "$journal")&$period&format=$f"
    echo "GET /?request=monitoring&guid=$(q "$panel")&format=$f"
    echo "GET /?request=device-chart&guid=$(q "$device")&object=$(q "$parameter")&$period&format=$f"
    echo "GET /?request=device-grid&guid=$(q "$device")&$period&format=$f"
  done
  for f in 0 1; do
    echo "GET /?request=summary&guid=$(q "$summary")&$period&chunk-type=1&chunk-value=1&format=$f"
    echo "GET /?request=device-summary&guid=$(q "$device")&$period&chunk-type=1&chunk-value=1&format=$f"
  done
  echo "GET /?request=chart&guid=$(q "$chart")&start=yesterday"
  echo "GET /?request=grid&guid=$(q "$grid")&$period&format=7"
  echo "GET /?request=frame&guid=nonsense"
  echo "GET /?request=frame&guid=$(q "{00000000-0000-4000-8000-000000000000}")"
  echo "GET /?request=image&list=nothing&index=0"
  echo "GET /?request=unknown"
  echo "GET /nowhere"
  echo "GET /logout"
  echo "POST {\"request\":\"ping\"}"
  echo "POST {\"request\":\"list\"}"
  echo "POST {\"request\":\"data\",\"device\":\"00000001\"}"
  echo "POST {\"request\":\"archive\",\"device\":\"00000001\",\"start\":$from_ms,\"end\":$to_ms}"
  echo "POST {\"request\":\"bogus\"}"
  echo "PUT /"
  echo "TRACE /"
} >"$work/requests"

# Masks what differs between two runs of one build.
normalise() {
  perl -pe 's/^Date: .*\r\n//;
    s/(<p id="(kiv-start-time|page-generation-time)">)[^<]*/$1-/g;
    s/VARNOSESSIONID=[0-9a-f]{32}/VARNOSESSIONID=-/g;
    s/\/(CreationDate|ModDate) ?\(D:[^)]*\)/\/$1 (-)/g'
}

# Fetch Request into File: status line, headers and body as curl -i shows them.
fetch() {
  local line=$1 file=$2 auth=${3:-} method=${1%% *} rest=${1#* }
  local args=(-s -i -g --noproxy '*' --max-time 60)
  [ -n "$auth" ] && args+=(-u "$auth")
  case $method in
    POST) curl "${args[@]}" -X POST --data-binary "$rest" http://127.0.0.1:8077/ ;;
    GET) curl "${args[@]}" "http://127.0.0.1:8077$rest" ;;
    *) curl "${args[@]}" -X "$method" "http://127.0.0.1:8077$rest" ;;
  esac | normalise >"$file" || true
}

# The images the pages link, once, from the first run's pages.
links() {
  cat "$1"/*.txt | grep -ao '?request=image[^"]*' | sed 's/&amp;/\&/g' | sort -u | head -40 | sed 's|^|GET /|'
}

run() {
  local name=$1 binary=$2 out=$work/$1
  rm -rf "$work/run-$name" "$out" && mkdir -p "$out"
  cp -r "$base" "$work/run-$name"
  cp "$binary" "$work/run-$name/KivDaemon"
  start_service "$work/run-$name"
  local n=0
  while IFS= read -r line; do fetch "$line" "$out/$(printf %03d $n).txt"; n=$((n + 1)); done <"$work/requests"
  [ -f "$work/images" ] || links "$out" >"$work/images"
  while IFS= read -r line; do fetch "$line" "$out/$(printf %03d $n).txt"; n=$((n + 1)); done <"$work/images"
  stop_service
  # With user accounts: no credentials, a wrong password, malformed ones, a login.
  printf '[User0]\nGUID={11111111-1111-1111-1111-111111111111}\nName=admin\nPasswordHash=%s\nAllPermissions=1\nAllObjects=1\n' \
    "$(printf pw | sha1sum | cut -d' ' -f1 | tr a-f A-F)" >"$work/run-$name/varnoscopia/users.ini"
  start_service "$work/run-$name"
  fetch "GET /" "$out/u0.txt"
  fetch "GET /" "$out/u1.txt" "admin:wrong"
  fetch "GET /?request=device&guid=$(q "$device")" "$out/u2.txt" "admin:pw"
  fetch "POST {\"request\":\"ping\"}" "$out/u3.txt" "admin:pw"
  fetch "POST {\"request\":\"ping\"}" "$out/u4.txt"
  curl -s -i --noproxy '*' -H 'Authorization: Basic !!!' http://127.0.0.1:8077/ | normalise >"$out/u5.txt" || true
  stop_service
}

# The requests in the order of the answers' numbers, for reading a difference.
cat "$work/requests" >"$work/requests.all"
run old1 "$old"
cat "$work/images" >>"$work/requests.all"
run old2 "$old"
run new "$new"
echo "requests: $(wc -l <"$work/requests.all") (listed in $work/requests.all) and 6 with user accounts"
if ! diff -rq "$work/old1" "$work/old2" >/dev/null; then
  echo "differ between two runs of the old build (not compared):"
  diff -rq "$work/old1" "$work/old2" | sed 's/^/  /' || true
fi
status=0
for f in "$work/old1"/*.txt; do
  b=$(basename "$f")
  if cmp -s "$f" "$work/old2/$b" && ! cmp -s "$f" "$work/new/$b"; then
    echo "DIFFERENT: $b"
    status=1
  fi
done
[ $status -eq 0 ] && echo "the new build's answers are the old build's, byte for byte"
exit $status
