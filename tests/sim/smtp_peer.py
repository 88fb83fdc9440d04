"""SMTP peer for the e-mail tests: aiosmtpd's Controller with implicit TLS or STARTTLS and an
optional login, storing mail in a Maildir, answering each message after an optional delay. Each login attempt is appended to the log file as
"<mechanism> <user> ok|refused". With a login it offers CRAM-MD5 besides aiosmtpd's own LOGIN and
PLAIN, as many servers do. Runs until SIGTERM."""
import argparse
import asyncio
import hmac
import signal
import ssl
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.handlers import Mailbox
from aiosmtpd.smtp import MISSING, AuthResult, LoginPassword

parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int, required=True)
parser.add_argument("--maildir", required=True)
parser.add_argument("--cert")
parser.add_argument("--key")
parser.add_argument("--implicit", action="store_true", help="TLS from the first byte")
parser.add_argument("--user")
parser.add_argument("--password")
parser.add_argument("--log")
parser.add_argument("--delay", type=float, default=0, help="seconds before a message is answered")
args = parser.parse_args()


def log_login(mechanism, login, ok):
    if args.log:
        with open(args.log, "a") as log:
            log.write(f"{mechanism} {login} {'ok' if ok else 'refused'}\n")


def authenticate(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword) and auth_data.login == args.user.encode()
          and auth_data.password == args.password.encode())
    login = auth_data.login.decode(errors="replace") if isinstance(auth_data, LoginPassword) else "?"
    log_login(mechanism, login, ok)
    return AuthResult(success=ok)


class CramMD5Mailbox(Mailbox):
    async def auth_CRAM__MD5(self, server, args_):
        challenge = b"<1896.697170952@127.0.0.1>"
        response = await server.challenge_auth(challenge)
        if response is MISSING:
            return AuthResult(success=False)
        login, _, digest = response.decode(errors="replace").rpartition(" ")
        expected = hmac.new(args.password.encode(), challenge, "md5").hexdigest()
        ok = login == args.user and hmac.compare_digest(digest, expected)
        log_login("CRAM-MD5", login, ok)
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

class SlowMailbox(Mailbox):
    async def handle_DATA(self, server, session, envelope):
        await asyncio.sleep(args.delay)
        return await super().handle_DATA(server, session, envelope)


handler = CramMD5Mailbox(args.maildir) if args.user else SlowMailbox(args.maildir) if args.delay else Mailbox(args.maildir)
controller = Controller(handler, hostname="127.0.0.1", port=args.port,
                        ssl_context=context if args.implicit else None, server_kwargs=smtp_options)
stop = threading.Event()
signal.signal(signal.SIGTERM, lambda *_: stop.set())
controller.start()
stop.wait()
controller.stop()
