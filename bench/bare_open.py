"""The floor for the service's start-up: open every database of a folder with the pragmas the
service uses and read its schema, as a bare program would. Prints the seconds it took."""
import glob
import sqlite3
import sys
import time

PRAGMAS = ["PRAGMA busy_timeout = 60000", "PRAGMA page_size = 32768", "PRAGMA synchronous = NORMAL",
           "PRAGMA journal_mode = WAL", "PRAGMA locking_mode = NORMAL", "PRAGMA temp_store = MEMORY",
           "PRAGMA wal_autocheckpoint = 16", "PRAGMA journal_size_limit = 4194304"]

start = time.time()
connections = []
for path in sorted(glob.glob(f"{sys.argv[1]}/*.sqlite3")):
    connection = sqlite3.connect(path)
    for pragma in PRAGMAS:
        connection.execute(pragma).fetchall()
    connection.execute("SELECT name, sql FROM sqlite_master").fetchall()
    connections.append(connection)
took = time.time() - start
for connection in connections:
    connection.close()
print(f"{took:.2f}")
