#!/usr/bin/env bash
# Runs a copy of VarnoScopiaL the way a user starts it, under a virtual X server: first start on an
# empty folder, a second copy refused by the single-instance lock, and closing with Yes.
# Usage: program_test.sh <VarnoScopiaL> <screenshot folder>
#        program_test.sh --display-lost <VarnoScopiaL>
set -euo pipefail
# Both runs keep the copy under $work/app.
wait_window() {  # name, tries of 0.1 s
  local id=""
  for ((i = 0; i < $2; i++)); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
journal() { sqlite3 "$work/app/varnoscopia/databases/journal.sqlite3" "$1"; }

if [ "${1:-}" = "--inner" ]; then
  shift
  exe=$1 shots=$2 work=$3
  fail() {
    echo "FAIL: $*" >&2
    for log in "$work"/*.log; do echo "== $log"; tail -n 80 "$log"; done >&2
    exit 1
  }

  cd "$work/app"
  ./VarnoScopiaL -nosplash -english -portable > "$work/first.log" 2>&1 &
  first=$!
  trap 'kill $first 2>/dev/null || true; kill ${second:-0} 2>/dev/null || true' EXIT
  wid=$(wait_window "^Varno Scopia$" 200) || fail "no main window"
  # Let the first paint and the idle pass settle before the picture is taken.
  for ((i = 0; i < 50; i++)); do
    [ -f varnoscopia/mainform.ini ] && [ -n "$(journal "select count(*) from Events" 2>/dev/null)" ] && break
    sleep 0.1
  done
  sleep 0.5
  import -window "$wid" "$shots/first-start.png"
  ini=varnoscopia/mainform.ini
  for key in Top Left Height Width WindowState FullScreen LastUser; do
    grep -q "^$key=" "$ini" || fail "mainform.ini lacks $key"
  done
  grep -q '^\[MainForm\]' "$ini" || fail "no [MainForm]"
  guid=$(sed -n 's/^GUID0=//p' "$ini")
  [ -n "$guid" ] || fail "no [TabItems] GUID0"
  grep -q '^Caption=Device tree #1$' "varnoscopia/devicestrees/$guid.ini" || fail "window file of $guid"
  [ "$(journal "select Text from Events order by rowid")" = "Program started" ] || fail "journal after start"

  # A second copy of the same file is refused before it writes anything.
  ./VarnoScopiaL -nosplash -english -portable > "$work/second.log" 2>&1 &
  second=$!
  box=$(wait_window "^Error$" 200) || fail "no error box from the second copy"
  sleep 0.5
  import -window root "$shots/second-start-box.png"
  xdotool windowfocus --sync "$box"
  xdotool key Return
  page=""
  for ((i = 0; i < 100; i++)); do
    page=$(xdotool search --all --onlyvisible --pid $second --name "^Varno Scopia$" 2>/dev/null | head -1 || true)
    [ -n "$page" ] && break
    sleep 0.1
  done
  [ -n "$page" ] || fail "no error page from the second copy"
  xdotool windowraise "$page"
  sleep 1.5
  import -window root "$shots/second-start-page.png"
  kill -TERM $second; wait $second 2>/dev/null || true
  [ "$(journal "select count(*) from Events")" = "1" ] || fail "the second copy wrote to the journal"

  # Kiv+ > Exit (the menu's last item), then Yes.
  xdotool windowfocus --sync "$wid"
  xdotool mousemove --window "$wid" 20 8 click 1
  sleep 0.5
  xdotool key Up Return
  question=$(wait_window "^Warning$" 100) || fail "no close question"
  import -window root "$shots/close-question.png"
  xdotool windowfocus --sync "$question"
  xdotool key y
  for ((i = 0; i < 100; i++)); do kill -0 $first 2>/dev/null || break; sleep 0.1; done
  kill -0 $first 2>/dev/null && fail "still running after Yes"
  wait $first || fail "exit code $?"
  [ "$(journal "select Text from Events order by rowid desc limit 1")" = "Program stopped" ] || fail "last row"
  echo "program test passed; screenshots in $shots"
  exit 0
fi

# The display goes under a running copy (the session ends, the X server dies): Qt ends the program
# with exit code 1; it must not crash or die of SIGPIPE on the way, and its journal must say it
# stopped.
if [ "${1:-}" = "--display-lost" ]; then
  exe=$(readlink -f "$2")
  for tool in Xvfb xdotool sqlite3; do
    command -v $tool > /dev/null || { echo "$tool missing: skipped"; exit 77; }
  done
  work=$(mktemp -d)
  trap 'kill ${xserver:-0} ${app:-0} 2>/dev/null || true; rm -rf "$work"' EXIT
  mkdir -p "$work/app" "$work/xdg"
  chmod 0700 "$work/xdg"
  cp "$exe" "$work/app/VarnoScopiaL"
  fail() {
    echo "FAIL: $*" >&2
    tail -n 40 "$work/app.log" >&2 || true
    exit 1
  }
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
  xserver=$!
  for ((i = 0; i < 100; i++)); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || fail "no virtual X server"
  export DISPLAY=":$(head -n 1 "$work/display")" XDG_RUNTIME_DIR="$work/xdg"
  cd "$work/app"
  ./VarnoScopiaL -nosplash -english -portable > "$work/app.log" 2>&1 &
  app=$!
  wait_window "^Varno Scopia$" 200 > /dev/null || fail "no main window"
  for ((i = 0; i < 100; i++)); do [ "$(journal "select count(*) from Events" 2>/dev/null)" = 1 ] && break; sleep 0.1; done
  # Polling and the journal run their threads by now.
  sleep 1
  # A write to the display's socket just after it went raises SIGPIPE: the program must live on.
  kill -PIPE $app
  sleep 0.5
  if ! kill -0 $app 2>/dev/null; then
    status=0
    wait $app || status=$?
    fail "ended by a SIGPIPE, exit status $status"
  fi
  kill -TERM $xserver
  wait $xserver 2>/dev/null || true
  for ((i = 0; i < 300; i++)); do kill -0 $app 2>/dev/null || break; sleep 0.1; done
  kill -0 $app 2>/dev/null && fail "still running 30 s after its display went"
  status=0
  wait $app || status=$?
  [ $status = 1 ] || fail "exit status $status, not Qt's 1"
  [ "$(journal "select Text from Events order by rowid desc limit 1")" = "Program stopped" ] || fail "last row"
  echo "display-lost test passed"
  exit 0
fi

exe=$(readlink -f "$1")
shots=$2
for tool in xvfb-run xdotool import sqlite3; do
  command -v $tool > /dev/null || { echo "$tool missing: skipped"; exit 77; }
done
mkdir -p "$shots"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/app" "$work/xdg"
chmod 0700 "$work/xdg"
cp "$exe" "$work/app/VarnoScopiaL"
XDG_RUNTIME_DIR="$work/xdg" xvfb-run -a -s "-screen 0 1280x800x24" "$0" --inner "$exe" "$shots" "$work"
