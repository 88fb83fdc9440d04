#!/usr/bin/env bash
# The program as a plant meets it, started the way a user starts it under a virtual X server:
#   --port-taken english|russian: the TCP and web ports held by another program when it starts;
#     the windows, the translation and the layout come all the same, the message names the ports.
#   --service-killed: the service killed under a running copy; the copy takes polling and the
#     ports back, and stands down again when the service comes back.
# Usage: program_plant_test.sh --port-taken <language> <VarnoScopiaL> <demo folder> <screenshot folder>
#        program_plant_test.sh --service-killed <VarnoScopiaL> <KivDaemon> <demo folder>
set -euo pipefail

mode=${1:-}
tree="{59D53CA4-F78C-11F1-B7A4-02FC00000001}"
device="{59D5343E-F78C-11F1-B7A4-02FC00000001}"
detached="{7E1A0C55-3B2D-4C6E-9F10-2A3B4C5D6E7F}"

for tool in Xvfb xdotool import sqlite3; do
  command -v $tool > /dev/null || { echo "$tool missing: skipped"; exit 77; }
done
work=$(mktemp -d)
cleanup() {
  # Each process started here, by its own id: asked to end, then ended.
  for pid in ${app:-} ${daemon:-} ${blocker:-}; do
    kill -TERM "$pid" 2> /dev/null || continue
    for ((i = 0; i < 50; i++)); do kill -0 "$pid" 2> /dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2> /dev/null || true
  done
  [ -n "${xserver:-}" ] && kill -TERM "$xserver" 2> /dev/null
  { wait; } 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/app" "$work/xdg"
chmod 0700 "$work/xdg"
config="$work/app/varnoscopia"
fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log; do echo "== $log"; tail -n 40 "$log"; done >&2
  [ -n "${DISPLAY:-}" ] && [ -n "${shots:-}" ] && import -window root "$shots/failed-$(basename "$0" .sh).png" 2> /dev/null
  echo "== journal" >&2
  journal "select Text from Events order by rowid desc limit 20" >&2
  exit 1
}
wait_window() {  # name, tries of 0.1 s
  local id=""
  for ((i = 0; i < $2; i++)); do
    id=$(xdotool search --onlyvisible --name "$1" 2> /dev/null | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
journal() { sqlite3 "$config/databases/journal.sqlite3" "$1" 2> /dev/null || true; }
journal_has() { [ "$(journal "select count(*) from Events where Text like '%$1%'")" -ge 1 ] 2> /dev/null; }
rows() {  # the calculator's stored rows
  local file
  file=$(find "$config" -name "$device.sqlite3" | head -1)
  [ -n "$file" ] && sqlite3 "$file" "select count(*) from STATISTIC" 2> /dev/null || echo 0
}
rows_at_least() { [ "$(rows)" -ge "$1" ]; }
# Waits until the command succeeds, trying every 0.1 s for at most the seconds given.
wait_for() {  # seconds, command...
  local tries=$(($1 * 10))
  shift
  for ((i = 0; i < tries; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
  xserver=$!
  wait_for 10 test -s "$work/display" || fail "no virtual X server"
  export DISPLAY=":$(head -n 1 "$work/display")" XDG_RUNTIME_DIR="$work/xdg"
}
# Answers the TCP server's ping on 15445.
tcp_answers() {
  command -p python3 - << 'EOF' 2> /dev/null
import socket, sys
try:
    s = socket.create_connection(("127.0.0.1", 15445), timeout=2)
    s.sendall(b'{"request":"ping"}\n')
    sys.exit(0 if s.recv(4096) else 1)
except OSError:
    sys.exit(1)
EOF
}
web_answers() { curl -s -o /dev/null --noproxy '*' --max-time 2 "http://127.0.0.1:$web/" 2> /dev/null; }
# The service as a hard link (no room taken), a copy where the file systems differ. The desktop
# program is always copied: it locks its own file to stay the only copy running, and links of one
# file run side by side would take one lock.
place() { cp -l "$(readlink -f "$1")" "$2" 2> /dev/null || cp "$(readlink -f "$1")" "$2"; }
free_port() {
  command -p python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}


if [ "$mode" = "--port-taken" ]; then
  language=$2 demo=$4 shots=$5
  cp "$(readlink -f "$3")" "$work/app/VarnoScopiaL"
  mkdir -p "$shots"
  cp -r "$demo" "$config"
  # A second device list, saved detached, beside the demonstration's tab.
  printf '[AttachableFrame]\nGUID=%s\nCaption=Detached list\n' "$detached" > "$config/devicestrees/$detached.ini"
  printf '[MainForm]\nTop=0\nLeft=0\nHeight=700\nWidth=1100\n\n[TabItems]\nGUID0=%s\n\n[Window0]\nGUID=%s\nTop=120\nLeft=700\nHeight=300\nWidth=420\n' \
    "$tree" "$detached" > "$config/mainform.ini"
  # Another program holds the TCP port and the web port.
  command -p python3 -c '
import socket, sys, time
held = []
for port in (15445, 0):
    s = socket.socket()
    s.bind(("127.0.0.1", port))
    s.listen()
    held.append(s)
print(held[1].getsockname()[1], flush=True)
time.sleep(600)
' > "$work/blocker.out" 2> "$work/blocker.log" &
  blocker=$!
  wait_for 10 test -s "$work/blocker.out" || fail "the ports could not be taken beforehand"
  web=$(head -n 1 "$work/blocker.out")
  printf '[WebServer]\nActive=1\nPort=%s\n' "$web" > "$config/webserver.ini"
  start_xvfb
  cd "$work/app"
  ./VarnoScopiaL -nosplash -$language -portable > "$work/app.log" 2>&1 &
  app=$!
  title=Error
  [ "$language" = russian ] && title=Ошибка
  box=$(wait_window "^$title$" 300) || fail "no message about the ports titled \"$title\""
  sleep 0.5
  import -window root "$shots/port-taken-$language-box.png"
  xdotool windowfocus --sync "$box"
  xdotool key Return
  # The detached window is placed and shown: the start-up went on past the servers.
  wait_window "^Detached list$" 100 > /dev/null || fail "the detached device list is not shown"
  main=$(wait_window "^Varno Scopia$" 100) || fail "no main window"
  if [ "$language" = english ]; then
    failure="The web server cannot accept connections on port $web: the port is in use by another program"
  else
    failure="Веб-сервер не может принимать соединения на порту $web: порт занят другой программой"
  fi
  wait_for 10 journal_has "$failure" || fail "no journal row \"$failure\""
  # The calculator polls: autostart and its store came up too.
  wait_for 10 rows_at_least 2 || fail "the calculator stores nothing"
  sleep 0.5
  import -window root "$shots/port-taken-$language.png"

  # Kiv+ > Save configuration (the item above Exit) writes the layout anew, tabs and all.
  rm -f "$config/mainform.ini"
  xdotool windowfocus --sync "$main"
  xdotool mousemove --window "$main" 20 8 click 1
  sleep 0.5
  xdotool key Up Up Return
  wait_for 10 test -s "$config/mainform.ini" || fail "Save configuration wrote no mainform.ini"
  grep -q '^\[TabItems\]' "$config/mainform.ini" || fail "mainform.ini lost its [TabItems]: $(cat "$config/mainform.ini")"
  grep -qF "GUID0=$tree" "$config/mainform.ini" || fail "the demonstration's tab is not in mainform.ini"
  grep -qF "GUID=$detached" "$config/mainform.ini" || fail "the detached window is not in mainform.ini"
  echo "port-taken test ($language) passed; screenshots in $shots"
  exit 0
fi

if [ "$mode" = "--service-killed" ]; then
  demo=$4 shots=${PLANT_TEST_SHOTS:-}
  command -v curl > /dev/null || { echo "curl missing: skipped"; exit 77; }
  cp "$(readlink -f "$2")" "$work/app/VarnoScopiaL"
  place "$3" "$work/app/KivDaemon"
  cp -r "$demo" "$config"
  web=$(free_port)
  printf '[WebServer]\nActive=1\nPort=%s\n' "$web" > "$config/webserver.ini"
  cd "$work/app"
  start_daemon() {
    ./KivDaemon portable >> "$work/daemon.log" 2>&1 &
    daemon=$!
  }
  start_daemon
  wait_for 20 tcp_answers || fail "the service does not answer on 15445"
  wait_for 20 rows_at_least 2 || fail "the service stores nothing"
  start_xvfb
  ./VarnoScopiaL -nosplash -english -portable > "$work/app.log" 2>&1 &
  app=$!
  wait_window "^Varno Scopia$" 300 > /dev/null || fail "no main window"
  wait_for 10 journal_has "Program started" || fail "the copy did not start"

  # The service dies without a word; the copy sees it within its usual check and takes over.
  kill -9 $daemon
  wait $daemon 2> /dev/null || true
  daemon=""
  before=$(rows)
  wait_for 20 rows_at_least $((before + 3)) || fail "no rows stored within 20 s of the service's end ($before, now $(rows))"
  wait_for 10 tcp_answers || fail "the copy does not answer on 15445"
  wait_for 10 web_answers || fail "the copy does not answer on the web port $web"
  wait_for 5 journal_has "The Varno Scopia service has stopped without the program" ||
    fail "no journal row about the take-over"

  # The service comes back (as systemd restarts it): the copy stands down. A start that found
  # the ports still held ends, and is started again as its unit would.
  for attempt in 1 2 3; do
    start_daemon
    wait_for 20 journal_has "The Varno Scopia service has started: the program hands" ||
      fail "the copy did not stand down"
    wait_for 5 tcp_answers && kill -0 $daemon 2> /dev/null && break
    echo "the service's start $attempt found the ports still held: $(tail -n 1 "$work/daemon.log")"
    wait $daemon 2> /dev/null || true
  done
  kill -0 $daemon 2> /dev/null || fail "the service does not run beside the copy"
  # The service holds the TCP port, so the copy has let it go; and the copy lives on.
  kill -0 $app || fail "the copy ended"
  echo "service-killed test passed"
  exit 0
fi

echo "usage: $0 --port-taken <language> <VarnoScopiaL> <demo folder> <screenshot folder> | --service-killed <VarnoScopiaL> <KivDaemon> <demo folder>" >&2
exit 2
