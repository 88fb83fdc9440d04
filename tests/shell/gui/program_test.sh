#!/usr/bin/env bash
# Runs a copy of VarnoScopiaL the way a user starts it, under a virtual X server: first start on an
# empty folder, a second copy refused by the single-instance lock, and closing with Yes.
# Usage: program_test.sh <VarnoScopiaL> <screenshot folder>
#        program_test.sh --display-lost <VarnoScopiaL>
#        program_test.sh --login-first <VarnoScopiaL>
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
# The modes that run a copy of their own: checks the tools (skipped when one is missing), copies
# the executable into $work/app and sets fail and the clean-up.
own_copy() {  # executable, tools...
  exe=$(readlink -f "$1")
  shift
  for tool in "$@"; do
    command -v $tool > /dev/null || { echo "$tool missing: skipped"; exit 77; }
  done
  work=$(mktemp -d)
  trap 'kill ${app:-0} 2>/dev/null || true; wait ${app:-0} 2>/dev/null || true; kill ${xserver:-0} 2>/dev/null || true; rm -rf "$work"' EXIT
  mkdir -p "$work/app" "$work/xdg"
  chmod 0700 "$work/xdg"
  cp "$exe" "$work/app/VarnoScopiaL"
  fail() {
    echo "FAIL: $*" >&2
    tail -n 40 "$work/app.log" >&2 || true
    exit 1
  }
}
# Starts the copy in English; sets app.
run_copy() {
  cd "$work/app"
  ./VarnoScopiaL -nosplash -english -portable > "$work/app.log" 2>&1 &
  app=$!
}
# A virtual X server of the run's own, without a window manager; sets xserver and DISPLAY.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
  xserver=$!
  for ((i = 0; i < 100; i++)); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || fail "no virtual X server"
  export DISPLAY=":$(head -n 1 "$work/display")" XDG_RUNTIME_DIR="$work/xdg"
}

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

# With a user account nothing of the configuration is on the screen until the login: the main
# window and a mimic panel saved detached appear after it, the panel in front.
if [ "${1:-}" = "--login-first" ]; then
  own_copy "$2" Xvfb xdotool xwininfo sha1sum
  config="$work/app/varnoscopia"
  mkdir -p "$config/monitorings"
  printf '[TCPServer]\nActive=0\n' > "$config/tcpserver.ini"
  printf '[WebServer]\nActive=0\n' > "$config/webserver.ini"
  printf '[User0]\nGUID={44444444-2222-4333-8444-555555555555}\nName=admin\nPasswordHash=%s\nAdmin=1\n' \
    "$(printf secret | sha1sum | cut -c1-40 | tr a-f A-F)" > "$config/users.ini"
  printf '[AttachableFrame]\nGUID={22222222-2222-4333-8444-555555555555}\nCaption=Boiler panel\n' \
    > "$config/monitorings/{22222222-2222-4333-8444-555555555555}.ini"
  printf '[MainForm]\nTop=0\nLeft=0\nHeight=700\nWidth=1024\nLastUser=admin\n\n[Window0]\nGUID=%s\nTop=100\nLeft=200\nHeight=400\nWidth=500\n' \
    '{22222222-2222-4333-8444-555555555555}' > "$config/mainform.ini"
  start_xvfb
  run_copy
  login=$(wait_window "^Log in$" 200) || fail "no login dialog"
  sleep 0.5
  for name in "^Boiler panel$" "^Varno Scopia"; do
    xdotool search --onlyvisible --name "$name" > /dev/null 2>&1 && fail "\"$name\" is on the screen before the login"
  done
  xdotool windowfocus --sync "$login"
  xdotool type secret
  xdotool key Return
  panel=$(wait_window "^Boiler panel$" 100) || fail "no panel after the login"
  main=$(wait_window "^Varno Scopia :: admin$" 100) || fail "no main window after the login"
  sleep 0.5
  # xwininfo lists the top-level windows from the top-most down.
  order=$(xwininfo -root -children | grep -oE '^ +0x[0-9a-f]+' | tr -d ' ')
  at() { echo "$order" | grep -n "^$(printf '0x%x' "$1")$" | cut -d: -f1; }
  [ -n "$(at "$panel")" ] && [ -n "$(at "$main")" ] || fail "windows not listed"
  [ "$(at "$panel")" -lt "$(at "$main")" ] || fail "the panel is behind the main window"
  echo "login-first test passed"
  exit 0
fi

# The display goes under a running copy (the session ends, the X server dies): Qt ends the program
# with exit code 1; it must not crash or die of SIGPIPE on the way, and its journal must say it
# stopped.
if [ "${1:-}" = "--display-lost" ]; then
  own_copy "$2" Xvfb xdotool sqlite3
  start_xvfb
  run_copy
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
