# Sourced by the service benchmarks.
# Runs the script again in a network namespace of its own, with loopback up, where it may: nothing
# else on the machine meets its load. Called with the script's arguments before anything else.
own_network_namespace() {
  if [ -z "${VARNO_WEB_NETNS:-}" ] && unshare -n true 2>/dev/null; then
    exec unshare -n env VARNO_WEB_NETNS=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
  fi
}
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
