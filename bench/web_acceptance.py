"""The web port of a running service under the attacks a hostile network makes, each beside a
probe of the admin's: a fresh GET of the index page, and a POSTed ping whose body follows its head
50 ms late, each on a new connection, timed from its first byte to the whole answer.

Usage: web_acceptance.py <port> <service pid> <device GUID> [eviction seconds]. Users admin
(password "pw") and alice ("pw2") must exist, the device's rows stored. With seconds, only the
eviction load runs, that long: 540 silent connections from twelve addresses held above the cap
(each re-opened as the service drops it) and four clients looping anonymous GETs that close after
their 401. Prints its figures; exits 1 when one fails.
"""
import os
import re
import selectors
import socket
import sys
import threading
import time

import web_client
from web_client import ADMIN, ALICE, WebClient, status

PORT = int(sys.argv[1])
PID = int(sys.argv[2])
DEVICE = sys.argv[3]
# The admin probes from an address of his own: an address holds only a share of the connections,
# and the attacks take 127.0.0.1 and 127.0.0.2-73 (the namespace's lo answers all of 127/8).
PROBE = "127.0.2.1"
client = WebClient(PORT)
failures = []


class Probes:
    """The admin's probes, one after the other, while an attack runs."""

    def __init__(self):
        self.times = []
        self.stop = False
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        while not self.stop:
            for probe in (client.probe_get, client.probe_post):
                try:
                    seconds, ok = probe(PROBE)
                except OSError:
                    seconds, ok = 99.0, False
                self.times.append(seconds if ok else 99.0)
            time.sleep(0.1)

    def report(self, name):
        self.stop = True
        self.thread.join()
        within = sum(1 for t in self.times if t < 1.0)
        share = within / max(1, len(self.times))
        slowest = max(self.times) if self.times else 0
        print("%-42s probes answered within 1 s: %3d of %3d (%.0f %%), slowest %.3f s"
              % (name, within, len(self.times), 100 * share, slowest))
        if share < 0.95 or len(self.times) < 20:
            failures.append(name)


def ticks():
    with open("/proc/%d/stat" % PID) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def descriptors():
    """The service's sockets: the readers' own descriptors come once, as each takes its first."""
    fds = "/proc/%d/fd" % PID
    count = 0
    for f in os.listdir(fds):
        try:
            count += os.readlink(os.path.join(fds, f)).startswith("socket:")
        except FileNotFoundError:
            pass  # closed meanwhile
    return count


def abandoned_bodies():
    before = descriptors()
    peers = []
    for i in range(50):
        s = client.connect()
        s.sendall(("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + ADMIN +
                   "Content-Length: 1048576\r\n\r\n").encode() + b"x" * 65536)
        peers.append(s)
    time.sleep(0.5)
    for i, s in enumerate(peers):
        if i % 2:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        s.close()
    time.sleep(1)
    t0 = ticks()
    time.sleep(3)
    used = (ticks() - t0) / os.sysconf("SC_CLK_TCK") / 3
    after = descriptors()
    print("%-42s once gone: %.1f %% of a core, sockets %d before, %d after"
          % ("50 abandoned bodies", 100 * used, before, after))
    if used > 0.15 or after > before:
        failures.append("abandoned bodies")


def period():
    now = time.time()
    start = time.strftime("%Y-%m-%dT%H:%M", time.localtime(now - 400000))
    end = time.strftime("%Y-%m-%dT%H:%M", time.localtime(now))
    return "/?request=device-grid&guid=%s&start=%s&end=%s" % (DEVICE.replace("{", "%7B").replace("}", "%7D"),
                                                               start, end)


def threads():
    return len(os.listdir("/proc/%d/task" % PID))


def slow_readers():
    probes = Probes()
    readers = []
    for i in range(16):
        s = client.connect(rcvbuf=16384)
        s.sendall(("GET %s&format=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n%s\r\n" % (period(), ALICE)).encode())
        readers.append(s)
    # 16 KB from each every 4 s, the service's threads counted meanwhile.
    web_client.read_slowly(readers, 4, 4, threads)
    probes.report("16 slow CSV readers (16 KB every 4 s)")
    for s in readers:
        s.close()


def post(body, credentials=ADMIN):
    return ("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + credentials + "Content-Length: %d\r\n\r\n" % len(body)).encode() + body


def archive_readers():
    """Slow readers of the device's whole archive POSTed as JSON: no thread of the service waits on them."""
    listed = client.ask(post(b'{"request":"LIST"}').decode())
    number = re.search(rb'"techNumber":"([^"]*)"', listed).group(1).decode()
    body = ('{"request":"ARCHIVE","device":"%s","start":0,"end":%d}' % (number, time.time() * 1000)).encode()
    before = threads()
    probes = Probes()
    readers = []
    for i in range(16):
        s = client.connect(rcvbuf=16384)
        s.sendall(post(body, ALICE))
        readers.append(s)
    most, first = web_client.read_slowly(readers, 4, 4, threads)
    probes.report("16 slow archive readers (16 KB every 4 s)")
    # The probes' own connections come and go on threads that are there already.
    # The service stores what it polls meanwhile: 300,000 rows and a few.
    rows = [re.search(rb'"rows":(\d+)', data) for data in first]
    streamed = sum(1 for data, n in zip(first, rows) if status(data) == "200" and n and int(n.group(1)) >= 300000)
    print("%-42s %d of 16 streamed, service threads %d before, at most %d while read"
          % ("", streamed, before, most))
    if most > before or streamed < 16:
        failures.append("archive readers")
    for s in readers:
        s.close()


def pdf_flood():
    probes = Probes()
    statuses = []

    def one(i):
        data = client.ask("GET %s&format=2&n=%d HTTP/1.1\r\nHost: 127.0.0.1\r\n%s\r\n" % (period(), i, ADMIN), limit=120)
        statuses.append(status(data))

    threads = [threading.Thread(target=one, args=(i,)) for i in range(30)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    probes.report("30 PDFs at once (%d built, %d told to retry)" % (statuses.count("200"), statuses.count("503")))


def dripping_addresses():
    probes = Probes()
    peers = []
    for i in range(72):
        s = client.connect(source="127.0.0.%d" % (i + 2))
        s.sendall(("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + ALICE + "Content-Length: 1048576\r\n\r\n").encode())
        peers.append(s)
    end = time.monotonic() + 15
    while time.monotonic() < end:
        for s in peers:
            try:
                s.send(b"x" * 1024, socket.MSG_DONTWAIT)
            except OSError:
                pass
        time.sleep(0.5)
    probes.report("72 addresses of one account dripping bodies")
    for s in peers:
        s.close()


def framing():
    cases = [
        ("Host: a b", "GET / HTTP/1.1\r\nHost: a b\r\n" + ADMIN + "\r\n", b"", lambda d: status(d) == "400"),
        ("HTTP/1.2", "GET / HTTP/1.2\r\nHost: 127.0.0.1\r\n" + ADMIN + "\r\n", b"", lambda d: status(d) == "200"),
        ("multipart POST",
         "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + ADMIN +
         "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: %d\r\n\r\n",
         b"--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--b--\r\n",
         lambda d: status(d) == "200" and len(d) > d.find(b"\r\n\r\n") + 4),
    ]
    for name, request, body, good in cases:
        if "%d" in request:
            request = request % len(body)
        data = client.ask(request, body)
        print("%-42s %s" % (name, data.split(b"\r\n", 1)[0].decode(errors="replace")))
        if not good(data):
            failures.append(name)


def eviction(seconds):
    """Silent connections above the cap, re-opened as they are dropped, beside closing 401s."""
    stop = time.monotonic() + seconds
    selector = selectors.DefaultSelector()
    reopened = [0]
    answers = {}

    def open_silent(source):
        try:
            s = client.connect(source=source)
            s.setblocking(False)
            selector.register(s, selectors.EVENT_READ, source)
        except OSError:
            pass

    for i in range(540):
        open_silent("127.0.3.%d" % (1 + i % 12))

    def keep():
        while time.monotonic() < stop:
            for key, _ in selector.select(0.2):
                try:
                    data = key.fileobj.recv(4096)
                except OSError:
                    data = b""
                if data:
                    continue
                selector.unregister(key.fileobj)
                key.fileobj.close()
                reopened[0] += 1
                open_silent(key.data)

    def closing(source):
        while time.monotonic() < stop:
            try:
                data = client.ask("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", source=source)
                code = status(data) or "none"
            except OSError:
                code = "refused"
            answers[code] = answers.get(code, 0) + 1

    probes = Probes()
    threads = [threading.Thread(target=keep)] + [threading.Thread(target=closing, args=("127.0.4.%d" % i,))
                                                 for i in range(1, 5)]
    for t in threads:
        t.start()
    alive = True
    while time.monotonic() < stop and alive:
        time.sleep(1)
        try:
            os.kill(PID, 0)
        except OSError:
            alive = False
    for t in threads:
        t.join()
    for key in list(selector.get_map().values()):
        key.fileobj.close()
    print("eviction for %d s: service %s; silent connections re-opened %d times; closing GETs %s"
          % (seconds, "alive" if alive else "GONE", reopened[0], dict(sorted(answers.items()))))
    probes.report("beside the eviction load")
    if not alive:
        failures.append("eviction")


if len(sys.argv) > 4:
    eviction(int(sys.argv[4]))
    print("failed: " + ", ".join(failures) if failures else "all held")
    sys.exit(1 if failures else 0)

framing()
abandoned_bodies()
slow_readers()
archive_readers()
pdf_flood()
dripping_addresses()
print("failed: " + ", ".join(failures) if failures else "all held")
sys.exit(1 if failures else 0)
