"""The fair shares of the web handler pool and the memory given back, on a running service; each
attack beside the admin's probes: a fresh GET of the index page, and a POSTed ping whose body
follows its head 50 ms late, each on a new connection from another address, timed from its first byte to the whole answer.

Usage: web_fairness.py <port> <service pid> <device GUID> <phase>; phase: readers (520 slow CSV
readers of alice from one address, then the resident memory a minute after they left), spread (512
slow readers of eight accounts reader0..reader7, password "pw", from eight addresses), exports
(32 clients repeating whole-period TXT exports) or charts (20 clients repeating whole-period
charts). Users admin ("pw") and alice ("pw2") must exist, the device's rows stored. Prints its
figures; exits 1 when one fails.
"""
import base64
import sys
import threading
import time

import web_client
from web_client import ADMIN, ALICE, WebClient, status

PORT = int(sys.argv[1])
PID = int(sys.argv[2])
DEVICE = sys.argv[3]
PHASE = sys.argv[4]
# The attacks come from one address, the admin's probes from another: an address holds a share of
# the connections, which the attacker's readers fill.
ATTACKER = "127.0.0.1"
PROBE = "127.0.0.2"
client = WebClient(PORT, ATTACKER)
failures = []


class Probes:
    """The admin's probes, one after the other, while an attack runs."""

    def __init__(self):
        self.times = {"GET": [], "POST": []}
        self.stop = False
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        while not self.stop:
            for name, probe in (("GET", client.probe_get), ("POST", client.probe_post)):
                try:
                    seconds, ok = probe(PROBE)
                except OSError:
                    seconds, ok = 99.0, False
                self.times[name].append(seconds if ok else 99.0)
            time.sleep(0.25)

    def report(self, name):
        self.stop = True
        self.thread.join()
        for kind, times in self.times.items():
            within = sum(1 for t in times if t < 1.0)
            share = within / max(1, len(times))
            print("%-40s %-4s probes within 1 s: %3d of %3d (%.0f %%), slowest %.3f s"
                  % (name, kind, within, len(times), 100 * share, max(times) if times else 0))
            if share < 0.95 or len(times) < 10:
                failures.append(name + " " + kind)


def rss_mb():
    with open("/proc/%d/status" % PID) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0


def rss_parts():
    """The resident memory's anonymous and file-backed parts, in MB."""
    parts = {}
    with open("/proc/%d/status" % PID) as f:
        for line in f:
            if line.startswith(("RssAnon:", "RssFile:", "RssShmem:")):
                parts[line.split(":")[0][3:]] = int(line.split()[1]) / 1024
    return ", ".join("%s %.0f" % kv for kv in parts.items())


def period(request, fmt):
    now = time.time()
    start = time.strftime("%Y-%m-%dT%H:%M", time.localtime(now - 400000))
    end = time.strftime("%Y-%m-%dT%H:%M", time.localtime(now))
    return "/?request=%s&guid=%s&start=%s&end=%s&format=%d" % (
        request, DEVICE.replace("{", "%7B").replace("}", "%7D"), start, end, fmt)


def get(target, credentials):
    return "GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n%s\r\n" % (target, credentials)


def readers(name, count, accounts):
    """Count slow CSV readers, taken in turn from Accounts (credentials, address)."""
    # Idle: the service after one whole export read at once.
    whole = client.ask(get(period("device-grid", 1), ADMIN), limit=120)
    print("one whole CSV export: status %s, %d bytes" % (status(whole), len(whole)))
    time.sleep(5)
    idle = rss_mb()
    idle_parts = rss_parts()
    probes = Probes()
    peers = []
    for i in range(count):
        credentials, address = accounts[i % len(accounts)]
        try:
            s = client.connect(rcvbuf=16384, source=address)
            s.sendall(get(period("device-grid", 1), credentials).encode())
            peers.append(s)
        except OSError:
            pass
    # 16 KB from each every 10 s, four times.
    most, first = web_client.read_slowly(peers, 4, 10, rss_mb, 0.2)
    probes.report(name)
    statuses = [status(data) for data in first]
    print("%-40s %d streamed, %d told 503, %d nothing yet; resident %.0f MB idle, %.0f MB at most"
          % ("", statuses.count("200"), statuses.count("503"), statuses.count(""), idle, most))
    for s in peers:
        s.close()
    left = time.monotonic()
    samples = []
    while time.monotonic() - left < 60:
        time.sleep(10)
        samples.append(rss_mb())
    after = rss_mb()
    print("%-40s resident after they left: %s MB (%.0f MB a minute after, %+.1f %% of idle)"
          % ("", ", ".join("%.0f" % m for m in samples), after, 100 * (after - idle) / idle))
    print("%-40s idle %s; a minute after %s" % ("", idle_parts, rss_parts()))
    if after > idle * 1.1:
        failures.append("memory given back")


def repeating(name, target, clients, seconds=40):
    probes = Probes()
    counts = {}
    lock = threading.Lock()
    end = time.monotonic() + seconds

    def repeat():
        while time.monotonic() < end:
            try:
                data = client.ask(get(target, ALICE), limit=120)
                code = status(data) or "none"
            except OSError:
                code = "error"
            with lock:
                counts[code] = counts.get(code, 0) + 1
            if code == "503":
                time.sleep(0.2)

    workers = [threading.Thread(target=repeat) for _ in range(clients)]
    for t in workers:
        t.start()
    for t in workers:
        t.join()
    probes.report(name)
    print("%-40s answers: %s" % ("", ", ".join("%s %d" % kv for kv in sorted(counts.items()))))


if PHASE == "readers":
    readers("520 slow CSV readers of one account", 520, [(ALICE, ATTACKER)])
elif PHASE == "spread":
    readers("512 slow CSV readers of eight accounts", 512,
            [("Authorization: Basic " + base64.b64encode(b"reader%d:pw" % i).decode() + "\r\n", "127.0.1.%d" % (i + 1))
             for i in range(8)])
elif PHASE == "exports":
    repeating("32 clients repeating TXT exports", period("device-grid", 0), 32)
elif PHASE == "charts":
    repeating("20 clients repeating charts", period("device-chart", 1), 20)
print("failed: " + ", ".join(failures) if failures else "all held")
sys.exit(1 if failures else 0)
