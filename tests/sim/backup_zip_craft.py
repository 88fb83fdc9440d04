"""Writes a crafted backup archive for the restore tests: craft.py OUT LISTING.json, where LISTING is a
list of entries {"name": ..., "data": text, "link": true for a symbolic link, "corrupt": true
to spoil the stored data after its CRC was written}."""
import json
import sys
import zipfile

out, listing = sys.argv[1], json.load(open(sys.argv[2], encoding="utf-8"))
with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as archive:
    for entry in listing:
        info = zipfile.ZipInfo(entry["name"])
        info.create_system = 3
        info.external_attr = ((0o120777 if entry.get("link") else 0o100660) << 16)
        archive.writestr(info, entry.get("data", ""))
with open(out, "r+b") as f:
    raw = f.read()
    for entry in listing:
        if entry.get("corrupt"):
            data = entry["data"].encode("utf-8")
            at = raw.index(data)
            raw = raw[:at] + bytes([data[0] ^ 0xFF]) + raw[at + 1:]
    f.seek(0)
    f.write(raw)
