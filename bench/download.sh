# Sourced by the download benchmarks after service.sh: a network namespace of their own, a
# service folder with its web server on, and one download measured while the service runs (its
# PID in pid).

# Runs the calling script again with the arguments given in a network namespace of its own when
# it may make one, so that its fixed ports meet no other.
own_network() {
  if [ -z "${VARNO_DOWNLOAD_NETNS:-}" ] && unshare -n true 2>/dev/null; then
    exec unshare -n env VARNO_DOWNLOAD_NETNS=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
  fi
}

# A portable service folder in $1 holding the program $3, the TCP server and the web server on
# port $2.
download_folder() {
  mkdir -p "$1/varnoscopia"
  cp "$3" "$1/KivDaemon"
  printf '[TCPServer]\nActive=1\nFullAccess=1\n' >"$1/varnoscopia/tcpserver.ini"
  printf '[WebServer]\nActive=1\nPort=%d\n' "$2" >"$1/varnoscopia/webserver.ini"
}

# Starts the service of folder $1 and returns once its web server on port $2 answers.
start_web_service() {
  start_service "$1"
  for ((t = 0; t < 500; t++)); do
    curl -s --noproxy '*' -o /dev/null "http://127.0.0.1:$2/favicon.ico" && break
    sleep 0.02
  done
}

# Fetches the URL $2 into the file $3, after the small download $1 so that what every request
# allocates once is there before measuring. Sets download_time (s), download_size (bytes), the
# service's processor time download_cpu (s, user and system: less moved by other load than the
# wall time) and its resident memory rss_before, rss_peak and rss_after (KiB).
measure_download() {
  local start finish cpu_start
  curl -s --noproxy '*' -o /dev/null "$1"
  rss_before=$(awk '/^VmRSS/ {print $2}' /proc/$pid/status)
  # The peak from here on.
  echo 5 >/proc/$pid/clear_refs 2>/dev/null || true
  cpu_start=$(service_ticks)
  start=$(date +%s.%N)
  download_size=$(curl -s --noproxy '*' --max-time 1800 -o "$3" -w '%{size_download}' "$2")
  finish=$(date +%s.%N)
  download_cpu=$(echo "($(service_ticks) - $cpu_start) / $(getconf CLK_TCK)" | bc -l)
  rss_peak=$(awk '/^VmHWM/ {print $2}' /proc/$pid/status)
  rss_after=$(awk '/^VmRSS/ {print $2}' /proc/$pid/status)
  download_time=$(echo "$finish - $start" | bc)
}

# The service's user and system clock ticks so far (the process's own, all its threads).
service_ticks() {
  awk '{print $14 + $15}' "/proc/$pid/stat"
}

# The figures of the last measure_download, after the label $1.
print_download() {
  printf '%s: %.2f s (service processor time %.2f s), %s bytes; resident memory before %d KiB, peak %d KiB, after %d KiB: growth %.1f MB\n' \
    "$1" "$download_time" "$download_cpu" "$download_size" "$rss_before" "$rss_peak" "$rss_after" \
    "$(echo "($rss_peak - $rss_before) / 1024" | bc -l)"
}
