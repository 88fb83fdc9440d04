# Sourced by the service benchmarks.
# Starts the service in the folder $1 in the background (its PID in pid) and returns once its TCP
# server answers PING, or after two minutes.
start_service() {
  (cd "$1" && exec ./KivDaemon portable >/dev/null 2>&1) &
  pid=$!
  for ((t = 0; t < 6000; t++)); do
    if printf '{"request":"ping"}\n' | socat -t1 - TCP:127.0.0.1:15445 2>/dev/null | grep -q kivVersion; then break; fi
    sleep 0.02
  done
}
