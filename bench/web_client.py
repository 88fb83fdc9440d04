"""The web benches' client: raw requests, each on a new connection to a running service's web port,
read to their whole answer; and the admin's probes, a fresh GET of the index page and a POSTed ping
whose body follows its head 50 ms late, each timed from its first byte to the whole answer.
"""
import base64
import socket
import time

ADMIN = "Authorization: Basic " + base64.b64encode(b"admin:pw").decode() + "\r\n"
ALICE = "Authorization: Basic " + base64.b64encode(b"alice:pw2").decode() + "\r\n"
PING = b'{"request":"PING"}'


def answer(s, limit=10.0, going=lambda: True):
    """A whole answer, by Content-Length or chunked, or what came before the close, the limit or
    Going turning false; what follows it stays unread."""
    data = b""
    end = time.monotonic() + limit
    while time.monotonic() < end and going():
        head = data.find(b"\r\n\r\n")
        if head >= 0:
            lower = data[:head].lower()
            if b" 304 " in data[:16]:
                return data
            if b"transfer-encoding: chunked" in lower:
                if data.endswith(b"\r\n0\r\n\r\n"):
                    return data
            elif b"content-length:" in lower:
                at = lower.index(b"content-length:") + 15
                length = int(lower[at:lower.index(b"\r\n", at) if b"\r\n" in lower[at:] else len(lower)])
                if len(data) >= head + 4 + length:
                    return data
        s.settimeout(max(0.01, end - time.monotonic()))
        try:
            chunk = s.recv(262144)
        except (socket.timeout, OSError):
            break
        if not chunk:
            break
        data += chunk
    return data


def status(data):
    return data[9:12].decode(errors="replace") if data.startswith(b"HTTP/") else ""


class WebClient:
    """Connections to the port on 127.0.0.1, from Source unless a call names another address (an
    address holds only a share of the service's connections); None lets the system choose."""

    def __init__(self, port, source=None):
        self.port = port
        self.source = source

    def connect(self, rcvbuf=0, source=None):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        if source or self.source:
            s.bind((source or self.source, 0))
        s.settimeout(10)
        s.connect(("127.0.0.1", self.port))
        return s

    def ask(self, request, body=b"", late=0.0, limit=5.0, source=None):
        s = self.connect(source=source)
        try:
            s.sendall(request.encode())
            if late:
                time.sleep(late)
            if body:
                s.sendall(body)
            return answer(s, limit)
        finally:
            s.close()

    def probe_get(self, source):
        start = time.monotonic()
        data = self.ask("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + ADMIN + "\r\n", source=source)
        return time.monotonic() - start, status(data) == "200"

    def probe_post(self, source):
        start = time.monotonic()
        data = self.ask("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + ADMIN + "Content-Length: %d\r\n\r\n" % len(PING),
                        PING, 0.05, source=source)
        # The body's 50 ms are the client's own.
        return time.monotonic() - start - 0.05, b"kivVersion" in data


def read_slowly(readers, rounds, every, sample, tick=0.1):
    """16 KB from each reader every Every seconds, Rounds times; the most Sample() gave meanwhile,
    and the first bytes each reader got."""
    most = sample()
    first = [b""] * len(readers)
    for _ in range(rounds):
        end = time.monotonic() + every
        while time.monotonic() < end:
            most = max(most, sample())
            time.sleep(tick)
        for i, s in enumerate(readers):
            try:
                s.settimeout(0.01)
                data = s.recv(16384)
                first[i] = first[i] or data
            except OSError:
                pass
    return most, first
