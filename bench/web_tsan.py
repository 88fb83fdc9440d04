"""Mixed web load on a running service, then the eviction load, for a race detector's run.

Usage: web_tsan.py <port> <service pid> <mixed seconds> <eviction seconds> <device> <chart> <grid> <journal>
(the GUIDs of the demo device and of a chart, a grid and a journal view). Users admin ("pw") and
alice ("pw2") must exist. The mixed load: pages, POSTed PINGs with and without credentials,
charts, CSV/TXT exports, PDFs, the journal, 401s, POSTed LIST and ARCHIVE, slow readers and
readers that quit mid-answer, each kind on threads of its own. The eviction load: silent
connections above the cap from twelve addresses, opened again as they are dropped, beside clients
looping requests without credentials that ask to close; last, with readers, exports, charts, PDFs
and pages under way beside it, SIGTERM to the service. Prints the answers by kind and status and
the time the service took to end.
"""
import base64
import collections
import random
import os
import select
import signal
import socket
import struct
import sys
import threading
import time

import web_client

PORT = int(sys.argv[1])
PID = int(sys.argv[2])
MIXED = float(sys.argv[3])
EVICTION = float(sys.argv[4])
DEVICE, CHART, GRID, JOURNAL = (g.replace("{", "%7B").replace("}", "%7D") for g in sys.argv[5:9])


def basic(user, password):
    return "Authorization: Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode() + "\r\n"


ADMIN = basic("admin", "pw")
ALICE = basic("alice", "pw2")
WRONG = basic("mallory", "nope")
client = web_client.WebClient(PORT)
counts = collections.Counter()
lock = threading.Lock()
halt = threading.Event()
stopping = threading.Event()


def running(end):
    return time.monotonic() < end and not halt.is_set()


def count(kind, code):
    # Once the service was told to stop, refused connections are what is asked for.
    if stopping.is_set() and code in ("none", "error"):
        return
    with lock:
        counts[(kind, code)] += 1


def connect(source=None, rcvbuf=0):
    s = client.connect(rcvbuf, source)
    s.settimeout(30)
    return s


def answer(s, limit=60.0):
    return web_client.answer(s, limit, lambda: not halt.is_set())


def status(data):
    return web_client.status(data) or "none"


def get(target, credentials="", extra=""):
    return ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n%s%s\r\n" % (target, credentials, extra)).encode()


def post(body, credentials=""):
    return ("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n%sContent-Length: %d\r\n\r\n" % (credentials, len(body))).encode() + body


def ask(kind, request, limit=60.0, source=None):
    try:
        s = connect(source)
        try:
            s.sendall(request)
            count(kind, status(answer(s, limit)))
        finally:
            s.close()
    except OSError:
        count(kind, "error")


def period(seconds):
    now = time.time()
    return "&start=%s&end=%s" % (time.strftime("%Y-%m-%dT%H:%M", time.localtime(now - seconds)),
                                 time.strftime("%Y-%m-%dT%H:%M", time.localtime(now + 60)))


def view(name, guid, fmt, seconds=3600):
    return "/?request=%s&guid=%s&format=%d%s" % (name, guid, fmt, period(seconds))


def pages(end):
    """A browser of the admin's on one kept-alive connection, one page after another."""
    targets = ["/", "/style.css", "/favicon.ico", "/?request=frame&guid=%7B59D53CA4-F78C-11F1-B7A4-02FC00000001%7D",
               "/?request=device&guid=" + DEVICE, "/?request=common-journal"]
    s = None
    while running(end):
        for target in targets:
            try:
                if s is None:
                    s = connect()
                s.sendall(get(target, ADMIN))
                data = answer(s, 30)
                count("page", status(data))
                if not data or b"connection: close" in data[:data.find(b"\r\n\r\n")].lower():
                    s.close()
                    s = None
            except OSError:
                count("page", "error")
                s = None
    if s:
        s.close()


def pings(end):
    while running(end):
        ask("ping", post(b'{"request":"PING"}', ADMIN))
        ask("ping without login", post(b'{"request":"PING"}'))
        ask("list", post(b'{"request":"LIST"}', ALICE))


def charts(end):
    while running(end):
        ask("chart", get(view("device-chart", DEVICE, random.choice([0, 1])), ALICE))
        ask("chart", get(view("chart", CHART, 1, 7200), ADMIN))


def exports(end):
    while running(end):
        ask("export", get(view("device-grid", DEVICE, random.choice([0, 1])), ALICE))
        ask("export", get(view("grid", GRID, 1, 86400), ADMIN))
        ask("export", get(view("device-summary", DEVICE, 0, 86400), ALICE))


def pdfs(end):
    while running(end):
        ask("pdf", get(view("device-grid", DEVICE, 2, 600), ADMIN), limit=120)
        ask("pdf", get(view("chart", CHART, 2), ALICE), limit=120)


def journal(end):
    while running(end):
        ask("journal", get(view("journal", JOURNAL, random.choice([0, 1]), 86400), ADMIN))
        ask("journal", get(view("journal", JOURNAL, 2, 86400), ADMIN), limit=120)


def refused(end):
    """From an address of its own: the login throttle holds back the address that guesses."""
    while running(end):
        ask("401", get("/"), source="127.0.3.1")
        ask("401", get(view("device-grid", DEVICE, 1), WRONG), source="127.0.3.1")
        time.sleep(0.05)


def slow_reader(end):
    """The whole stored period as CSV, 16 KB a second for ten seconds, then gone."""
    while running(end):
        try:
            s = connect(rcvbuf=16384)
            s.sendall(get(view("device-grid", DEVICE, 1, 400000), ALICE))
            first = b""
            for _ in range(10):
                time.sleep(1)
                s.settimeout(0.05)
                try:
                    first = first or s.recv(16384)
                except socket.timeout:
                    pass
            count("slow reader", status(first))
            s.close()
        except OSError:
            count("slow reader", "error")


def quitter(end):
    """A whole-period export or archive left after its first bytes, with a reset."""
    bodies = [get(view("device-grid", DEVICE, 0, 400000), ALICE),
              post(b'{"request":"ARCHIVE","device":"00000001","start":0,"end":%d}' % (time.time() * 1000 + 3600000), ALICE)]
    while running(end):
        try:
            s = connect()
            s.sendall(random.choice(bodies))
            s.settimeout(30)
            count("quitter", status(s.recv(4096)))
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()
        except OSError:
            count("quitter", "error")
        time.sleep(random.random())


def mixed(seconds):
    end = time.monotonic() + seconds
    kinds = [(pages, 3), (pings, 2), (charts, 2), (exports, 2), (pdfs, 1), (journal, 1), (refused, 2),
             (slow_reader, 4), (quitter, 2)]
    threads = [threading.Thread(target=kind, args=(end,)) for kind, n in kinds for _ in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def eviction(seconds):
    """640 silent connections of twelve addresses (the cap is 512), each opened again as the
    service drops it, beside four clients whose every request without credentials asks to close."""
    stop = threading.Event()
    reopened = [0]

    def silent():
        held = {}
        for i in range(640):
            try:
                s = connect(source="127.0.1.%d" % (i % 12 + 1))
                held[s.fileno()] = s
            except OSError:
                pass
        poller = select.poll()
        for fd in held:
            poller.register(fd, select.POLLIN)
        while not stop.is_set():
            for fd, _ in poller.poll(50):
                s = held.pop(fd)
                poller.unregister(fd)
                source = s.getsockname()[0]
                s.close()
                try:
                    s = connect(source=source)
                    held[s.fileno()] = s
                    poller.register(s.fileno(), select.POLLIN)
                    reopened[0] += 1
                except OSError:
                    pass
        for s in held.values():
            s.close()

    def closing():
        while not stop.is_set():
            ask("401 closing", get("/", "", "Connection: close\r\n"), limit=10, source="127.0.2.1")

    threads = [threading.Thread(target=silent)] + [threading.Thread(target=closing) for _ in range(4)]
    for t in threads:
        t.start()
    stop.wait(seconds)
    # The stop comes with answers under way beside the eviction load.
    end = time.monotonic() + 600
    under_way = [threading.Thread(target=kind, args=(end,)) for kind in (slow_reader, slow_reader, exports, charts, pdfs, pages)]
    for t in under_way:
        t.start()
    time.sleep(3)
    stopping.set()
    os.kill(PID, signal.SIGTERM)
    asked = time.monotonic()
    while time.monotonic() - asked < 120 and alive():
        time.sleep(0.01)
    stopped = time.monotonic() - asked
    halt.set()
    stop.set()
    for t in threads + under_way:
        t.join()
    return reopened[0], stopped


def alive():
    try:
        with open("/proc/%d/stat" % PID) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


start = time.monotonic()
mixed(MIXED)
mixed_seconds = time.monotonic() - start
answered = sum(n for (kind, code), n in counts.items() if code not in ("none", "error"))
for (kind, code), n in sorted(counts.items()):
    print("  %-20s %-6s %d" % (kind, code, n))
print("mixed load: %d requests answered in %.0f s" % (answered, mixed_seconds))
counts.clear()
start = time.monotonic()
reopened, stopped = eviction(EVICTION)
for (kind, code), n in sorted(counts.items()):
    print("  %-20s %-6s %d" % (kind, code, n))
print("eviction load: %d silent connections dropped and opened again, %d requests answered in %.0f s"
      % (reopened, sum(n for (kind, code), n in counts.items() if code not in ("none", "error")), time.monotonic() - start))
print("stop under load: the service ended %.1f s after SIGTERM" % stopped if not alive() else "stop: still running 120 s after SIGTERM")
