"""Prints the mail of a Maildir as JSON for the e-mail tests: per message its headers, decoded
subject, content type and parts, payloads as hex so that every byte can be compared."""
import json
import mailbox
import sys
from email.header import decode_header, make_header

messages = []
for key, message in sorted(mailbox.Maildir(sys.argv[1], create=False).items(), key=lambda kv: kv[0]):
    parts = []
    for part in message.walk():
        if part.is_multipart():
            continue
        parts.append({
            "content_type": part.get("Content-Type", ""),
            "filename": part.get_filename() or "",
            "payload_hex": (part.get_payload(decode=True) or b"").hex(),
        })
    messages.append({
        "headers": [[name, str(value)] for name, value in message.items()],
        "subject": str(make_header(decode_header(message.get("Subject", "")))),
        "content_type": message.get("Content-Type", ""),
        "rcpt_to": message.get("X-RcptTo", ""),
        "mail_from": message.get("X-MailFrom", ""),
        "parts": parts,
    })
json.dump(messages, sys.stdout)
