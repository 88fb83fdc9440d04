"""HTTPS capture for the messaging-client tests: logs every request as one JSON line (method,
raw path, raw query, headers, body) and answers from a script, one entry per request, the last
entry repeated. An entry: {"status": 200, "body": "...", "delay": seconds before answering,
"size": bytes of filler body, "truncate": true to promise more than is sent and close, "nolength": true to send no length and
close after the body}."""
import argparse
import json
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int, required=True)
parser.add_argument("--cert", required=True)
parser.add_argument("--key", required=True)
parser.add_argument("--log", required=True)
parser.add_argument("--script", required=True)
parser.add_argument("--ready", required=True)
args = parser.parse_args()

with open(args.script, encoding="utf-8") as f:
    script = json.load(f)
lock = threading.Lock()
served = [0]

context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(args.cert, args.key)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path, _, query = self.path.partition("?")
        record = {"method": self.command, "path": path, "query": query,
                  "headers": [[k, v] for k, v in self.headers.items()],
                  "body": body.decode("utf-8", "replace")}
        with lock:
            entry = script[min(served[0], len(script) - 1)]
            served[0] += 1
            with open(args.log, "a", encoding="utf-8") as log:
                log.write(json.dumps(record) + "\n")
        time.sleep(min(float(entry.get("delay", 0)), 30))
        reply = entry.get("body", "").encode("utf-8") + b"x" * int(entry.get("size", 0))
        self.send_response(int(entry.get("status", 200)))
        self.send_header("Content-Type", "application/json")
        if not entry.get("nolength"):
            self.send_header("Content-Length", str(len(reply) + (100 if entry.get("truncate") else 0)))
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(reply)
        if entry.get("truncate") or entry.get("nolength"):
            self.close_connection = True

    do_GET = handle_any
    do_POST = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def finish_request(self, request, client_address):
        # The handshake runs in the request's own thread, so a silent client holds up nobody.
        try:
            request.settimeout(30)
            request = context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        self.RequestHandlerClass(request, client_address, self)


server = Server(("127.0.0.1", args.port), Handler)
with open(args.ready, "w") as f:
    f.write("ready\n")
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
sys.exit(0)
