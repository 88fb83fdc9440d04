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

# The service folder of the grid downloads in $1 (program $3, web port $2): one calculator device
# whose database holds $4 stored rows, one a second from 2024-01-01, and a grid view "Bench grid"
# of its three parameters. Sets device, grid, db, measure (the three columns), t0, end (a day
# past the last row) and stored.
grid_download_folder() {
  local work=$1 rows=$4 p days
  download_folder "$work" "$2" "$3"
  device="{6B000000-0000-4000-8000-000000000001}"
  grid="{6B000000-0000-4000-8000-000000000002}"
  local tree="{6B000000-0000-4000-8000-000000000003}"
  mkdir -p "$work/varnoscopia/devices" "$work/varnoscopia/devicestrees" "$work/varnoscopia/gridstatistics"
  {
    # One poll a day: the stored rows are the benchmark's own.
    printf '[Device]\nIdentifier={9D4FABDF-0D76-492E-B440-5B17D2D97F8D}\nName=Bench\nTechNumber=00000001\n'
    printf 'PollPeriod=86400000\nWriteStatistic=1\nWriteStatisticPattern=0\nAutostart=1\nActive=1\n\n'
    printf '[Channel0]\nGUID={6B000000-0001-4000-8000-000000000000}\nName=C\nActive=1\n\n'
    for p in 0 1 2; do
      printf '[Channel0_Parameter%d]\nIdentifier={5932A346-B174-4A34-8358-D327EF03C359}\n' $p
      printf 'GUID={6B000000-0002-4000-8000-00000000000%d}\nName=P%d\nSymbol=P%d\nActive=1\nFormula=%d\nDecimal=2\n\n' $p $p $p $p
    done
  } >"$work/varnoscopia/devices/$device.ini"
  printf '[AttachableFrame]\nCaption=Bench\nGUID=%s\n[Device0]\nGUID=%s\n' "$tree" "$device" \
    >"$work/varnoscopia/devicestrees/$tree.ini"
  {
    printf '[AttachableFrame]\nGUID=%s\nCaption=Bench grid\n' "$grid"
    for p in 0 1 2; do printf '[Column%d]\nGUID={6B000000-0002-4000-8000-00000000000%d}\nVisible=1\n' $p $p; done
  } >"$work/varnoscopia/gridstatistics/$grid.ini"

  # A first run creates the database; the rows go in while the service is stopped.
  start_service "$work"
  kill -TERM $pid; wait $pid || true
  db="$work/varnoscopia/databases/$device.sqlite3"
  mapfile -t measure < <(sqlite3 "$db" "SELECT name FROM pragma_table_info('STATISTIC') ORDER BY cid;" | grep -v -i -e DateTime -e DataSource -e Comment -e '^rowid$' | head -3)
  [ ${#measure[@]} -eq 3 ] || { echo "unexpected table: $(sqlite3 "$db" .schema)"; exit 1; }
  t0=$(date -d '2024-01-01 00:00:00' +%s)000
  sqlite3 "$db" "DELETE FROM STATISTIC;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $rows - 1)
INSERT INTO STATISTIC (InsertDateTime, DataDateTime, DataSource, [${measure[0]}], [${measure[1]}], [${measure[2]}])
SELECT $t0 + i * 1000, $t0 + i * 1000, 0, (i % 1000) * 0.1, i * 0.5, (i % 97) - 48.25 FROM n;"
  days=$(( rows / 86400 + 2 ))
  end=$(date -d "2024-01-01 + $days days" +%Y-%m-%d)
  stored=$(sqlite3 "$db" "SELECT COUNT(*) FROM STATISTIC")
}
