#!/usr/bin/env bash
# The service's web port under load and attack, on the demo configuration:
#  (a) the device list page: requests/s and p99 with 1, 8 and 64 clients beside a bare handler of
#      the same library serving the same bytes (bench_webload);
#  (b) 200 idle, 50 slow-header (one byte a second) and 16 kept-alive browsers refreshing every
#      second: curl of the index page, ten times;
#  (c) eight chunked 256 MiB POSTs, four endless header streams and eight POSTed ARCHIVE requests
#      whose answers nobody reads: the service's resident memory before, at its peak and after.
# Usage: bench/web_attack.sh <build dir> [parts, default abc]. It runs in a network namespace of
# its own when it may.
set -euo pipefail
. "$(dirname "$0")/service.sh"
own_network_namespace "$@"
build=$(cd "${1:-build}" && pwd)
parts=${2:-abc}
here=$(cd "$(dirname "$0")" && pwd)
py() { command -p python3 "$@"; }

work=$(mktemp -d)
trap 'kill -TERM $pid 2>/dev/null || true; wait $pid 2>/dev/null || true; rm -rf "$work"' EXIT
cp "$build/daemon/KivDaemon" "$work/"
cp -r "$here/../packaging/demo/varnoscopia" "$work/"
start_service "$work"
for ((t = 0; t < 500; t++)); do curl -s --noproxy '*' -o /dev/null http://127.0.0.1:8077/ && break; sleep 0.02; done

if [[ $parts == *a* ]]; then
echo "== (a) device list page"
"$build/bench/bench_webload" 8077 "/?request=frame&guid=%7B59D53CA4-F78C-11F1-B7A4-02FC00000001%7D" 3

fi

if [[ $parts == *b* ]]; then
echo "== (b) 200 idle + 50 slow-header + 16 kept-alive connections: curl of /"
py - "$pid" <<'EOF'
import os, socket, subprocess, sys, threading, time
pid = sys.argv[1]
def connect():
    s = socket.create_connection(("127.0.0.1", 8077))
    return s
idle = [connect() for _ in range(200)]
slow = [connect() for _ in range(50)]
stop = threading.Event()
def alive(s):
    try:
        return s.recv(1, socket.MSG_DONTWAIT | socket.MSG_PEEK) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False
def dribble():
    request = b"GET / HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"a" * 10000
    i = 0
    while not stop.is_set():
        for k, s in enumerate(idle):  # closed after the keep-alive time: come back
            if not alive(s):
                s.close()
                idle[k] = connect()
        for k, s in enumerate(slow):
            try:
                s.send(request[i % len(request):i % len(request) + 1])
            except OSError:
                s.close()
                slow[k] = connect()  # cut off after the head time-out: come back
        i += 1
        stop.wait(1.0)
def browser():
    s = connect()
    while not stop.is_set():
        try:
            s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
            data = b""
            while b"\r\n\r\n" not in data:
                data += s.recv(65536)
            head, body = data.split(b"\r\n\r\n", 1)
            length = int([l for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")][0].split(b":")[1])
            while len(body) < length:
                body += s.recv(65536)
        except (OSError, IndexError, ValueError):
            s = connect()
        stop.wait(1.0)
threads = [threading.Thread(target=dribble)] + [threading.Thread(target=browser) for _ in range(16)]
for t in threads: t.start()
time.sleep(3)
times = []
for _ in range(10):
    out = subprocess.run(["curl", "-s", "--noproxy", "*", "--max-time", "30", "-o", "/dev/null", "-w", "%{http_code} %{time_total}",
                          "http://127.0.0.1:8077/"], capture_output=True, text=True).stdout.split()
    times.append(float(out[1]) if out and out[0] == "200" else float("inf"))
    time.sleep(1)
fds = len(os.listdir(f"/proc/{pid}/fd"))
stop.set()
for t in threads: t.join()
times.sort()
print(f"curl of / : median {times[5]*1000:.1f} ms, worst {times[-1]*1000:.1f} ms over 10; service descriptors {fds}")
EOF

fi

if [[ $parts == *c* ]]; then
echo "== (c) 8 chunked 256 MiB POSTs + 4 endless header streams + 8 unread ARCHIVE answers: resident memory"
py - "$pid" <<'EOF'
import socket, sys, threading, time
pid = sys.argv[1]
def rss():
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) // 1024
before = rss()
stop = threading.Event()
sent = [0]
def chunked_post():
    s = socket.create_connection(("127.0.0.1", 8077))
    s.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n")
    chunk = b"%x\r\n" % 65536 + b"[" * 65536 + b"\r\n"
    try:
        for _ in range(4096):  # 256 MiB
            if stop.is_set(): break
            s.sendall(chunk)
            sent[0] += 65536
    except OSError:
        pass
    s.close()
def header_stream():
    while not stop.is_set():
        s = socket.create_connection(("127.0.0.1", 8077))
        try:
            s.sendall(b"GET / HTTP/1.1\r\n")
            line = b"X-Endless: " + b"a" * 8000 + b"\r\n"
            while not stop.is_set():
                s.sendall(line)
        except OSError:
            pass
        s.close()
def archive():
    s = socket.create_connection(("127.0.0.1", 8077))
    body = b'{"request":"ARCHIVE","device":"00000001","start":0,"end":4102444800000}'
    s.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
    stop.wait(20)
    s.close()
threads = [threading.Thread(target=chunked_post) for _ in range(8)] + \
          [threading.Thread(target=header_stream) for _ in range(4)] + \
          [threading.Thread(target=archive) for _ in range(8)]
for t in threads: t.start()
peak = before
end = time.time() + 15
while time.time() < end:
    peak = max(peak, rss())
    time.sleep(0.1)
stop.set()
for t in threads: t.join()
time.sleep(5)
after = rss()
print(f"resident memory: before {before} MB, peak {peak} MB (+{peak - before} MB), 5 s after {after} MB; "
      f"bytes the POSTs got out before refusal: {sent[0] // 1048576} MiB")
EOF
fi
