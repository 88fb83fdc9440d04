"""SMTP peer for the e-mail tests: aiosmtpd's Controller with implicit TLS or STARTTLS and an
optional login, storing mail in a Maildir. Each login attempt is appended to the log file as
"<mechanism> <user> ok|refused". Runs until SIGTERM."""
import argparse
import signal
import ssl
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.handlers import Mailbox
from aiosmtpd.smtp import AuthResult, LoginPassword

parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int, required=True)
parser.add_argument("--maildir", required=True)
parser.add_argument("--cert")
parser.add_argument("--key")
parser.add_argument("--implicit", action="store_true", help="TLS from the first byte")
parser.add_argument("--user")
parser.add_argument("--password")
parser.add_argument("--log")
args = parser.parse_args()


def authenticate(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword) and auth_data.login == args.user.encode()
          and auth_data.password == args.password.encode())
    if args.log:
        login = auth_data.login.decode(errors="replace") if isinstance(auth_data, LoginPassword) else "?"
        with open(args.log, "a") as log:
            log.write(f"{mechanism} {login} {'ok' if ok else 'refused'}\n")
    return AuthResult(success=ok)


context = None
if args.cert:
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)

smtp_options = {}
if args.user:
    # Over implicit TLS aiosmtpd does not see the session as TLS and would hide AUTH.
    smtp_options.update(authenticator=authenticate, auth_required=True, auth_require_tls=not args.implicit)
if context is not None and not args.implicit:
    smtp_options.update(tls_context=context, require_starttls=True)

controller = Controller(Mailbox(args.maildir), hostname="127.0.0.1", port=args.port,
                        ssl_context=context if args.implicit else None, server_kwargs=smtp_options)
stop = threading.Event()
signal.signal(signal.SIGTERM, lambda *_: stop.set())
controller.start()
stop.wait()
controller.stop()
